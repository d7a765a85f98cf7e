/*
 * Writes the document's log and the probe readings as CSV or JSON. Log events go through
 * describeEvent first, so both formats show the same fields; CSV takes their texts, while JSON
 * takes the numbers and writes null for what is absent. Readings get their values from sampleValue
 * in the unit the caller asks for. The log functions read the document without locking it, so a
 * caller on another thread than the probe reader must hold lockLines.
 */
#include "document/LogExport.h"

#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "document/CsvWriter.h"

namespace kerrova {

namespace {

// Keys in the order written: the header before the events, as the text shows them.
using json = nlohmann::ordered_json;

std::string timeText(int64_t timeMs, bool local, const char* pattern) {
    // Drops the milliseconds: 1999 ms falls in second 1. A time that cannot be converted gives an
    // empty text.
    std::time_t t = static_cast<std::time_t>(timeMs / 1000);
    std::tm fields{};
    if ((local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) == nullptr) return {};
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &fields);
    return std::string(buffer, n);
}

// Whole numbers (volts) without a fraction.
json orNull(const std::optional<double>& value) {
    if (!value) return nullptr;
    // Compares the value with its whole part: 133.0 is written as 133, while 57.9 differs from 57
    // and stays a fraction. The cast fits because describeEvent fills these numbers from 16-bit
    // values.
    const double whole = static_cast<double>(static_cast<long long>(*value));
    return whole == *value ? json(static_cast<long long>(whole)) : json(*value);
}

json orNull(const std::optional<int>& value) {
    return value ? json(*value) : json(nullptr);
}

// Absent fields are written as null rather than left out, so every event object has the same keys.
json eventObject(const LogEventFields& f) {
    return json{
        {"utcTime", f.utcTime.empty() ? json(nullptr) : json(f.utcTime)},
        {"localTime", f.localTime.empty() ? json(nullptr) : json(f.localTime)},
        {"code", f.code},
        {"text", latin1ToUtf8(f.text)},
        {"value", orNull(f.valueNumber)},
        {"unit", f.unit.empty() ? json(nullptr) : json(f.unit)},
        {"temperature", orNull(f.temperatureNumber)},
        {"temperatureUnit", f.temperatureUnit.empty() ? json(nullptr) : json(f.temperatureUnit)}};
}

// Divides the raw limits by scale, so a frequency limit of 605 with scale 10 becomes 60.5. Limits
// the probe did not report become null as a whole, which differs from limits that are reported but
// switched off.
json limitsObject(const LogHeader::Limits& limits, double scale, const char* unit) {
    if (!limits.read) return nullptr;
    return json{{"enabled", limits.enabled},
                {"high", limits.high / scale},
                {"low", limits.low / scale},
                {"unit", unit}};
}

// Goes through describeTemperature instead of a scale, so the limits follow the header's unit and
// the model's formatter just as the event temperatures do. A limit whose text has no unit letter
// becomes null.
json temperatureLimits(const LogHeader& header) {
    const LogHeader::Limits& limits = header.temperature;
    if (!limits.read) return nullptr;
    LogEventFields high, low;
    describeTemperature(header, limits.high, high);
    describeTemperature(header, limits.low, low);
    return json{{"enabled", limits.enabled},
                {"high", orNull(high.temperatureNumber)},
                {"low", orNull(low.temperatureNumber)},
                {"unit", high.temperatureUnit}};
}

// Numbers in CSV cells do not follow the user's locale: a decimal comma would split
// the column for many readers.
std::string fixed(double value, int decimals) {
    char text[32];
    auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

const char* modelName(ProbeModel model) {
    return model == ProbeModel::Net ? "net" : "original";
}

}  // namespace

std::string localTimeText(int64_t timeMs) {
    return timeText(timeMs, true, "%m/%d/%Y %I:%M:%S %p");
}

std::string utcTimeText(int64_t timeMs) {
    return timeText(timeMs, false, "%Y-%m-%dT%H:%M:%SZ");
}

std::string logCsv(const CKerrovaDoc& doc) {
    CsvWriter csv;
    csv.addRow({"UTC time", "Local time", "Event code", "Event text", "Value", "Unit",
                "Temperature", "Temperature unit"});
    for (const LogEvent& event : doc.logEvents) {
        LogEventFields f = describeEvent(doc.logHeader, event);
        // The row is a list of views; temporaries such as the to_string result live until addRow
        // returns, by which time their text has been copied.
        csv.addRow({f.utcTime, f.localTime, std::to_string(f.code), latin1ToUtf8(f.text), f.value, f.unit,
                    f.temperature, f.temperatureUnit});
    }
    return csv.text();
}

std::string logJson(const CKerrovaDoc& doc) {
    const LogHeader& h = doc.logHeader;
    // Created as an array explicitly, so that a log without events gives [] and not null.
    json events = json::array();
    for (const LogEvent& event : doc.logEvents)
        events.push_back(eventObject(describeEvent(h, event)));
    json log{{"location", latin1ToUtf8(h.location)},
             {"serialNumber", h.serialNumber},
             {"firmwareVersion", latin1ToUtf8(h.firmwareVersion)},
             {"model", modelName(h.model)},
             {"temperatureUnit", h.celsius ? "C" : "F"},
             {"limits",
              {{"voltage", limitsObject(h.voltage, 1.0, "Vac")},
               {"frequency", limitsObject(h.frequency, 10.0, "Hz")},
               {"temperature", temperatureLimits(h)}}},
             {"logBufferFull", h.logBufferFull},
             {"events", std::move(events)}};
    return log.dump(2) + "\n";
}

// One event as a single line without a line break at its end; the caller has to separate the
// lines.
std::string eventJsonLine(const LogHeader& header, const LogEvent& event) {
    json object{{"type", "event"}};
    // update appends the event's keys after "type", which therefore stays first in the ordered
    // object.
    object.update(eventObject(describeEvent(header, event)));
    return object.dump();
}

std::string readingJsonLine(const ReadingSample& sample, bool celsius, const std::string& line) {
    json object{{"type", "reading"},
                {"utcTime", utcTimeText(sample.timeMs)},
                {"answered", sample.answered()}};
    // An unanswered reading carries only its type, time and the false "answered" flag, with no
    // quantity keys at all.
    if (sample.answered()) {
        // Quantities and names are paired by index, so both arrays must keep the same order and
        // match the loop's bound of 4.
        const Quantity quantities[] = {Quantity::Voltage, Quantity::Frequency, Quantity::Internal,
                                       Quantity::External};
        const char* names[] = {"voltage", "frequency", "internalTemperature",
                               "externalTemperature"};
        for (size_t i = 0; i < 4; ++i) {
            double value = 0;
            // The condition runs first and fills value; a quantity the sample does not have
            // becomes null.
            object[names[i]] =
                sampleValue(sample, quantities[i], celsius, value) ? json(value) : json(nullptr);
        }
        object["temperatureUnit"] = celsius ? "C" : "F";
        object["line"] = latin1ToUtf8(line);
    }
    return object.dump();
}

// The headings and sampleValue use the same celsius flag, which keeps the unit named in a column
// in step with its numbers.
std::string readingsCsv(const SampleRing& samples, bool celsius) {
    const std::string unit = celsius ? "C" : "F";
    CsvWriter csv;
    csv.addRow({"UTC time", "Local time", "Voltage (Vac)", "Frequency (Hz)",
                "Internal temperature (" + unit + ")", "External temperature (" + unit + ")"});
    // The order here must match the headings above, because cells are placed by position only.
    const Quantity quantities[] = {Quantity::Voltage, Quantity::Frequency, Quantity::Internal,
                                   Quantity::External};
    for (size_t i = 0; i < samples.size(); ++i) {
        const ReadingSample& s = samples[i];
        std::vector<std::string> row{utcTimeText(s.timeMs), localTimeText(s.timeMs)};
        for (size_t q = 0; q < 4; ++q) {
            double value = 0;
            // A tenth also for temperatures: a Celsius value keeps its fraction.
            row.push_back(sampleValue(s, quantities[q], celsius, value) ? fixed(value, 1)
                                                                        : std::string());
        }
        csv.addRow(row);
    }
    return csv.text();
}

// The conversion also keeps nlohmann from meeting invalid UTF-8, which it would throw on.
std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // The unsigned type matters: as a signed char, 0xE9 would be negative and pass the ASCII test
    // below.
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Splits the byte into its top two bits and its low six: 0xE9 becomes 0xC3 0xA9. Two
            // bytes are enough for every Latin-1 character from 0x80 up.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace kerrova
