#pragma once

#include <cstdint>
#include <string>

namespace kerrova {

// How the probe operations turn probe numbers into the texts they show, and typed
// texts back into probe numbers.

// "%08d": a serial number (-1 shows as -0000001).
std::string serialNumberText(int32_t serial);
// "%3.1f" of tenths divided by 10 (-1 shows as -0.1).
std::string tenthsText(int32_t tenths);

// The decimal integer that begins the text (an optional sign and digits), 0 when the
// text does not begin with one; clamped to 32 bits.
int32_t leadingInteger(const std::string& text);
// The text read as a decimal number, times 10 in double precision, truncated toward
// zero: 61.2 gives 612, 59.85 gives 598; 0 when it does not begin with a number.
int32_t tenthsFromText(const std::string& text);
// The temperature-text rule: the leading integer is Celsius at a first "C" or "c",
// Fahrenheit at a first "F" or "f", else in the unit of the celsius flag; the
// result is degrees Fahrenheit (Celsius × 9 / 5 + 32, multiply first, truncated).
int32_t temperatureFromText(const std::string& text, bool celsius);

// Strict forms, for texts that must be nothing but the value (the command line):
// an optional sign and digits; a decimal number; a temperature as above with at most
// the unit letter after the number.
bool isIntegerText(const std::string& text);
// The text without the blanks (spaces and tabs) before and after it.
std::string trimmedBlanks(const std::string& text);
bool isDecimalText(const std::string& text);
bool isTemperatureText(const std::string& text);

}  // namespace kerrova
