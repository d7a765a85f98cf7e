#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kerrova {

// Comma-separated text as RFC 4180 has it: a field with a comma, a double quote or a
// line break is put in double quotes, its quotes doubled; every row ends in CR LF.
class CsvWriter {
  public:
    static std::string field(std::string_view text);

    void addRow(const std::vector<std::string>& fields);
    void addRow(std::initializer_list<std::string_view> fields);
    const std::string& text() const { return text_; }

  private:
    template <typename Range>
    void append(const Range& fields);

    std::string text_;
};

}  // namespace kerrova
