#pragma once

#include <string>
#include <string_view>

#include "document/CKerrovaDoc.h"
#include "document/LogEvent.h"
#include "document/SampleRing.h"

namespace kerrova {

// The log shown by the document as CSV: a title row, then one row per event line
// with its UTC time (ISO 8601), its local time text, code, event text, value, unit,
// temperature and temperature unit. Texts are UTF-8.
std::string logCsv(const CKerrovaDoc& doc);

// The log as one JSON object: the header's fields and an array of events.
std::string logJson(const CKerrovaDoc& doc);

// One event as a single-line JSON object ({"type":"event",...}), for a stream.
std::string eventJsonLine(const LogHeader& header, const LogEvent& event);

// One reading as a single-line JSON object ({"type":"reading",...}); a reading the
// probe did not answer has "answered": false and no values. line is the reading line.
std::string readingJsonLine(const ReadingSample& sample, bool celsius, const std::string& line);

// A probe's samples as CSV: UTC time, local time, volts, hertz, internal and
// external temperature in the chosen unit; a gap is a row with times only.
std::string readingsCsv(const SampleRing& samples, bool celsius);

// A time of the computer's clock as the log shows it, "%m/%d/%Y %I:%M:%S %p" local.
std::string localTimeText(int64_t timeMs);
// The same as ISO 8601 UTC with milliseconds dropped: "2026-12-14T04:18:06Z".
std::string utcTimeText(int64_t timeMs);
// Texts in the core are single bytes (Latin-1); JSON and the CSV files speak UTF-8.
std::string latin1ToUtf8(std::string_view latin1);

}  // namespace kerrova
