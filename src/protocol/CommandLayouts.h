#pragma once

#include "protocol/FieldLayout.h"

// The payload of every fixed-field command, shared by the program and the
// simulated probe. A get and its set use the same layout unless noted.
namespace kerrova::layout {

inline constexpr Layout<1> kSerialNumber{{{2, Wire::U32}}};
inline constexpr Layout<1> kTimeStamp{{{2, Wire::U32}}};
// Year modulo 100, month, day, hour, minute, second (UTC), zone hours west.
inline constexpr Layout<7> kSetTime{{{2, Wire::U8},
                                     {3, Wire::U8},
                                     {4, Wire::U8},
                                     {5, Wire::U8},
                                     {6, Wire::U8},
                                     {7, Wire::U8},
                                     {8, Wire::U8}}};

// Voltage (tenths), frequency (tenths), internal temperature, logging suspended.
inline constexpr Layout<4> kReadings{
    {{2, Wire::U16}, {4, Wire::U16}, {6, Wire::S16}, {8, Wire::U8}}};
inline constexpr Field kReadingVoltage{2, Wire::U16};
inline constexpr Field kReadingFrequency{4, Wire::U16};
// The single-field reader takes the temperature unsigned.
inline constexpr Field kReadingTemperature{6, Wire::U16};
inline constexpr Layout<1> kExternalTemperature{{{2, Wire::U16}}};
// Time stamp and value of a maximum or minimum.
inline constexpr Layout<2> kExtreme{{{2, Wire::U32}, {6, Wire::U16}}};
inline constexpr Layout<1> kStartLogRead{{{2, Wire::U16}}};

// High, low, alarm enabled.
inline constexpr Layout<3> kUnsignedLimits{{{2, Wire::U16}, {4, Wire::U16}, {6, Wire::U8}}};
inline constexpr Layout<3> kSignedLimits{{{2, Wire::S16}, {4, Wire::S16}, {6, Wire::U8}}};
// High, low, alarm enabled, log voltage nightly.
inline constexpr Layout<4> kTemperatureLimits{
    {{2, Wire::S16}, {4, Wire::S16}, {6, Wire::U8}, {7, Wire::U8}}};
inline constexpr Layout<1> kPolarity{{{2, Wire::U8}}};

// Multiplier, adder.
inline constexpr Layout<2> kCalibration{{{2, Wire::U32}, {6, Wire::S16}}};
// Multiplier, adder, high mains range; the get answers only the first two.
inline constexpr Layout<3> kSetVoltageCalibration{
    {{2, Wire::U32}, {6, Wire::S16}, {8, Wire::Flag}}};

inline constexpr Layout<1> kAddress{{{2, Wire::U32}}};
inline constexpr Layout<1> kWord{{{2, Wire::U16}}};
// Address, UDP port, network enabled, DHCP enabled.
inline constexpr Layout<4> kNetworkSettings{
    {{2, Wire::U32}, {6, Wire::U16}, {8, Wire::Flag}, {9, Wire::Flag}}};
// Subnet mask, gateway.
inline constexpr Layout<2> kNetmaskGateway{{{2, Wire::U32}, {6, Wire::U32}}};

// Offset in the image, count; the bytes follow from kImageBlockData.
inline constexpr Layout<2> kImageBlock{{{2, Wire::U32}, {6, Wire::U8}}};
inline constexpr int kImageBlockData = 7;
inline constexpr int kImageBlockMax = 59;
inline constexpr Layout<1> kVerifyImage{{{2, Wire::U8}}};

}  // namespace kerrova::layout
