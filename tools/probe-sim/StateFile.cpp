#include "StateFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "link/parseDottedQuad.h"

namespace kerrova::sim {

namespace {

enum class Kind { Number, Address, Text };

struct Key {
    const char* name;
    Kind kind;
    int64_t ProbeState::*number;
    std::string ProbeState::*text;
};

constexpr Key number(const char* name, int64_t ProbeState::*member) {
    return {name, Kind::Number, member, nullptr};
}
constexpr Key address(const char* name, int64_t ProbeState::*member) {
    return {name, Kind::Address, member, nullptr};
}
constexpr Key text(const char* name, std::string ProbeState::*member) {
    return {name, Kind::Text, nullptr, member};
}

const Key kKeys[] = {
    number("serial", &ProbeState::serialNumber),
    text("firmware", &ProbeState::firmwareVersion),
    text("location", &ProbeState::location),
    number("voltage-high", &ProbeState::voltageHigh),
    number("voltage-low", &ProbeState::voltageLow),
    number("voltage-alarm", &ProbeState::voltageAlarm),
    number("frequency-high", &ProbeState::frequencyHigh),
    number("frequency-low", &ProbeState::frequencyLow),
    number("frequency-alarm", &ProbeState::frequencyAlarm),
    number("temperature-high", &ProbeState::temperatureHigh),
    number("temperature-low", &ProbeState::temperatureLow),
    number("temperature-alarm", &ProbeState::temperatureAlarm),
    number("log-voltage-nightly", &ProbeState::logVoltageNightly),
    number("external-high", &ProbeState::externalHigh),
    number("external-low", &ProbeState::externalLow),
    number("external-alarm", &ProbeState::externalAlarm),
    number("input-polarity", &ProbeState::inputPolarity),
    number("volt-multiplier", &ProbeState::voltMultiplier),
    number("volt-adder", &ProbeState::voltAdder),
    number("high-mains-range", &ProbeState::highMainsRange),
    number("temperature-multiplier", &ProbeState::temperatureMultiplier),
    number("temperature-adder", &ProbeState::temperatureAdder),
    number("external-multiplier", &ProbeState::externalMultiplier),
    number("external-adder", &ProbeState::externalAdder),
    text("email-address1", &ProbeState::emailAddress1),
    text("email-address2", &ProbeState::emailAddress2),
    text("reply-to", &ProbeState::replyToAddress),
    text("email-subject", &ProbeState::emailSubject),
    text("email-body", &ProbeState::emailBody),
    text("smtp-server", &ProbeState::smtpServer),
    address("smtp-address", &ProbeState::smtpAddress),
    number("smtp-port", &ProbeState::smtpPort),
    number("email-options", &ProbeState::emailOptions),
    text("email-user", &ProbeState::emailUserName),
    text("email-password", &ProbeState::emailPassword),
    address("ip-address", &ProbeState::ipAddress),
    number("udp-port", &ProbeState::udpPort),
    number("network-enabled", &ProbeState::networkEnabled),
    number("dhcp-enabled", &ProbeState::dhcpEnabled),
    address("netmask", &ProbeState::netmask),
    address("gateway", &ProbeState::gateway),
    address("dns-server", &ProbeState::dnsServer),
    number("reading-voltage", &ProbeState::readingVoltage),
    number("reading-frequency", &ProbeState::readingFrequency),
    number("reading-temperature", &ProbeState::readingTemperature),
    number("reading-external", &ProbeState::readingExternal),
};

// Texts the probe keeps are bounded by the one-byte offset of their transfers.
constexpr size_t kMaxText = 254;

std::string trim(const std::string& s) {
    size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool assign(const Key& key, const std::string& value, ProbeState& state) {
    switch (key.kind) {
        case Kind::Text:
            if (value.size() > kMaxText) return false;
            state.*key.text = value;
            return true;
        case Kind::Address: {
            uint32_t a = 0;
            if (parseDottedQuad(value.c_str(), a) == 0) return false;
            state.*key.number = a;
            return true;
        }
        case Kind::Number: {
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0' || errno != 0 || v < -2147483648LL ||
                v > 4294967295LL)
                return false;
            state.*key.number = v;
            return true;
        }
    }
    return false;
}

}  // namespace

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

bool loadStateFile(const std::string& path, ProbeState& state, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string content = trim(line);
        if (content.empty() || content[0] == '#') continue;
        auto equals = content.find('=');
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
            return false;
        }
    }
    return true;
}

}  // namespace kerrova::sim
