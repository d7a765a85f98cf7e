/*
 * Turns the log entries of both probe models into text lines. The original probe's entries and the
 * NET records are first brought into one common set of fields, then share one formatter that
 * differs by event table and model behaviour. For the original probe the code also drives the
 * reading: it fetches an entry, sorts out end marks and incomplete entries, and formats what is
 * left. An entry read ahead is kept in the protocol object between calls, so successive reads must
 * go through the same object.
 */
#include "protocol/LogFormat.h"

#include <algorithm>
#include <cstdio>

#include "base/ByteOrder.h"
#include "base/ClassicLocale.h"
#include "protocol/DeviceIntf.h"
#include "protocol/EventTexts.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
#include "protocol/Timestamp.h"

namespace kerrova {

namespace {

using EventLookup = const EventText* (*)(unsigned code);

constexpr int kPayloadSize = kFrameSize - kPayloadByte;

// What a log line is made of, whichever model delivered it.
struct EventFields {
    uint32_t timeStamp;
    unsigned code;
    // The unit depends on the event's tail: whole volts, tenths of a hertz, or the external
    // temperature in Fahrenheit.
    int32_t value;
    int32_t temperature;
    // Borrowed from the caller's frame or record, so the fields must not outlive it.
    const uint8_t* payload;  // the 64 payload bytes, for the dumps
    bool celsius;
};

void appendDump(const uint8_t* payload, std::string& text) {
    // Exactly a blank, two hex digits and the terminating zero.
    char item[4];
    for (int i = 0; i < kPayloadSize; ++i) {
        std::snprintf(item, sizeof item, " %02X", static_cast<unsigned>(payload[i]));
        text += item;
    }
}

void appendTail(const DeviceIntf& intf, Tail tail, const EventFields& e, std::string& text) {
    const ClassicLocale fixedForm;
    char number[32];
    switch (tail) {
        case Tail::Voltage:
            std::snprintf(number, sizeof number, " %d", static_cast<int>(e.value));
            text += number;
            text += "Vac temperature=";
            text += intf.temperatureText(e.temperature, e.celsius);
            break;
        case Tail::Frequency:
            // Dividing by 10.0 keeps the tenth: 599 becomes 59.9.
            std::snprintf(number, sizeof number, " %3.1f", e.value / 10.0);
            text += number;
            text += "Hz temperature=";
            text += intf.temperatureText(e.temperature, e.celsius);
            break;
        case Tail::Temperature:
            text += " temperature=";
            text += intf.temperatureText(e.temperature, e.celsius);
            break;
        case Tail::ExternalTemperature:
            text += " temperature=";
            text += intf.temperatureText(e.value, e.celsius);
            break;
        case Tail::None:
            break;
    }
}

void formatEventLine(const std::string* firmwareVersion, const DeviceIntf& intf, EventLookup lookup,
                     const EventFields& e, std::string& text) {
    text.clear();
    std::string when;
    // The null test must come first, as the version is dereferenced right after it.
    if (firmwareVersion == nullptr || formatTimestamp(e.timeStamp, *firmwareVersion, when) != 0) {
        text = logtext::kInvalidTimestamp;
        appendDump(e.payload, text);
        return;
    }
    text = when;
    text += logtext::kEventSeparator;
    const EventText* event = lookup(e.code);
    if (event == nullptr) {
        text += logtext::kUnknownEvent;
        appendDump(e.payload, text);
        return;
    }
    text += event->text;
    appendTail(intf, event->tail, e, text);
}

}  // namespace

void ProbeProtocol::formatFlashEntry(const DeviceIntf* intf, bool celsius, const Frame& answer,
                                     std::string& text) const {
    text.clear();
    if (intf == nullptr) return;
    const uint8_t* p = answer.data();
    EventFields e{getU32(p + flash::kTimeStamp), p[flash::kEventCode], getU16(p + flash::kValue),
                  p[flash::kTemperature],        p + kPayloadByte,     celsius};
    formatEventLine(firmwareVersion, *intf, findOriginalEvent, e, text);
}

void formatLogRecord(const std::string& firmwareVersion, const DeviceIntf* intf, bool celsius,
                     const LogRecord& record, std::string& text) {
    text.clear();
    if (intf == nullptr) return;
    EventFields e{record.timeStamp,   record.eventCode,      record.value,
                  record.temperature, record.payload.data(), celsius};
    formatEventLine(&firmwareVersion, *intf, findNetEvent, e, text);
}

// Returns 0 with an empty text for an entry to pass over, so callers go on reading. A result of 1
// can mean the end of the log, no model behaviour or the record limit; endOfLogSeen is set just
// for the first.
int ProbeProtocol::readFlashEntry(const DeviceIntf* intf, bool celsius, bool fromStart,
                                  bool& clearedSeen, std::string& text, LogRecord* fields) {
    clearedSeen = false;
    text.clear();
    endOfLogSeen = false;
    if (intf == nullptr) return 1;

    Frame answer{};
    if (lookAheadPending) {
        // The probe has already moved past this entry, so it must be used up before another read.
        answer = lookAheadSlot;
        lookAheadPending = false;
    } else {
        int result = ReadFlashEntry(answer);
        if (result != 0) return result;
    }

    if (answer[kOpcodeByte] != flash::kEntryAnswer) {
        text = logtext::kWrongAnswerType;
        return 0;
    }
    // Tested before the temperature, since an end mark whose temperature byte is 0xFF would
    // otherwise pass for an incomplete entry and reading would go on.
    if (getU32(answer.data() + flash::kTimeStamp) == kEndOfLog) {
        endOfLogSeen = true;
        return 1;
    }
    if (answer[flash::kTemperature] == flash::kIncomplete) return 0;

    const uint8_t code = answer[flash::kEventCode];
    if (code == event::LogCleared) {
        if (fromStart) return 0;
        clearedSeen = true;
    }
    // The original probe logs a power failure as a low-voltage alarm at 0 V just
    // before the next power-on; show it as the power-off it was.
    if (code == event::VoltageLowAlarm && getU16(answer.data() + flash::kValue) == 0) {
        // If this read fails, the alarm is shown unchanged. An end mark read here waits in the
        // slot and ends the next call.
        lookAheadPending = ReadFlashEntry(lookAheadSlot) == 0;
        if (lookAheadPending && lookAheadSlot[flash::kEventCode] == event::PowerOn)
            answer[flash::kEventCode] = static_cast<uint8_t>(event::PowerOff);
    }
    formatFlashEntry(intf, celsius, answer, text);
    // Copied after the rewrite, so a code 18 turned into 66 shows as 66 here and in the payload.
    // Entries passed over leave the caller's fields untouched.
    if (fields != nullptr) {
        const uint8_t* p = answer.data();
        fields->timeStamp = getU32(p + flash::kTimeStamp);
        fields->eventCode = p[flash::kEventCode];
        fields->value = getU16(p + flash::kValue);
        fields->temperature = p[flash::kTemperature];
        std::copy(p + kPayloadByte, p + kFrameSize, fields->payload.begin());
    }
    return 0;
}

}  // namespace kerrova
