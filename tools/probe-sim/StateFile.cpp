/*
 * Applies a file of "name = value" lines on top of an existing ProbeState, so settings the file
 * leaves out keep their values. loadStateFile splits each line and looks the name up in kKeys,
 * whose row tells assign how to read the value, which member receives it and which range it must
 * lie in. Reading stops at the first bad line, with the lines before it already applied. A new
 * setting of an existing kind needs a row in kKeys and its name in kStateFileHelp, but no new
 * parsing code.
 */
#include "StateFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "link/parseDottedQuad.h"

namespace kerrova::sim {

namespace {

// Selects the parser in assign and thereby which of the two member pointers of Key is used. An
// Address is written dotted but stored as a number.
enum class Kind { Number, Address, Text };

// The values a number's field in the frames can carry: the probe keeps no wider.
struct Range {
    // Both ends are included. Signed 64 bits hold the negative limits of kS16 as well as the top
    // of kU32.
    int64_t low;
    int64_t high;
};
constexpr Range kFlag{0, 1};
constexpr Range kU8{0, 255};
constexpr Range kU16{0, 65535};
constexpr Range kS16{-32768, 32767};
constexpr Range kU32{0, 4294967295LL};

// One row of the table. Exactly one of number and text is set, matching kind; the three builders
// below keep this rule, so rows should be made through them. assign follows the pointer by kind
// without testing it for null.
struct Key {
    const char* name;
    Kind kind;
    int64_t ProbeState::*number;
    std::string ProbeState::*text;
    Range range;
};

constexpr Key number(const char* name, int64_t ProbeState::*member, Range range) {
    return {name, Kind::Number, member, nullptr, range};
}
// The range only fills the field: assign does not consult it for addresses.
constexpr Key address(const char* name, int64_t ProbeState::*member) {
    return {name, Kind::Address, member, nullptr, kU32};
}
// The range is a filler here too; the length of a text is limited by kMaxText instead.
constexpr Key text(const char* name, std::string ProbeState::*member) {
    return {name, Kind::Text, nullptr, member, kU32};
}

// Names must be unique and match the file exactly, including case. The lookup goes through the
// whole table and keeps the last match, so a duplicate name would hide the earlier row.
const Key kKeys[] = {
    number("serial", &ProbeState::serialNumber, kU32),
    text("firmware", &ProbeState::firmwareVersion),
    text("location", &ProbeState::location),
    number("voltage-high", &ProbeState::voltageHigh, kU16),
    number("voltage-low", &ProbeState::voltageLow, kU16),
    number("voltage-alarm", &ProbeState::voltageAlarm, kU8),
    number("frequency-high", &ProbeState::frequencyHigh, kU16),
    number("frequency-low", &ProbeState::frequencyLow, kU16),
    number("frequency-alarm", &ProbeState::frequencyAlarm, kU8),
    number("temperature-high", &ProbeState::temperatureHigh, kS16),
    number("temperature-low", &ProbeState::temperatureLow, kS16),
    number("temperature-alarm", &ProbeState::temperatureAlarm, kU8),
    number("log-voltage-nightly", &ProbeState::logVoltageNightly, kU8),
    number("external-high", &ProbeState::externalHigh, kS16),
    number("external-low", &ProbeState::externalLow, kS16),
    number("external-alarm", &ProbeState::externalAlarm, kU8),
    number("input-polarity", &ProbeState::inputPolarity, kU8),
    number("volt-multiplier", &ProbeState::voltMultiplier, kU32),
    number("volt-adder", &ProbeState::voltAdder, kS16),
    number("high-mains-range", &ProbeState::highMainsRange, kFlag),
    number("temperature-multiplier", &ProbeState::temperatureMultiplier, kU32),
    number("temperature-adder", &ProbeState::temperatureAdder, kS16),
    number("external-multiplier", &ProbeState::externalMultiplier, kU32),
    number("external-adder", &ProbeState::externalAdder, kS16),
    text("email-address1", &ProbeState::emailAddress1),
    text("email-address2", &ProbeState::emailAddress2),
    text("reply-to", &ProbeState::replyToAddress),
    text("email-subject", &ProbeState::emailSubject),
    text("email-body", &ProbeState::emailBody),
    text("smtp-server", &ProbeState::smtpServer),
    address("smtp-address", &ProbeState::smtpAddress),
    number("smtp-port", &ProbeState::smtpPort, kU16),
    number("email-options", &ProbeState::emailOptions, kU16),
    text("email-user", &ProbeState::emailUserName),
    text("email-password", &ProbeState::emailPassword),
    address("ip-address", &ProbeState::ipAddress),
    number("udp-port", &ProbeState::udpPort, kU16),
    number("network-enabled", &ProbeState::networkEnabled, kFlag),
    number("dhcp-enabled", &ProbeState::dhcpEnabled, kFlag),
    address("netmask", &ProbeState::netmask),
    address("gateway", &ProbeState::gateway),
    address("dns-server", &ProbeState::dnsServer),
    number("reading-voltage", &ProbeState::readingVoltage, kU16),
    number("reading-frequency", &ProbeState::readingFrequency, kU16),
    number("reading-temperature", &ProbeState::readingTemperature, kS16),
    number("reading-external", &ProbeState::readingExternal, kU16),
};

// Texts the probe keeps are bounded by the one-byte offset of their transfers.
constexpr size_t kMaxText = 254;

// Removing '\r' as well lets files with CRLF line ends parse. Blanks inside the text stay.
std::string trim(const std::string& s) {
    size_t first = s.find_first_not_of(" \t\r");
    // Text made of blanks only has to return here, because substr would throw when given npos as
    // its start.
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Writes the member only after the value has passed every check, so a false result leaves state as
// it was.
bool assign(const Key& key, const std::string& value, ProbeState& state) {
    switch (key.kind) {
        case Kind::Text:
            // Counts bytes, not characters. Empty text is allowed, so "reply-to =" clears that
            // setting.
            if (value.size() > kMaxText) return false;
            state.*key.text = value;
            return true;
        case Kind::Address: {
            uint32_t a = 0;
            // A result of 0 is taken as a refusal. The address is parsed into a local first, which
            // keeps a half-read one out of state.
            if (parseDottedQuad(value.c_str(), a) == 0) return false;
            state.*key.number = a;
            return true;
        }
        case Kind::Number: {
            char* end = nullptr;
            // Cleared first because strtoll reports overflow through errno and leaves an old value
            // in place on success.
            errno = 0;
            // Base 0 lets the prefix decide: 0x10 is 16, and a leading 0 alone means octal, so 010
            // is 8.
            long long v = std::strtoll(value.c_str(), &end, 0);
            // Empty text needs its own test, since strtoll returns 0 for it with *end at the
            // terminator, which would pass as a valid zero.
            if (value.empty() || *end != '\0' || errno != 0 || v < key.range.low ||
                v > key.range.high)
                return false;
            state.*key.number = v;
            return true;
        }
    }
    // Each kind returns from its own case, so this is reached only for a value outside the
    // enumeration.
    return false;
}

}  // namespace

// Lists the names of kKeys by hand; --help prints it last.
const char* const kStateFileHelp =
    "State file (--state): lines \"name = value\"; # starts a comment line. Numbers\n"
    "are decimal (or 0x hexadecimal), addresses dotted, texts the rest of the line.\n"
    "Names: serial firmware location voltage-high voltage-low voltage-alarm\n"
    "  frequency-high frequency-low frequency-alarm (tenths of a hertz)\n"
    "  temperature-high temperature-low temperature-alarm log-voltage-nightly\n"
    "  external-high external-low external-alarm input-polarity\n"
    "  volt-multiplier volt-adder high-mains-range temperature-multiplier\n"
    "  temperature-adder external-multiplier external-adder\n"
    "  email-address1 email-address2 reply-to email-subject email-body smtp-server\n"
    "  smtp-address smtp-port email-options email-user email-password\n"
    "  ip-address udp-port network-enabled dhcp-enabled netmask gateway dns-server\n"
    "  reading-voltage (tenths of a volt) reading-frequency (tenths of a hertz)\n"
    "  reading-temperature reading-external (65535: no external sensor)\n";

// On failure error holds the path, the line number and the reason, ready to be shown as it is. A
// setting given twice takes the later value.
bool loadStateFile(const std::string& path, ProbeState& state, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string content = trim(line);
        // '#' starts a comment only as the first character after blanks, so "location = Rack #4"
        // keeps its full text.
        if (content.empty() || content[0] == '#') continue;
        // Only the first '=' separates, so a value may contain more: "email-body = a=b" stores
        // "a=b".
        auto equals = content.find('=');
        // Without an '=' the whole line serves as the name, so the message below can quote it.
        std::string name = equals == std::string::npos ? content : trim(content.substr(0, equals));
        const Key* key = nullptr;
        for (const Key& k : kKeys)
            if (name == k.name) key = &k;
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (equals == std::string::npos || key == nullptr) {
            error = where + "unknown setting \"" + name + "\"";
            return false;
        }
        if (!assign(*key, trim(content.substr(equals + 1)), state)) {
            error = where + "bad value for " + name;
            // Only numbers are checked against the range, so only they mention it, for example
            // "bad value for voltage-alarm (from 0 to 255)".
            if (key->kind == Kind::Number)
                error += " (from " + std::to_string(key->range.low) + " to " +
                         std::to_string(key->range.high) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace kerrova::sim
