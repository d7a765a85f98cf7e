#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kerrova {

// Builds a page of the Prometheus text format (version 0.0.4): each family opens
// with its HELP and TYPE lines, its samples follow it.
class MetricsText {
  public:
    using Label = std::pair<std::string_view, std::string_view>;

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsText();

    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, double value, std::initializer_list<Label> labels = {});

    const std::string& text() const { return text_; }

    // The shortest text that reads back as the same number; NaN and the infinities
    // in the format's spelling.
    static std::string number(double value);
    // A probe's single-byte text as UTF-8, with backslash, quote and line feed escaped.
    static std::string labelValue(std::string_view latin1);

  private:
    static void appendNumber(std::string& out, double value);
    static void appendLabelValue(std::string& out, std::string_view latin1);

    std::string text_;
};

}  // namespace kerrova
