#pragma once

#include <array>
#include <cstdint>

#include "protocol/Frame.h"

namespace kerrova {

// A time stamp with all bits set: there is no further record.
constexpr uint32_t kEndOfLog = 0xFFFFFFFF;

// One record of a NET probe's log, from a ReadLogRecord answer.
struct LogRecord {
    uint32_t timeStamp = kEndOfLog;  // seconds since 2000-01-01 UTC
    uint16_t value = 0;
    uint16_t eventCode = 0;
    uint8_t spare = 0;
    uint16_t temperature = 0;  // degrees Fahrenheit
    // The answer's payload (frame bytes 2..65) as received, for the dumps.
    std::array<uint8_t, kFrameSize - kPayloadByte> payload{};
};

LogRecord decodeLogRecord(const Frame& answer);
// The answer frame that carries the record (type and sequence bytes left zero).
void encodeLogRecord(const LogRecord& record, Frame& answer);

// The raw log entry of an original probe, in a ReadFlashEntry answer.
namespace flash {
constexpr uint8_t kEntryAnswer = 2;
constexpr int kTimeStamp = 2;
constexpr int kEventCode = 6;
constexpr int kValue = 7;
constexpr int kTemperature = 9;
// A temperature byte of 0xFF marks an entry that was not completed.
constexpr uint8_t kIncomplete = 0xFF;
}  // namespace flash

}  // namespace kerrova
