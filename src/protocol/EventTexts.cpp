/*
 * Maps event codes to their log text and to the kind of value that follows it. Each model's lookup
 * searches the common table first and then its own additions, and returns a pointer into static
 * tables that stays valid for the whole run. A code found in neither gives nullptr, which callers
 * must check.
 */
#include "protocol/EventTexts.h"

#include <algorithm>
#include <iterator>

namespace kerrova {

namespace {

// Shared by both models: the measured quantities, power and log events.
constexpr EventText kCommonEvents[] = {
    {16, "VOLTAGE NORMAL", Tail::Voltage},
    {17, "VOLTAGE HIGH ALARM", Tail::Voltage},
    {18, "VOLTAGE LOW ALARM", Tail::Voltage},
    {20, "VOLTAGE HIGH PEAK", Tail::Voltage},
    {24, "VOLTAGE LOW PEAK", Tail::Voltage},
    {32, "FREQUENCY NORMAL", Tail::Frequency},
    {33, "FREQUENCY HIGH ALARM", Tail::Frequency},
    {34, "FREQUENCY LOW ALARM", Tail::Frequency},
    {36, "FREQUENCY HIGH PEAK", Tail::Frequency},
    {40, "FREQUENCY LOW PEAK", Tail::Frequency},
    {48, "TEMPERATURE NORMAL", Tail::Temperature},
    {49, "TEMPERATURE HIGH ALARM", Tail::Temperature},
    {50, "TEMPERATURE LOW ALARM", Tail::Temperature},
    {52, "TEMPERATURE HIGH PEAK", Tail::Temperature},
    {56, "TEMPERATURE LOW PEAK", Tail::Temperature},
    {64, "POWER ON", Tail::None},
    {66, "POWER OFF", Tail::None},
    {80, "LOG HAS BEEN CLEARED", Tail::None},
};

// Code 255 is kept out of the common table because the two models word it differently.
constexpr EventText kOriginalOnly[] = {
    {255, "DIGITAL INPUT LOG", Tail::Voltage},
};

// The ExternalTemperature tail makes the log line print the entry's value field as the
// temperature, so these rows must not use Tail::Temperature.
constexpr EventText kNetOnly[] = {
    {96, "EXTERNAL TEMPERATURE NORMAL", Tail::ExternalTemperature},
    {97, "EXTERNAL TEMPERATURE HIGH ALARM", Tail::ExternalTemperature},
    {98, "EXTERNAL TEMPERATURE LOW ALARM", Tail::ExternalTemperature},
    {100, "EXTERNAL TEMPERATURE HIGH PEAK", Tail::ExternalTemperature},
    {104, "EXTERNAL TEMPERATURE LOW PEAK", Tail::ExternalTemperature},
    {108, "EXTERNAL TEMP PROBE DISCONNECTED", Tail::None},
    {112, "SOFTWARE ERROR - REBOOTED", Tail::None},
    {255, "DIGITAL INPUT 1 LOG", Tail::Voltage},
};

template <size_t N>
const EventText* find(const EventText (&table)[N], unsigned code) {
    // A linear search, so the rows need not be sorted; with a repeated code the first row wins.
    auto it = std::find_if(std::begin(table), std::end(table),
                           [code](const EventText& e) { return e.code == code; });
    return it == std::end(table) ? nullptr : it;
}

}  // namespace

// A row in the model's own table cannot override a common one. To word a code differently per
// model, move it out of the common table into both others.
const EventText* findOriginalEvent(unsigned code) {
    const EventText* common = find(kCommonEvents, code);
    return common != nullptr ? common : find(kOriginalOnly, code);
}

const EventText* findNetEvent(unsigned code) {
    const EventText* common = find(kCommonEvents, code);
    return common != nullptr ? common : find(kNetOnly, code);
}

}  // namespace kerrova
