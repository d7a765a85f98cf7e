/*
 * Formats probe numbers with snprintf and parses typed text back, clamping results to 32 bits. The
 * parsers are lenient: they ignore what follows the number and give 0 for text they cannot use. A
 * caller that must tell a typed 0 from unusable text therefore has to ask the matching strict
 * check first. The integer and temperature functions share integerLength, so both kinds agree on
 * what counts as a leading integer.
 */
#include "operations/ValueTexts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kerrova {

namespace {

bool isDigit(char c) {
    // isdigit is undefined for negative values, which a plain char can hold for bytes above 127.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Length of an optional sign and at least one digit at the start, or 0.
size_t integerLength(const std::string& text) {
    // A sign alone does not count: "-" leaves digits equal to i and gives 0, while "-12F" gives 3.
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t digits = i;
    while (digits < text.size() && isDigit(text[digits])) ++digits;
    return digits > i ? digits : 0;
}

}  // namespace

std::string serialNumberText(int32_t serial) {
    char text[16];
    // The width includes the sign. The longest 32-bit value takes 11 characters and the
    // terminator, so 16 bytes suffice.
    std::snprintf(text, sizeof text, "%08d", static_cast<int>(serial));
    return text;
}

std::string tenthsText(int32_t tenths) {
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f", tenths / 10.0);
    return text;
}

int32_t leadingInteger(const std::string& text) {
    // strtoll would skip leading white space; this check refuses " 12" first.
    if (integerLength(text) == 0) return 0;
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll saturates at the long long limits, so even longer digit strings end in these clamps.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t tenthsFromText(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Text such as "inf" or "nan" parses but is not finite, as does an overflowing number; all
    // give 0.
    if (end == text.c_str() || !std::isfinite(value)) return 0;
    double tenths = std::trunc(value * 10.0);
    // Compared as doubles before the cast, because converting an out-of-range double to an integer
    // is undefined.
    if (tenths > INT32_MAX) return INT32_MAX;
    if (tenths < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(tenths);
}

int32_t temperatureFromText(const std::string& text, bool celsius) {
    bool inCelsius = celsius;
    // The first C or F anywhere in the text decides, not just one right after the number, and it
    // overrides the flag.
    for (char c : text) {
        if (c == 'C' || c == 'c') {
            inCelsius = true;
            break;
        }
        if (c == 'F' || c == 'f') {
            inCelsius = false;
            break;
        }
    }
    const int64_t degrees = leadingInteger(text);
    // 64 bits keep the product from overflowing. "20C" gives 180 / 5 + 32 = 68; "-1C" gives -9 / 5
    // = -1, so 31.
    const int64_t fahrenheit = inCelsius ? degrees * 9 / 5 + 32 : degrees;
    if (fahrenheit > INT32_MAX) return INT32_MAX;
    if (fahrenheit < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(fahrenheit);
}

bool isIntegerText(const std::string& text) {
    return !text.empty() && integerLength(text) == text.size();
}

std::string trimmedBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isDecimalText(const std::string& text) {
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t digits = 0, points = 0;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            ++digits;
        else if (text[i] == '.' && points == 0)
            ++points;
        else
            return false;
    }
    // "5." and ".5" pass, "." does not. Exponents are refused, though tenthsFromText would read
    // them.
    return digits > 0;
}

bool isTemperatureText(const std::string& text) {
    size_t n = integerLength(text);
    if (n == 0) return false;
    if (n == text.size()) return true;
    return n + 1 == text.size() && std::string("CcFf").find(text[n]) != std::string::npos;
}

}  // namespace kerrova
