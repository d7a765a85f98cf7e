/*
 * Turns a --format option into an OutputFormat and a document's log into text of that format.
 * takeFormatOption removes the option from the arguments, so that later parsing does not see it.
 * formatLog renders the whole log in one call, while JsonlFollower is called once per tick and
 * remembers the last reading's sequence number so that one reading is not written twice.
 */
#include "LogFormats.h"

#include <algorithm>
#include <chrono>

#include "document/LogExport.h"

namespace kerrova {

namespace {

struct FormatName {
    OutputFormat format;
    const char* name;
};

constexpr FormatName kFormatNames[] = {{OutputFormat::Text, "text"},
                                       {OutputFormat::Csv, "csv"},
                                       {OutputFormat::Json, "json"},
                                       {OutputFormat::Jsonl, "jsonl"}};

// Lists the names in the table's order, whatever order allowed has.
std::string allowedNames(std::initializer_list<OutputFormat> allowed) {
    std::string names;
    for (const FormatName& f : kFormatNames) {
        if (std::find(allowed.begin(), allowed.end(), f.format) == allowed.end()) continue;
        if (!names.empty()) names += ", ";
        names += f.name;
    }
    return names;
}

}  // namespace

bool takeFormatOption(std::vector<std::string>& args, std::initializer_list<OutputFormat> allowed,
                      OutputFormat& format, std::string& error) {
    format = OutputFormat::Text;
    const std::string option = "--format";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name;
        size_t taken = 1;
        if (args[i] == option) {
            if (i + 1 >= args.size()) {
                error = "--format needs one of: " + allowedNames(allowed);
                return false;
            }
            name = args[i + 1];
            taken = 2;
        } else if (args[i].rfind(option + "=", 0) == 0) {
            name = args[i].substr(option.size() + 1);
        } else {
            continue;
        }
        auto known = std::find_if(std::begin(kFormatNames), std::end(kFormatNames),
                                  [&](const FormatName& f) { return name == f.name; });
        // An empty name, as from "--format=", is in no table row and ends here too.
        if (known == std::end(kFormatNames) ||
            std::find(allowed.begin(), allowed.end(), known->format) == allowed.end()) {
            error = "unknown format: " + name + " (one of: " + allowedNames(allowed) + ")";
            return false;
        }
        // A repeated option overrides the earlier one.
        format = known->format;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + taken));
        // The erased element's successor now sits at i, so the index steps back. At i = 0 the
        // unsigned value wraps round, and the loop's ++i brings it to 0 again.
        --i;
    }
    return true;
}

std::string formatLog(OutputFormat format, const CKerrovaDoc& doc) {
    switch (format) {
        case OutputFormat::Csv:
            return logCsv(doc);
        case OutputFormat::Json:
            return logJson(doc);
        case OutputFormat::Jsonl: {
            std::string text;
            for (const LogEvent& event : doc.logEvents)
                text += eventJsonLine(doc.logHeader, event) + "\n";
            return text;
        }
        case OutputFormat::Text:
            break;
    }
    std::string text;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        text.append(doc.lines[i]);
        text += '\n';
    }
    return text;
}

std::string JsonlFollower::tick(const CKerrovaDoc& doc, size_t firstNewLine,
                                const ProbeDevice& device) {
    std::string text;
    auto from =
        std::lower_bound(doc.logEvents.begin(), doc.logEvents.end(), firstNewLine,
                         [](const LogEvent& event, size_t line) { return event.line < line; });
    for (auto it = from; it != doc.logEvents.end(); ++it)
        text += eventJsonLine(doc.logHeader, *it) + "\n";
    const LastReading& reading = doc.lastReading();
    const bool celsius = doc.manager().celsius;
    // The last reading may belong to another device or be the one already written, so the device
    // must match and the sequence must differ before it is added. A connected probe without a new
    // reading adds nothing.
    if (reading.device == &device && reading.sequence != lastSequence_) {
        lastSequence_ = reading.sequence;
        text += readingJsonLine(reading.sample, celsius, device.statusText) + "\n";
    } else if (device.status != ConnectionStatus::Connected) {
        // No reading was tried: the tick found the probe gone.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        text += readingJsonLine(ReadingSample::gap(now.count()), celsius, {}) + "\n";
    }
    return text;
}

}  // namespace kerrova
