/*
 * Checks how ProbeProtocol turns calls into request frames and answer frames into caller values,
 * against a scripted probe reached through a UDP link. Table tests hand their cases to runCases,
 * which loads the probe's answer, makes the call, compares the one request sent and then runs the
 * case's check on variables captured by reference. Later tests cover what outputs hold when the
 * probe refuses, when no version is set or when the transport is gone. The location tests use
 * their own probe, because those transfers take several requests whose number depends on the
 * answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "protocol/CommandPeer.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// One command: what it must send, what the probe answers, what the caller must see.
struct CodecCase {
    const char* name;
    // Compared with frame byte 0 of the request. Several methods may share one opcode: the three
    // single readings below all send GetReadings and differ in which answer bytes they take.
    uint8_t opcode;
    // Must return 0 for the case to pass; refusals and other failures are tested separately,
    // without this table.
    std::function<int(ProbeProtocol&)> call;
    Bytes request;  // payload from frame byte 2; every later byte must be zero
    Bytes answer;   // answer payload from frame byte 2
    // Runs after the call and the frame comparison, so it can read the outputs the call filled.
    // Commands without outputs keep the empty default.
    std::function<void()> check = [] {};
};

// Runs the cases in order on one peer. A failed ASSERT returns from here, so the remaining cases
// of the table are not run, while a failed EXPECT lets them go on.
void runCases(const std::vector<CodecCase>& cases) {
    CommandPeer peer;
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer.answerWith(c.answer);
        // The peer has already recorded the serial number request from CommandPeer's constructor
        // and those of earlier cases, so the new request is found by counting from here.
        size_t before = peer.requestCount();
        ASSERT_EQ(c.call(peer.protocol), 0);
        auto sent = peer.requestsSince(before);
        // Exactly one request also proves that the answer was accepted at the first attempt, with
        // no resend and no extra command.
        ASSERT_EQ(sent.size(), 1u);
        // The table leaves out the sequence byte, so it is cleared in the sent frame to match the
        // zero that expectedRequest leaves there.
        EXPECT_EQ(withoutSequence(sent[0]), expectedRequest(c.opcode, c.request));
        c.check();
    }
}

TEST(CommandCodec, IdentityAndClock) {
    // Starts with other text so that the GetTime check can pass only if the call has overwritten
    // it.
    char text[80] = "old";
    // Numbers travel with the high byte first: 0x01020304 goes out as 1, 2, 3, 4. The time stamp
    // 0x18D5ECED is 416673005 seconds, counted from 2000-01-01 00:00:00 UTC, which gives the date
    // in the expected text.
    runCases({
        {"SetSerialNumber",
         opcode::SetSerialNumber,
         [](ProbeProtocol& p) { return p.SetSerialNumber(0x01020304); },
         {1, 2, 3, 4},
         {}},
        {"GetTime",
         opcode::GetTime,
         [&](ProbeProtocol& p) { return p.GetTime(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED},  // 2013-03-15 14:30:05 UTC
         [&] { EXPECT_STREQ(text, "03/15/2013 02:30:05 PM"); }},
    });
}

TEST(CommandCodec, LiveValues) {
    Readings r;
    int32_t voltage = 0, frequency = 0, temperature = 0, external = 0;
    char text[80] = {};
    // The readings share one layout: voltage in frame bytes 2 and 3, frequency in 4 and 5,
    // temperature in 6 and 7, the logging flag in 8. The maximum and minimum answers instead hold
    // a four-byte time stamp and then a two-byte value. Their frequency text is in tenths, so
    // 0x025D, or 605, becomes "60.5", while voltage and temperature are printed as whole numbers.
    runCases({
        {"GetReadings",
         opcode::GetReadings,
         [&](ProbeProtocol& p) { return p.GetReadings(r); },
         {},
         {0x09, 0x00, 0x02, 0x58, 0xFF, 0xEC, 1},
         [&] {
             EXPECT_EQ(r.voltage, 2304);
             EXPECT_EQ(r.frequency, 600);
             // GetReadings takes FF EC as a signed 16-bit number, 65516 - 65536 = -20.
             // GetTemperatureReading, further down, gets the same two bytes and must give 65516,
             // so the two methods can't share one conversion.
             EXPECT_EQ(r.temperature, -20);
             EXPECT_EQ(r.loggingSuspended, 1);
         }},
        {"GetVoltageReading",
         opcode::GetReadings,
         [&](ProbeProtocol& p) { return p.GetVoltageReading(voltage); },
         {},
         {0x09, 0x01},
         [&] { EXPECT_EQ(voltage, 2305); }},
        {"GetFrequencyReading",
         opcode::GetReadings,
         [&](ProbeProtocol& p) { return p.GetFrequencyReading(frequency); },
         {},
         {0, 0, 0x02, 0x53},
         [&] { EXPECT_EQ(frequency, 595); }},
        {"GetTemperatureReading reads unsigned",
         opcode::GetReadings,
         [&](ProbeProtocol& p) { return p.GetTemperatureReading(temperature); },
         {},
         {0, 0, 0, 0, 0xFF, 0xEC},
         [&] { EXPECT_EQ(temperature, 65516); }},
        {"GetExternalTemperature none attached",
         opcode::GetExternalTemperature,
         [&](ProbeProtocol& p) { return p.GetExternalTemperature(external); },
         {},
         {0xFF, 0xFF},
         [&] { EXPECT_EQ(external, 65535); }},
        {"GetVoltageMax",
         opcode::GetVoltageMax,
         [&](ProbeProtocol& p) { return p.GetVoltageMax(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x00, 0x84},
         [&] { EXPECT_STREQ(text, "132 at 03/15/2013 02:30:05 PM"); }},
        {"GetVoltageMin",
         opcode::GetVoltageMin,
         [&](ProbeProtocol& p) { return p.GetVoltageMin(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x00, 0x64},
         [&] { EXPECT_STREQ(text, "100 at 03/15/2013 02:30:05 PM"); }},
        {"GetFrequencyMax",
         opcode::GetFrequencyMax,
         [&](ProbeProtocol& p) { return p.GetFrequencyMax(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x02, 0x5D},
         [&] { EXPECT_STREQ(text, "60.5 at 03/15/2013 02:30:05 PM"); }},
        {"GetFrequencyMin",
         opcode::GetFrequencyMin,
         [&](ProbeProtocol& p) { return p.GetFrequencyMin(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x02, 0x50},
         [&] { EXPECT_STREQ(text, "59.2 at 03/15/2013 02:30:05 PM"); }},
        {"GetTemperatureMax has no unit conversion",
         opcode::GetTemperatureMax,
         [&](ProbeProtocol& p) { return p.GetTemperatureMax(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x00, 0x62},
         [&] { EXPECT_STREQ(text, "98 at 03/15/2013 02:30:05 PM"); }},
        {"GetTemperatureMin",
         opcode::GetTemperatureMin,
         [&](ProbeProtocol& p) { return p.GetTemperatureMin(text, sizeof text); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x00, 0x20},
         [&] { EXPECT_STREQ(text, "32 at 03/15/2013 02:30:05 PM"); }},
        {"ResetMaxMin",
         opcode::ResetMaxMin,
         [](ProbeProtocol& p) { return p.ResetMaxMin(); },
         {},
         {}},
    });
}

TEST(CommandCodec, EventLog) {
    Frame entry{};
    LogRecord record;
    // A value the answer can't produce by accident; the check needs 0x1234 from the two answer
    // bytes.
    int32_t startValue = -7;
    runCases({
        {"ReadFlashEntry",
         opcode::ReadFlashEntry,
         [&](ProbeProtocol& p) { return p.ReadFlashEntry(entry); },
         {},
         {0, 0, 0, 1, 17, 0, 132, 75},
         [&] {
             // ReadFlashEntry hands back the whole answer frame, header included, so indexes here
             // are frame bytes: payload item 4 (17) is at entry[6] and payload item 7 (75) is at
             // entry[9].
             EXPECT_EQ(entry[kOpcodeByte], opcode::ReadFlashEntry);
             EXPECT_EQ(entry[6], 17);
             EXPECT_EQ(entry[9], 75);
         }},
        {"RewindLog", opcode::RewindLog, [](ProbeProtocol& p) { return p.RewindLog(); }, {}, {}},
        {"ReadLogRecord",
         opcode::ReadLogRecord,
         [&](ProbeProtocol& p) { return p.ReadLogRecord(record); },
         {},
         {0x18, 0xD5, 0xEC, 0xED, 0x00, 0x84, 0x00, 0x11, 0xAA, 0x00, 0x4B, 0x33},
         [&] {
             // The fields follow each other without padding: time stamp in payload bytes 0 to 3,
             // value in 4 and 5, event code in 6 and 7, spare in 8, temperature in 9 and 10. The
             // temperature therefore starts at an odd offset, and 00 4B gives 75.
             EXPECT_EQ(record.timeStamp, 0x18D5ECEDu);
             EXPECT_EQ(record.value, 132);
             EXPECT_EQ(record.eventCode, 17);
             EXPECT_EQ(record.spare, 0xAA);
             EXPECT_EQ(record.temperature, 75);
             // Unlike the flash entry above, this index counts from the start of the payload, so
             // payload[11] is frame byte 13.
             EXPECT_EQ(record.payload[11], 0x33);  // kept as received for the dumps
         }},
        {"StartLogRead",
         opcode::StartLogRead,
         [&](ProbeProtocol& p) { return p.StartLogRead(startValue); },
         {},
         {0x12, 0x34},
         [&] { EXPECT_EQ(startValue, 0x1234); }},
        {"ClearLog", opcode::ClearLog, [](ProbeProtocol& p) { return p.ClearLog(); }, {}, {}},
        {"SuspendLogging",
         opcode::SuspendLogging,
         [](ProbeProtocol& p) { return p.SuspendLogging(); },
         {},
         {}},
    });
}

TEST(CommandCodec, AlarmSettings) {
    int32_t high = 0, low = 0, enabled = 0, nightly = 0, polarity = 0;
    // Builds a check for the shared output variables. The expected numbers are captured by copy
    // because the helper's parameters are gone when the check runs; the outputs are captured by
    // reference because the whole table is built before the first call fills them.
    auto limitsAre = [&](int32_t h, int32_t l, int32_t e) {
        return [&, h, l, e] {
            EXPECT_EQ(high, h);
            EXPECT_EQ(low, l);
            EXPECT_EQ(enabled, e);
        };
    };
    // Limits are sent high first, then low, as signed 16-bit numbers, followed by the enable byte.
    // For example 90 and -10 become 00 5A FF F6. The outputs are shared between cases, so each Get
    // case uses limits that differ from those of the Get case before it.
    runCases({
        {"GetVoltageLimits",
         opcode::GetVoltageLimits,
         [&](ProbeProtocol& p) { return p.GetVoltageLimits(high, low, enabled); },
         {},
         {0x00, 0x84, 0x00, 0x64, 1},
         limitsAre(132, 100, 1)},
        {"SetVoltageLimits",
         opcode::SetVoltageLimits,
         [](ProbeProtocol& p) { return p.SetVoltageLimits(132, 100, true); },
         {0x00, 0x84, 0x00, 0x64, 1},
         {}},
        {"GetFrequencyLimits",
         opcode::GetFrequencyLimits,
         [&](ProbeProtocol& p) { return p.GetFrequencyLimits(high, low, enabled); },
         {},
         {0x02, 0x5D, 0x02, 0x53, 0},
         limitsAre(605, 595, 0)},
        {"SetFrequencyLimits",
         opcode::SetFrequencyLimits,
         [](ProbeProtocol& p) { return p.SetFrequencyLimits(605, 595, false); },
         {0x02, 0x5D, 0x02, 0x53, 0},
         {}},
        {"GetTemperatureLimits FF EC is -20",
         opcode::GetTemperatureLimits,
         [&](ProbeProtocol& p) { return p.GetTemperatureLimits(high, low, enabled, nightly); },
         {},
         {0xFF, 0xEC, 0xFF, 0xD8, 7, 1},
         [&] {
             EXPECT_EQ(high, -20);
             // FF D8 is 65496 unsigned, and 65496 - 65536 = -40.
             EXPECT_EQ(low, -40);
             EXPECT_EQ(enabled, 7);  // a flag read is passed on as the byte's value
             EXPECT_EQ(nightly, 1);
         }},
        {"SetTemperatureLimits",
         opcode::SetTemperatureLimits,
         [](ProbeProtocol& p) { return p.SetTemperatureLimits(-20, -40, true, true); },
         {0xFF, 0xEC, 0xFF, 0xD8, 1, 1},
         {}},
        {"GetExternalTemperatureLimits",
         opcode::GetExternalTemperatureLimits,
         [&](ProbeProtocol& p) { return p.GetExternalTemperatureLimits(high, low, enabled); },
         {},
         {0x00, 0x5A, 0xFF, 0xF6, 1},
         limitsAre(90, -10, 1)},
        {"SetExternalTemperatureLimits",
         opcode::SetExternalTemperatureLimits,
         [](ProbeProtocol& p) { return p.SetExternalTemperatureLimits(90, -10, false); },
         {0x00, 0x5A, 0xFF, 0xF6, 0},
         {}},
        {"GetDigitalInputPolarity",
         opcode::GetDigitalInputPolarity,
         [&](ProbeProtocol& p) { return p.GetDigitalInputPolarity(polarity); },
         {},
         {1},
         [&] { EXPECT_EQ(polarity, 1); }},
        {"SetDigitalInputPolarity",
         opcode::SetDigitalInputPolarity,
         [](ProbeProtocol& p) { return p.SetDigitalInputPolarity(1); },
         {1},
         {}},
    });
}

TEST(CommandCodec, Calibration) {
    uint32_t multiplier = 0;
    int32_t adder = 0;
    // Works like limitsAre: expected values by copy, outputs by reference.
    auto calibrationIs = [&](uint32_t m, int32_t a) {
        return [&, m, a] {
            EXPECT_EQ(multiplier, m);
            EXPECT_EQ(adder, a);
        };
    };
    // The multiplier is an unsigned 32-bit number and the adder a signed 16-bit one. 0x80000100
    // has its top bit set, so reading it as signed would show up, and FF FE must give -2. The 0x77
    // after the adder in the voltage answer has no output and must not disturb the other two.
    // Setting the voltage calibration sends a seventh byte for its bool argument; the two
    // temperature commands send six.
    runCases({
        {"GetVoltageCalibration",
         opcode::GetVoltageCalibration,
         [&](ProbeProtocol& p) { return p.GetVoltageCalibration(multiplier, adder); },
         {},
         {0x80, 0x00, 0x01, 0x00, 0xFF, 0xFE, 0x77},
         calibrationIs(0x80000100u, -2)},
        {"SetVoltageCalibration",
         opcode::SetVoltageCalibration,
         [](ProbeProtocol& p) { return p.SetVoltageCalibration(0x80000100u, -2, true); },
         {0x80, 0x00, 0x01, 0x00, 0xFF, 0xFE, 1},
         {}},
        {"GetTemperatureCalibration",
         opcode::GetTemperatureCalibration,
         [&](ProbeProtocol& p) { return p.GetTemperatureCalibration(multiplier, adder); },
         {},
         {0, 0, 0x10, 0, 0, 5},
         calibrationIs(4096, 5)},
        {"SetTemperatureCalibration",
         opcode::SetTemperatureCalibration,
         [](ProbeProtocol& p) { return p.SetTemperatureCalibration(4096, 5); },
         {0, 0, 0x10, 0, 0, 5},
         {}},
        {"GetExternalTemperatureCalibration",
         opcode::GetExternalTemperatureCalibration,
         [&](ProbeProtocol& p) { return p.GetExternalTemperatureCalibration(multiplier, adder); },
         {},
         {0, 0, 0x20, 0, 0xFF, 0xFF},
         calibrationIs(8192, -1)},
        {"SetExternalTemperatureCalibration",
         opcode::SetExternalTemperatureCalibration,
         [](ProbeProtocol& p) { return p.SetExternalTemperatureCalibration(8192, -1); },
         {0, 0, 0x20, 0, 0xFF, 0xFF},
         {}},
    });
}

TEST(CommandCodec, EmailNumbersAndNetworkSettings) {
    int32_t port = 0, options = 0;
    NetworkSettings net;
    uint32_t mask = 0, gateway = 0, dns = 0;
    // Addresses are held in host integers with the first octet in the top byte, so 0xC0A80132 goes
    // out as 192, 168, 1, 50. Ports and email options take two bytes, high first: 587 is 02 4B and
    // 2300 is 08 FC.
    runCases({
        {"SetSmtpServerAddress",
         opcode::SetSmtpServerAddress,
         [](ProbeProtocol& p) { return p.SetSmtpServerAddress(0xC0A80132); },
         {192, 168, 1, 50},
         {}},
        {"GetSmtpPort",
         opcode::GetSmtpPort,
         [&](ProbeProtocol& p) { return p.GetSmtpPort(port); },
         {},
         {0x02, 0x4B},
         [&] { EXPECT_EQ(port, 587); }},
        {"SetSmtpPort",
         opcode::SetSmtpPort,
         [](ProbeProtocol& p) { return p.SetSmtpPort(587); },
         {0x02, 0x4B},
         {}},
        {"GetEmailOptions",
         opcode::GetEmailOptions,
         [&](ProbeProtocol& p) { return p.GetEmailOptions(options); },
         {},
         {0, 5},
         [&] { EXPECT_EQ(options, email::kIncludeLocation | email::kAuthentication); }},
        {"SetEmailOptions",
         opcode::SetEmailOptions,
         [](ProbeProtocol& p) { return p.SetEmailOptions(email::kIncludeMeasurements); },
         {0, 2},
         {}},
        {"GetNetworkSettings reduces its flags",
         opcode::GetNetworkSettings,
         [&](ProbeProtocol& p) { return p.GetNetworkSettings(net); },
         {},
         {192, 168, 1, 50, 0x08, 0xFC, 5, 0},
         [&] {
             EXPECT_EQ(net.address, 0xC0A80132u);
             EXPECT_EQ(net.port, 2300);
             // The answer byte is 5, but the caller gets 1. This differs from
             // GetTemperatureLimits, which passes a 7 on unchanged, so callers can compare this
             // flag with 1.
             EXPECT_EQ(net.networkEnabled, 1);
             EXPECT_EQ(net.dhcpEnabled, 0);
         }},
        {"SetNetworkSettings",
         opcode::SetNetworkSettings,
         [](ProbeProtocol& p) {
             // The initialiser relies on the member order of NetworkSettings: address, port,
             // networkEnabled, dhcpEnabled. Reordering the struct would change what is sent
             // without a compile error for members of the same type.
             return p.SetNetworkSettings({0xC0A80132, 2300, 1, 1});
         },
         {192, 168, 1, 50, 0x08, 0xFC, 1, 1},
         {}},
        {"GetNetmaskGateway",
         opcode::GetNetmaskGateway,
         [&](ProbeProtocol& p) { return p.GetNetmaskGateway(mask, gateway); },
         {},
         {255, 255, 255, 0, 192, 168, 1, 1},
         [&] {
             EXPECT_EQ(mask, 0xFFFFFF00u);
             EXPECT_EQ(gateway, 0xC0A80101u);
         }},
        {"SetNetmaskGateway",
         opcode::SetNetmaskGateway,
         [](ProbeProtocol& p) { return p.SetNetmaskGateway(0xFFFFFF00u, 0xC0A80101u); },
         {255, 255, 255, 0, 192, 168, 1, 1},
         {}},
        {"GetDnsServer",
         opcode::GetDnsServer,
         [&](ProbeProtocol& p) { return p.GetDnsServer(dns); },
         {},
         {8, 8, 4, 4},
         [&] { EXPECT_EQ(dns, 0x08080404u); }},
        {"SetDnsServer",
         opcode::SetDnsServer,
         [](ProbeProtocol& p) { return p.SetDnsServer(0x08080404u); },
         {8, 8, 4, 4},
         {}},
    });
}

TEST(CommandCodec, MaintenanceAndFirmware) {
    uint8_t image[70];
    // Fills the image with distinct nonzero bytes, 0xA0 to 0xE5, so a shifted start, a repeated
    // byte or data past the count can't pass for the zero fill.
    for (int i = 0; i < 70; ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
    // A block payload is a four-byte address, high byte first, then a count byte, then the data.
    // The address 0x00010203 supplies the first four bytes here.
    Bytes block57 = {0x00, 0x01, 0x02, 0x03, 57};
    block57.insert(block57.end(), image, image + 57);
    // Expected for the 70-byte call: the count byte says 59 and the last 11 image bytes are not
    // sent. The call still returns 0, so a caller with more data has to split it into blocks of at
    // most 59 itself.
    Bytes block59 = {0, 0, 0, 0, 59};
    block59.insert(block59.end(), image, image + 59);
    // Neither 0 nor 1, so the check shows that the answer byte was stored.
    int32_t notVerified = -5;
    runCases({
        {"CommitSettings",
         opcode::CommitSettings,
         [](ProbeProtocol& p) { return p.CommitSettings(); },
         {},
         {}},
        {"ResetProbe", opcode::ResetProbe, [](ProbeProtocol& p) { return p.ResetProbe(); }, {}, {}},
        {"RecoveryConnect",
         opcode::RecoveryConnect,
         [](ProbeProtocol& p) { return p.RecoveryConnect(); },
         {},
         {}},
        {"EraseFlash", opcode::EraseFlash, [](ProbeProtocol& p) { return p.EraseFlash(); }, {}, {}},
        // 57 bytes: count 57, data in bytes 7 to 63.
        {"WriteImageBlock of 57 bytes",
         opcode::WriteImageBlock,
         [&](ProbeProtocol& p) { return p.WriteImageBlock(0x00010203, image, 57); },
         block57,
         {}},
        {"WriteImageBlock sends at most 59",
         opcode::WriteImageBlock,
         [&](ProbeProtocol& p) { return p.WriteImageBlock(0, image, 70); },
         block59,
         {}},
        {"VerifyImage",
         opcode::VerifyImage,
         [&](ProbeProtocol& p) { return p.VerifyImage(notVerified); },
         {},
         {1},
         [&] { EXPECT_EQ(notVerified, 1); }},
    });
}

// The payload is the year less 2000, month, day, hour, minute and second in UTC, then one signed
// byte of whole hours west of UTC. EST5EDT gives 5, while IST-5:30 is minus five and a half hours
// and is cut towards zero to -5, sent as 0xFB.
TEST(CommandCodec, SetTimeSendsUtcFieldsAndTheStandardOffset) {
    struct Case {
        const char* zone;
        std::time_t now;
        Bytes payload;
    };
    const Case cases[] = {
        {"EST5EDT", utcTime(2013, 3, 15, 14, 30, 5), {13, 3, 15, 14, 30, 5, 5}},
        // Daylight saving time is in force in July; the offset stays the standard one.
        {"EST5EDT", utcTime(2013, 7, 1, 12, 0, 0), {13, 7, 1, 12, 0, 0, 5}},
        {"IST-5:30", utcTime(2013, 3, 15, 14, 30, 5), {13, 3, 15, 14, 30, 5, 0xFB}},
        {"UTC", utcTime(2099, 12, 31, 23, 59, 59), {99, 12, 31, 23, 59, 59, 0}},
        {"PST8PDT", utcTime(2099, 12, 31, 23, 59, 59), {99, 12, 31, 23, 59, 59, 8}},
        {"UTC", utcTime(2000, 1, 1), {0, 1, 1, 0, 0, 0, 0}},
    };
    // Shared by all zones, which is why the loop counts requests from `before` as runCases does.
    CommandPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // Must be in place before SetTime reads the clock and the zone. It is destroyed at the end
        // of each round, so the next zone starts from the restored environment.
        ZoneAndClock zone(c.zone, c.now);
        size_t before = peer.requestCount();
        ASSERT_EQ(peer.protocol.SetTime(), 0);
        auto sent = peer.requestsSince(before);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(withoutSequence(sent[0]), expectedRequest(opcode::SetTime, c.payload));
    }
}

TEST(CommandCodec, SetTimeWithoutAClockSendsNothing) {
    CommandPeer peer;
    // With no time given, ZoneAndClock installs no clock of its own; its destructor still removes
    // the source set on the next line.
    ZoneAndClock zone("UTC");
    // -1 is the value std::time returns on failure.
    setNowSource([] { return static_cast<std::time_t>(-1); });
    size_t before = peer.requestCount();
    // The -1 here comes without any traffic: the request count must stay the same, so a probe
    // never receives a date made from a failed clock.
    EXPECT_EQ(peer.protocol.SetTime(), -1);
    EXPECT_EQ(peer.requestCount(), before);
}

// Every output with a documented preset holds it after a refusal; outputs without
// one are left alone.
TEST(CommandCodec, FailurePresets) {
    CommandPeer peer;
    // Called after construction, because the constructor's own serial number request is meant to
    // be answered. From here on each request gets a NAK, which the methods report as -1.
    peer.refuseAll();
    ProbeProtocol& p = peer.protocol;

    // Outputs are seeded with values that differ from their presets, so an untouched variable
    // can't pass for a preset one.
    int32_t serial = 5;
    EXPECT_EQ(p.GetSerialNumber(serial), -1);
    EXPECT_EQ(serial, -1);

    char text[40] = "stale";
    EXPECT_EQ(p.GetTime(text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "stale");
    EXPECT_EQ(p.GetLocation(text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "stale");
    EXPECT_EQ(p.GetVoltageMax(text, sizeof text), -1);
    // GetTime and GetLocation empty the text on refusal, but GetVoltageMax leaves it. A caller
    // showing the buffer after a failed call would show the earlier text.
    EXPECT_STREQ(text, "stale");

    Readings r{2304, 600, 75, 1};
    EXPECT_EQ(p.GetReadings(r), -1);
    // Of the four readings, temperature alone is preset. The others keep their earlier values, so
    // the return value has to be tested before they are used.
    EXPECT_EQ(r.temperature, -1);
    EXPECT_EQ(r.voltage, 2304);
    EXPECT_EQ(r.loggingSuspended, 1);

    int32_t value = 5;
    EXPECT_EQ(p.GetVoltageReading(value), -1);
    EXPECT_EQ(value, -1);
    value = 5;
    EXPECT_EQ(p.GetFrequencyReading(value), -1);
    EXPECT_EQ(value, -1);
    value = 5;
    EXPECT_EQ(p.GetTemperatureReading(value), -1);
    EXPECT_EQ(value, -1);
    value = 5;
    EXPECT_EQ(p.GetExternalTemperature(value), -1);
    EXPECT_EQ(value, -1);

    int32_t high = 5, low = 5, enabled = 7, nightly = 7;
    EXPECT_EQ(p.GetVoltageLimits(high, low, enabled), -1);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(low, -1);
    // The limits are preset to -1 but the flags are not touched. As -1 can also be a real
    // temperature limit, it does not prove failure by itself.
    EXPECT_EQ(enabled, 7);
    high = low = 5;
    EXPECT_EQ(p.GetFrequencyLimits(high, low, enabled), -1);
    // Both limits were reset to 5, so -1 in just one of them would give 4; the sum -2 needs both
    // presets.
    EXPECT_EQ(high + low, -2);
    high = low = 5;
    EXPECT_EQ(p.GetTemperatureLimits(high, low, enabled, nightly), -1);
    EXPECT_EQ(high + low, -2);
    EXPECT_EQ(nightly, 7);
    high = low = 5;
    EXPECT_EQ(p.GetExternalTemperatureLimits(high, low, enabled), -1);
    EXPECT_EQ(high + low, -2);

    value = 5;
    EXPECT_EQ(p.GetDigitalInputPolarity(value), -1);
    EXPECT_EQ(value, -1);
    value = 5;
    EXPECT_EQ(p.GetSmtpPort(value), -1);
    // The preset is the standard SMTP port, not -1, so a failed read leaves a usable port number
    // and is noticed only through the return value.
    EXPECT_EQ(value, 25);
    value = 5;
    EXPECT_EQ(p.GetEmailOptions(value), -1);
    EXPECT_EQ(value, 0);

    uint32_t multiplier = 9;
    int32_t adder = 9;
    EXPECT_EQ(p.GetVoltageCalibration(multiplier, adder), -1);
    // Calibration has no preset: a refused read leaves both numbers as they were.
    EXPECT_EQ(multiplier, 9u);
    EXPECT_EQ(adder, 9);

    std::string user = "kept";
    EXPECT_EQ(p.GetEmailUserName(user), -1);
    EXPECT_EQ(user, "kept");
}

TEST(CommandCodec, TimeTextFailsWithoutAVersion) {
    CommandPeer peer;
    // The time stamp can't be turned into text without a version. The probe does answer, and the
    // calls return 1 rather than the -1 of a refusal.
    peer.protocol.firmwareVersion = nullptr;
    // Serves both calls: GetTime uses the first four bytes, GetVoltageMax also has the value 1
    // after them.
    peer.answerWith({0x18, 0xD5, 0xEC, 0xED, 0, 1});
    char text[40] = "stale";
    EXPECT_EQ(peer.protocol.GetTime(text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "stale");
    EXPECT_EQ(peer.protocol.GetVoltageMax(text, sizeof text), 1);
    // The outputs follow the same rule as after a refusal: GetTime clears its text, GetVoltageMax
    // keeps what was there.
    EXPECT_STREQ(text, "stale");
}

TEST(CommandCodec, SilentProbeGivesOneAndThePresets) {
    CommandPeer peer;
    // A single attempt with a 20 ms limit keeps any waiting short.
    peer.protocol.retries = 1;
    peer.protocol.timeoutMs = 20;
    // The transport is closed while the pointer still reaches it; the peer keeps the link private,
    // so nothing here could close it after the next line.
    peer.protocol.transport->close();
    peer.protocol.transport = nullptr;
    int32_t port = 0;
    // No answer gives 1, where a refusal gives -1, and the port preset is applied in both cases.
    EXPECT_EQ(peer.protocol.GetSmtpPort(port), 1);
    EXPECT_EQ(port, 25);
}

}  // namespace

namespace {

// A probe for the location transfers: answers each piece through `piece`.
struct LocationPeer {
    // The answer starts as a frame with the request's own opcode and sequence byte, and `piece`
    // then fills in the text or changes the type. Serial number requests get the plain frame and
    // skip `piece`, so the callbacks can treat what they see as location requests.
    explicit LocationPeer(std::function<void(const Bytes& request, Bytes& answer)> piece)
        : peer([piece](const Bytes& request) -> std::vector<Reply> {
              Bytes answer = frameBytes(request[0], request[1]);
              if (request[0] != opcode::GetSerialNumber) piece(request, answer);
              return {{answer}};
          }),
          link(kLoopback, peer.port()),
          protocol(&link) {}

    // Leaves out the serial number requests, so counts and indexes refer to transfer pieces alone.
    std::vector<Bytes> pieces() const {
        std::vector<Bytes> result;
        for (const Bytes& r : peer.received())
            if (r[0] != opcode::GetSerialNumber) result.push_back(r);
        return result;
    }

    // The member order matters: the link needs the peer's port and the protocol needs the link, so
    // they are built in this order and destroyed in reverse.
    ScriptedPeer peer;
    UDPCommController link;
    ProbeProtocol protocol;
};

TEST(LocationTransfer, SetLocationEndsWhenTheEchoHoldsAZero) {
    // With 7 characters to a piece, the offsets are 0, 7 and 14, and the last piece carries the 4
    // characters "el B" and three zeros.
    const std::string text = "Main hall, panel B";  // 18 characters: three pieces
    struct Case {
        const char* name;
        bool echo;
        size_t pieces;
    };
    // An echoing probe returns a zero first in the third piece, which ends the transfer. A probe
    // that echoes nothing ends it after one piece, and SetLocation returns 0 in both cases.
    for (const Case c : {Case{"echoing probe", true, 3}, Case{"silent echo", false, 1}}) {
        SCOPED_TRACE(c.name);
        LocationPeer t([&](const Bytes& request, Bytes& answer) {
            // Copies the offset byte and the 7 characters. The first echo has offset 0 in byte 2
            // and the transfer still goes on, so the end test must look at the characters from
            // byte 3, not at the offset.
            if (c.echo) std::copy(request.begin() + 2, request.begin() + 10, answer.begin() + 2);
        });
        ASSERT_EQ(t.protocol.SetLocation(text), 0);
        auto pieces = t.pieces();
        ASSERT_EQ(pieces.size(), c.pieces);
        for (size_t i = 0; i < pieces.size(); ++i) {
            Bytes expected = expectedRequest(opcode::SetLocation, {static_cast<uint8_t>(7 * i)});
            // Stops at the end of the text, leaving the rest of the frame zero as in a short last
            // piece.
            for (size_t k = 0; k < 7 && 7 * i + k < text.size(); ++k)
                expected[3 + k] = static_cast<uint8_t>(text[7 * i + k]);
            EXPECT_EQ(withoutSequence(pieces[i]), expected);
        }
    }
}

TEST(LocationTransfer, GetLocationStopsAtTheBuffer) {
    LocationPeer t([](const Bytes&, Bytes& answer) {
        // Gives "defghij" for every offset and no zero, so the text never ends by itself and the
        // buffer size has to stop the read.
        for (int i = 3; i <= 9; ++i) answer[i] = static_cast<uint8_t>('a' + i);
    });
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(t.protocol.GetLocation(buffer, sizeof buffer), 0);
    // Ten bytes hold 9 characters and the terminator: 7 from the first piece and 2 from the
    // second.
    EXPECT_STREQ(buffer, "defghijde");
    auto pieces = t.pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0][2], 0);
    EXPECT_EQ(pieces[1][2], 7);
    // Room for the terminator alone gives an empty string and counts as success.
    char one[1] = {'#'};
    EXPECT_EQ(t.protocol.GetLocation(one, 1), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(LocationTransfer, GetLocationFailureKeepsWhatWasStored) {
    LocationPeer t([](const Bytes& request, Bytes& answer) {
        // The first piece is answered and the one at offset 7 refused, so the failure comes in the
        // middle of the transfer.
        if (request[2] == 7) {
            answer[0] = NakAnswer;
            return;
        }
        std::memcpy(&answer[3], "Cellar ", 7);
    });
    char buffer[40];
    EXPECT_EQ(t.protocol.GetLocation(buffer, sizeof buffer), -1);
    // The buffer was not initialised, so the terminator after these 7 characters must come from
    // GetLocation. A partial text can therefore be present along with a return value of -1.
    EXPECT_STREQ(buffer, "Cellar ");
}

}  // namespace
