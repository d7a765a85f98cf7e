/*
 * Builds a page in the Prometheus text format in one growing string. The caller keeps the order:
 * family first, then that metric's samples. Label values and numbers pass through two append
 * helpers, which labelValue and number also offer as separate strings.
 */
#include "MetricsText.h"

#include <charconv>
#include <cmath>

namespace kerrova {

namespace {

// A probe's page is about 2 KB: one allocation for all of it.
constexpr size_t kPageReserve = 4096;

}  // namespace

MetricsText::MetricsText() {
    text_.reserve(kPageReserve);
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::sample(std::string_view name, double value, std::initializer_list<Label> labels) {
    text_.append(name);
    if (labels.size() != 0) {
        // Opens the set before the first label and becomes a comma for later ones, giving
        // {a="x",b="y"}.
        char separator = '{';
        for (const Label& label : labels) {
            text_.append(1, separator).append(label.first).append("=\"");
            appendLabelValue(text_, label.second);
            text_.append(1, '"');
            separator = ',';
        }
        text_.append(1, '}');
    }
    text_.append(1, ' ');
    appendNumber(text_, value);
    text_.append(1, '\n');
}

void MetricsText::appendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value > 0 ? "+Inf" : "-Inf");
    } else {
        char buffer[32];
        // Writes the shortest text that reads back as the same double, whatever the locale: 0.1
        // stays "0.1". That always fits in 32 characters, so the error code needs no test.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

void MetricsText::appendLabelValue(std::string& out, std::string_view latin1) {
    for (char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else if (byte < 0x80)
            out.append(1, c);
        else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes suffice: 0xB0 becomes 0xC2
            // 0xB0.
            out.append(1, static_cast<char>(0xC0 | (byte >> 6)));
            out.append(1, static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
}

std::string MetricsText::number(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

std::string MetricsText::labelValue(std::string_view latin1) {
    std::string out;
    appendLabelValue(out, latin1);
    return out;
}

}  // namespace kerrova
