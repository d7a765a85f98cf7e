#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "document/CKerrovaDoc.h"

namespace kerrova {

// How log and follow write the log: text lines as the monitor shows them, CSV, one
// JSON object, or a JSON object per line for pipes.
enum class OutputFormat { Text, Csv, Json, Jsonl };

// Takes "--format NAME" or "--format=NAME" out of args. False with a message when
// NAME is missing or not one of allowed; format stays Text without the option.
bool takeFormatOption(std::vector<std::string>& args, std::initializer_list<OutputFormat> allowed,
                      OutputFormat& format, std::string& error);

// The whole log in a format other than Text.
std::string formatLog(OutputFormat format, const CKerrovaDoc& doc);

// The JSON lines of a follow: each new event line, then the reading of the tick.
class JsonlFollower {
  public:
    // The events shown from firstNewLine on and, when the document read the probe's
    // values since the last call, that reading (a reading that failed when the probe
    // did not answer); one object per line.
    std::string tick(const CKerrovaDoc& doc, size_t firstNewLine, const ProbeDevice& device);

  private:
    uint64_t lastSequence_ = 0;
};

}  // namespace kerrova
