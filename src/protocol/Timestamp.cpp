/*
 * Turns a probe's time stamp into a moment or a local-time text. The version text decides through
 * compareVersions whether the day correction applies; correctedTime then shifts the stamp to the
 * system epoch and, when asked, takes off one day as subtractsDay rules. For dates next to the
 * leap day that ruling also reads the computer's clock, so the same stamp can give different
 * results on different days.
 */
#include "protocol/Timestamp.h"

#include <cctype>
#include <climits>
#include <ctime>

#include "base/ClassicLocale.h"
#include "base/Clock.h"
#include "protocol/ProbeProtocol.h"

namespace kerrova {

namespace {

constexpr std::time_t kDay = 86400;
constexpr int kMarch = 2;  // months count from 0 in struct tm
constexpr int kFebruary = 1;
constexpr const char* kTimestampFormat = "%m/%d/%Y %I:%M:%S %p";
constexpr size_t kTimestampText = 80;

// Leading decimal digits from p, stopping at the first other character; saturates.
long long digitsValue(const char*& p) {
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits that would overflow are dropped but still stepped over, so the caller's pointer
        // always ends on the character after the number.
        if (value < LLONG_MAX / 10) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

// White space, an optional sign, then the digits; 0 without digits.
long long leadingNumber(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = digitsValue(p);
    return negative ? -value : value;
}

int order(long long a, long long b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int yearOf(const std::tm& fields) {
    return fields.tm_year + 1900;
}

// The two leap-year rules that depend on today's date, read from the computer's clock.
bool currentUtc(std::tm& now) {
    std::time_t t = currentTime();
    return t != static_cast<std::time_t>(-1) && gmtime_r(&t, &now) != nullptr;
}

// Judges the uncorrected UTC date. In a year divisible by four, every month but March moves back:
// 2024-07-10 becomes 2024-07-09, while 2024-03-15 stays.
bool subtractsDay(const std::tm& utc) {
    const int year = yearOf(utc);
    std::tm now{};
    if (year % 4 == 0) {
        if (utc.tm_mon != kMarch) return true;
        if (utc.tm_mday != 1) return false;
        // March 1 moves back only while the computer's clock has not yet reached March of that
        // year; with an unreadable clock the date stays.
        if (!currentUtc(now)) return false;
        return yearOf(now) < year || (yearOf(now) == year && now.tm_mon <= kFebruary);
    }
    // January 1, 2025 becomes December 31, 2024 as long as the computer's clock still reads 2024.
    if (year % 4 == 1 && utc.tm_mon == 0 && utc.tm_mday == 1)
        return currentUtc(now) && yearOf(now) < year;
    return false;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.empty()) return 1;
    int majors = order(leadingNumber(a.c_str()), leadingNumber(b.c_str()));
    if (majors != 0) return majors;
    auto dotA = a.find('.'), dotB = b.find('.');
    // With equal majors, a text without a dot orders before one with a dot, so "3" comes before
    // "3.01p".
    if (dotA == std::string::npos || dotB == std::string::npos)
        return dotA == dotB ? 0 : (dotA == std::string::npos ? -1 : 1);
    const char* restA = a.c_str() + dotA + 1;
    const char* restB = b.c_str() + dotB + 1;
    int minors = order(digitsValue(restA), digitsValue(restB));
    if (minors != 0) return minors;
    // Only the one character after the minor digits counts. A missing letter reads as the
    // terminating zero, so "3.02" orders before "3.02a".
    return order(static_cast<signed char>(*restA), static_cast<signed char>(*restB));
}

// Two ranges need the correction: up to 3.01p, and 3.02a to 3.03p. "3.01q" and "3.02" fall between
// them and get none; an empty version orders first and gets it.
bool needsDayCorrection(const std::string& v) {
    return compareVersions(v, "3.01p") <= 0 ||
           (compareVersions(v, "3.02a") >= 0 && compareVersions(v, "3.03p") <= 0);
}

namespace {

int correctedTime(uint32_t timeStamp, bool dayCorrection, std::time_t& t) {
    t = static_cast<std::time_t>(timeStamp) + kProbeEpoch;
    if (dayCorrection) {
        std::tm utc{};
        if (gmtime_r(&t, &utc) == nullptr) return -1;
        if (subtractsDay(utc)) t -= kDay;
    }
    return 0;
}

}  // namespace

int timestampTime(uint32_t timeStamp, const std::string& firmwareVersion, std::time_t& time) {
    return correctedTime(timeStamp, needsDayCorrection(firmwareVersion), time);
}

int timestampText(uint32_t timeStamp, bool dayCorrection, std::string& text) {
    std::time_t t = 0;
    if (correctedTime(timeStamp, dayCorrection, t) != 0) return -1;
    // The zone is read once (tzset at start-up or at a zone change); asking for it
    // here would cost a file check per log line.
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return -1;
    char buffer[kTimestampText];
    // Must be constructed before strftime, which takes the %p text from the locale in force.
    const ClassicLocale fixedForm;  // AM and PM, in every locale
    size_t n = std::strftime(buffer, sizeof buffer, kTimestampFormat, &local);
    if (n == 0) return -1;
    text.assign(buffer, n);
    return 0;
}

int formatTimestamp(uint32_t timeStamp, const std::string& firmwareVersion, std::string& text) {
    return timestampText(timeStamp, needsDayCorrection(firmwareVersion), text);
}

int ProbeProtocol::formatTimestamp(uint32_t timeStamp, std::string& text) {
    if (firmwareVersion == nullptr) return -1;
    // The qualifier is needed: unqualified, the name would find this two-argument member instead
    // of the free function.
    return kerrova::formatTimestamp(timeStamp, *firmwareVersion, text);
}

}  // namespace kerrova
