/*
 * Converts a log record between a probe's frame and a LogRecord, with one set of byte offsets for
 * both directions so that the two stay in step; the payload copy is made only when decoding.
 */
#include "protocol/LogRecord.h"

#include <algorithm>

#include "base/ByteOrder.h"

namespace kerrova {

namespace {
constexpr int kTimeStampAt = 2;
constexpr int kValueAt = 6;
constexpr int kEventCodeAt = 8;
constexpr int kSpareAt = 10;
constexpr int kTemperatureAt = 11;
}  // namespace

LogRecord decodeLogRecord(const Frame& answer) {
    LogRecord record;
    const uint8_t* p = answer.data();
    record.timeStamp = getU32(p + kTimeStampAt);
    record.value = getU16(p + kValueAt);
    record.eventCode = getU16(p + kEventCodeAt);
    record.spare = p[kSpareAt];
    record.temperature = getU16(p + kTemperatureAt);
    // Overlaps the fields decoded above: payload[0] is frame byte 2, the first byte of the time
    // stamp.
    std::copy(answer.begin() + kPayloadByte, answer.end(), record.payload.begin());
    return record;
}

void encodeLogRecord(const LogRecord& record, Frame& answer) {
    uint8_t* p = answer.data();
    putU32(p + kTimeStampAt, record.timeStamp);
    putU16(p + kValueAt, record.value);
    putU16(p + kEventCodeAt, record.eventCode);
    p[kSpareAt] = record.spare;
    putU16(p + kTemperatureAt, record.temperature);
}

}  // namespace kerrova
