/*
 * Writes an alarm event as one JSON object. ordered_json keeps the keys in the order given here,
 * and a missing time, code, value or unit becomes null instead of dropping its key.
 */
#include "document/AlarmEventJson.h"

#include <nlohmann/json.hpp>

#include "document/LogExport.h"

namespace kerrova {

namespace {

using json = nlohmann::ordered_json;

// A whole number is written without a fraction: 230.0 survives the trip through long long and
// gives 230, while 49.98 comes back as 49 and so stays 49.98.
json valueOf(const AlarmEvent& event) {
    if (!event.fields.valueNumber) return nullptr;
    const double value = *event.fields.valueNumber;
    const auto whole = static_cast<long long>(value);
    return static_cast<double>(whole) == value ? json(whole) : json(value);
}

}  // namespace

std::string alarmEventTime(const AlarmEvent& event, int64_t nowMs) {
    return event.kind == AlarmEvent::Kind::Logged ? event.fields.utcTime : utcTimeText(nowMs);
}

std::string alarmEventJsonLine(const AlarmEvent& event, const std::string& device, int64_t nowMs,
                               bool asciiOnly) {
    const bool logged = event.kind == AlarmEvent::Kind::Logged;
    const std::string time = alarmEventTime(event, nowMs);
    json object{
        {"device", device},
        {"serial", event.serialNumber},
        {"location", latin1ToUtf8(event.location)},
        {"time", time.empty() ? json(nullptr) : json(time)},
        {"code", logged ? json(event.fields.code) : json(nullptr)},
        {"text", latin1ToUtf8(event.text)},
        {"value", logged ? valueOf(event) : json(nullptr)},
        {"unit", logged && !event.fields.unit.empty() ? json(latin1ToUtf8(event.fields.unit))
                                                      : json(nullptr)}};
    // Indent -1 keeps it on one line; replace puts U+FFFD for invalid UTF-8, where the default
    // handler would throw.
    return object.dump(-1, ' ', asciiOnly, json::error_handler_t::replace);
}

}  // namespace kerrova
