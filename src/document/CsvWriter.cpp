/*
 * Collects CSV rows in one growing string: both addRow overloads run the same template, which
 * sends each cell through field and closes the row.
 */
#include "document/CsvWriter.h"

namespace kerrova {

std::string CsvWriter::field(std::string_view text) {
    // Text with none of these characters passes unchanged; a"b comes out as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

template <typename Range>
void CsvWriter::append(const Range& fields) {
    bool first = true;
    for (const auto& f : fields) {
        if (!first) text_ += ',';
        text_ += field(f);
        first = false;
    }
    text_ += "\r\n";
}

void CsvWriter::addRow(const std::vector<std::string>& fields) {
    append(fields);
}

void CsvWriter::addRow(std::initializer_list<std::string_view> fields) {
    append(fields);
}

}  // namespace kerrova
