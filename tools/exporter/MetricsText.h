#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kerrova {

// Builds a page of the Prometheus text format (version 0.0.4): each family opens
// with its HELP and TYPE lines, its samples follow it.
class MetricsText {
  public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    void family(const std::string& name, const char* type, const char* help);
    void sample(const std::string& name, double value, const Labels& labels = {});

    const std::string& text() const { return text_; }

    // The shortest text that reads back as the same number; NaN and the infinities
    // in the format's spelling.
    static std::string number(double value);
    // A probe's single-byte text as UTF-8, with backslash, quote and line feed escaped.
    static std::string labelValue(const std::string& latin1);

  private:
    std::string text_;
};

}  // namespace kerrova
