#pragma once

#include <string>

#include "protocol/LogRecord.h"

namespace kerrova {

class DeviceIntf;

// The line of one NET log record (text is emptied first) of a probe with this
// firmware version; stays empty without a model behaviour.
void formatLogRecord(const std::string& firmwareVersion, const DeviceIntf* intf, bool celsius,
                     const LogRecord& record, std::string& text);

// Texts of log lines that are not events.
namespace logtext {
constexpr const char* kInvalidTimestamp = "Invalid timestamp ";
constexpr const char* kUnknownEvent = "unknown";
constexpr const char* kWrongAnswerType = "ERROR: response.response_type != READ_FLASH_ENTRY";
constexpr const char* kEventSeparator = " event=";
}  // namespace logtext

}  // namespace kerrova
