#pragma once

#include <string>

#include "protocol/LogRecord.h"

namespace kerrova {

class ProbeDevice;

// The line of one NET log record (text is emptied first); stays empty when the
// device has no model behaviour.
void formatLogRecord(ProbeDevice* device, const LogRecord& record, std::string& text);

// Texts of log lines that are not events.
namespace logtext {
constexpr const char* kInvalidTimestamp = "Invalid timestamp ";
constexpr const char* kUnknownEvent = "unknown";
constexpr const char* kWrongAnswerType = "ERROR: response.response_type != READ_FLASH_ENTRY";
constexpr const char* kEventSeparator = " event=";
}  // namespace logtext

}  // namespace kerrova
