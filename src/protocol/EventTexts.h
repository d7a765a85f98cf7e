#pragma once

#include <cstdint>

namespace kerrova {

// What follows the event text on a log line.
enum class Tail : uint8_t { Voltage, Frequency, Temperature, ExternalTemperature, None };

struct EventText {
    uint16_t code;
    const char* text;
    Tail tail;
};

namespace event {
// The codes the program itself looks for.
constexpr uint16_t VoltageLowAlarm = 18;
constexpr uint16_t PowerOn = 64;
constexpr uint16_t PowerOff = 66;
constexpr uint16_t LogCleared = 80;
}  // namespace event

// The event of a code in each model's table, or nullptr for a code it does not list.
const EventText* findOriginalEvent(unsigned code);
const EventText* findNetEvent(unsigned code);

}  // namespace kerrova
