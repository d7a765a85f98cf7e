/*
 * Reads a probe's settings into a ConfigureSettings, turns them to and from text, and writes them
 * back. A Reader stores the values and marks what was answered, changeSetting checks a typed text
 * and marks the setting as changed, and writeSettings walks a fixed table of commands and holds
 * back those with a setting that has neither mark. Those marks keep placeholders out of the probe,
 * so a new setting needs a table row, a read and a write step that names it. Both series run under
 * the device lock.
 */
#include "operations/ConfigureSettings.h"

#include <cstdio>
#include <mutex>

#include "devices/ProbeDevice.h"
#include "link/parseDottedQuad.h"
#include "operations/OperationTexts.h"
#include "operations/PendingViewRequest.h"
#include "operations/ValueTexts.h"
#include "operations/WriteSeries.h"
#include "protocol/DeviceIntf.h"
#include "protocol/Opcodes.h"

namespace kerrova {

namespace {

using S = Setting;
using K = SettingKind;

// The enum value is the index into kSettings and into the numbers, texts, read and changed arrays
// alike.
constexpr size_t at(Setting s) {
    return static_cast<size_t>(s);
}

// Rows must stand in the order of the Setting enum, since settingInfo looks them up by number: a
// swapped pair would give one setting the other's key and checks. The columns are key, kind, NET
// model only, and the longest text allowed, which changeSetting uses for Text and Password only. A
// missing row would still compile and leave a blank one at the end.
const SettingInfo kSettings[kSettingCount] = {
    {"serial", K::ReadOnly, false, 0},
    {"version", K::ReadOnly, false, 0},
    {"clock", K::ReadOnly, false, 0},
    {"location", K::Text, false, 32},
    {"voltage.high", K::Volts, false, 0},
    {"voltage.low", K::Volts, false, 0},
    {"voltage.alarm", K::Check, false, 0},
    {"frequency.high", K::Tenths, false, 0},
    {"frequency.low", K::Tenths, false, 0},
    {"frequency.alarm", K::Check, false, 0},
    {"temperature.high", K::Temperature, false, 0},
    {"temperature.low", K::Temperature, false, 0},
    {"temperature.alarm", K::Check, false, 0},
    {"log_voltage_nightly", K::Check, false, 0},
    {"external.high", K::Temperature, true, 0},
    {"external.low", K::Temperature, true, 0},
    {"external.alarm", K::Check, true, 0},
    {"input_normally_closed", K::Check, false, 0},
    {"network.enabled", K::Check, true, 0},
    {"network.dhcp", K::Check, true, 0},
    {"network.address", K::Address, true, 0},
    {"network.netmask", K::Address, true, 0},
    {"network.gateway", K::Address, true, 0},
    {"network.dns", K::Address, true, 0},
    {"network.port", K::Port, true, 0},
    {"email.address1", K::Text, true, 40},
    {"email.address2", K::Text, true, 40},
    {"email.reply_to", K::Text, true, 40},
    {"email.subject", K::Text, true, 20},
    {"email.body", K::Text, true, 80},
    {"email.smtp_server", K::Text, true, 32},
    {"email.smtp_port", K::Port, true, 0},
    {"email.username", K::Text, true, 40},
    {"email.password", K::Password, true, 32},
    {"email.authentication", K::Check, true, 0},
    {"email.include_location", K::Check, true, 0},
    {"email.include_measurements", K::Check, true, 0},
};

// The sheet's values before anything is read: the failure values and page defaults.
ConfigureSettings placeholders(ProbeModel model) {
    // These values are for showing only: none is marked as read, and writeSettings holds back a
    // command that would carry one.
    ConfigureSettings s;
    s.model = model;
    for (Setting n : {S::Serial, S::VoltageHigh, S::VoltageLow, S::FrequencyHigh, S::FrequencyLow,
                      S::TemperatureHigh, S::TemperatureLow, S::ExternalHigh, S::ExternalLow,
                      S::InputNormallyClosed})
        s.numbers[at(n)] = -1;
    s.numbers[at(S::NetworkDhcp)] = 1;
    s.numbers[at(S::NetworkNetmask)] = 0xFFFFFF00;
    s.numbers[at(S::NetworkPort)] = 2300;
    return s;
}

std::string dotted(uint32_t a) {
    // The highest byte comes first: 0xFFFFFF00 gives 255.255.255.0. The longest text has 15
    // characters, so 20 bytes are enough.
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
    return text;
}

// Exactly four numbers 0..255 with points between, nothing more.
bool isDottedQuad(const std::string& text, uint32_t& address) {
    int points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    // Three points mean the text is not empty, so back() may be called. 1.2.3 has two points and
    // fails; 1.2.3. has three but ends in one and fails as well.
    return points == 3 && text.back() != '.' && parseDottedQuad(text.c_str(), address) == 1;
}

// ---- The read series

class Reader {
  public:
    // The version comes from the device object, so it counts as read without a command. The model
    // taken here may still change; run() takes it again after the first reads.
    Reader(ProbeDevice& device, const OperationContext& context)
        : device_(device), p_(device.protocol), context_(context), s_(placeholders(device.model)) {
        s_.texts[at(S::Version)] = device.firmwareVersion;
        s_.read[at(S::Version)] = true;
    }

    // readInfo has to come first, for the model decides which of the later reads are made. The
    // result is moved out, so a Reader serves one run.
    ConfigureSettings run() {
        readInfo();
        // A USB link tells the model only once it is open, at the first exchange.
        s_.model = device_.model;
        const bool net = s_.model == ProbeModel::Net;
        readAlarms(net);
        if (net) {
            readNetwork();
            readEmail();
        }
        return std::move(s_);
    }

  private:
    // Runs one read unless cancelled; marks what it gives as read when it was answered.
    template <typename Command>
    bool step(std::initializer_list<Setting> gives, Command command) {
        // A cancel leaves the marks of this and the later steps unset, so those settings count as
        // unread. Otherwise the settings of one command share its outcome, as one answer gives
        // them all.
        if (context_.cancelled()) {
            s_.cancelled = true;
            return false;
        }
        const bool ok = command() == 0;
        for (Setting g : gives) s_.read[at(g)] = ok;
        return ok;
    }
    int64_t& n(Setting s) { return s_.numbers[at(s)]; }
    std::string& t(Setting s) { return s_.texts[at(s)]; }

    void readInfo() {
        step({S::Serial}, [&] {
            int32_t serial = -1;
            int r = p_.GetSerialNumber(serial);
            n(S::Serial) = serial;
            return r;
        });
        step({S::Location}, [&] {
            // One byte more than the longest string, for the ending zero; a failed read leaves the
            // stored text as it was.
            char text[ProbeProtocol::kMaxStringLength + 1] = {};
            int r = p_.GetLocation(text, sizeof text);
            if (r == 0) t(S::Location) = text;
            return r;
        });
        step({S::Clock}, [&] {
            char text[64] = {};
            int r = p_.GetTime(text, sizeof text);
            if (r == 0) t(S::Clock) = text;
            return r;
        });
    }

    // Reads high, low and enable; the outputs keep the failure values on failure.
    template <typename Get>
    void readLimits(std::initializer_list<Setting> gives, Get get) {
        // gives must hold high, low and enable in this order, because the values are stored by
        // position; swapped entries would put the low limit in the high one's place. The enable
        // flag is stored only when the probe answered.
        step(gives, [&] {
            int32_t high = -1, low = -1, enabled = 0;
            int r = get(high, low, enabled);
            const Setting* g = gives.begin();
            n(g[0]) = high;
            n(g[1]) = low;
            if (r == 0) n(g[2]) = enabled;
            return r;
        });
    }

    void readAlarms(bool net) {
        readLimits(
            {S::VoltageHigh, S::VoltageLow, S::VoltageAlarm},
            [&](int32_t& h, int32_t& l, int32_t& e) { return p_.GetVoltageLimits(h, l, e); });
        readLimits(
            {S::FrequencyHigh, S::FrequencyLow, S::FrequencyAlarm},
            [&](int32_t& h, int32_t& l, int32_t& e) { return p_.GetFrequencyLimits(h, l, e); });
        step({S::TemperatureHigh, S::TemperatureLow, S::TemperatureAlarm, S::LogVoltageNightly},
             [&] {
                 int32_t high = -1, low = -1, enabled = 0, nightly = 0;
                 int r = p_.GetTemperatureLimits(high, low, enabled, nightly);
                 n(S::TemperatureHigh) = high;
                 n(S::TemperatureLow) = low;
                 if (r == 0) {
                     n(S::TemperatureAlarm) = enabled;
                     n(S::LogVoltageNightly) = nightly;
                 }
                 return r;
             });
        if (net)
            readLimits({S::ExternalHigh, S::ExternalLow, S::ExternalAlarm},
                       [&](int32_t& h, int32_t& l, int32_t& e) {
                           return p_.GetExternalTemperatureLimits(h, l, e);
                       });
        step({S::InputNormallyClosed}, [&] {
            int32_t polarity = -1;
            int r = p_.GetDigitalInputPolarity(polarity);
            n(S::InputNormallyClosed) = polarity;
            return r;
        });
    }

    // Each of the three only when the one before it was answered.
    void readNetwork() {
        const bool settings =
            step({S::NetworkEnabled, S::NetworkDhcp, S::NetworkAddress, S::NetworkPort}, [&] {
                NetworkSettings ns;
                int r = p_.GetNetworkSettings(ns);
                if (r == 0) {
                    n(S::NetworkAddress) = ns.address;
                    n(S::NetworkPort) = ns.port;
                    n(S::NetworkEnabled) = ns.networkEnabled;
                    n(S::NetworkDhcp) = ns.dhcpEnabled;
                }
                return r;
            });
        const bool mask = settings && step({S::NetworkNetmask, S::NetworkGateway}, [&] {
                              uint32_t netmask = 0, gateway = 0;
                              int r = p_.GetNetmaskGateway(netmask, gateway);
                              if (r == 0) {
                                  n(S::NetworkNetmask) = netmask;
                                  n(S::NetworkGateway) = gateway;
                              }
                              return r;
                          });
        if (mask)
            step({S::NetworkDns}, [&] {
                uint32_t dns = 0;
                int r = p_.GetDnsServer(dns);
                if (r == 0) n(S::NetworkDns) = dns;
                return r;
            });
    }

    // The member pointer picks the getter, so one body serves the eight e-mail texts. The text is
    // taken over only when the read was answered, and the return value tells the chain in
    // readEmail whether to go on.
    bool readText(Setting setting, int (ProbeProtocol::*get)(std::string&)) {
        return step({setting}, [&] {
            std::string text;
            int result = (p_.*get)(text);
            if (result == 0) t(setting) = std::move(text);
            return result;
        });
    }

    // Strictly in order, stopping at the first read that fails.
    void readEmail() {
        using P = ProbeProtocol;
        // && runs the reads from left to right. If the body cannot be read, for example, the
        // server, port, user name, password and options are not asked for and stay unread.
        const bool texts = readText(S::EmailAddress1, &P::GetEmailAddress1) &&
                           readText(S::EmailAddress2, &P::GetEmailAddress2) &&
                           readText(S::EmailReplyTo, &P::GetReplyToAddress) &&
                           readText(S::EmailSubject, &P::GetEmailSubject) &&
                           readText(S::EmailBody, &P::GetEmailBody) &&
                           readText(S::EmailSmtpServer, &P::GetSmtpServer) &&
                           step({S::EmailSmtpPort},
                                [&] {
                                    int32_t port = 0;
                                    int r = p_.GetSmtpPort(port);
                                    if (r == 0) n(S::EmailSmtpPort) = port;
                                    return r;
                                }) &&
                           readText(S::EmailUsername, &P::GetEmailUserName) &&
                           readText(S::EmailPassword, &P::GetEmailPassword);
        if (!texts) return;
        step({S::EmailAuthentication, S::EmailIncludeLocation, S::EmailIncludeMeasurements}, [&] {
            int32_t options = 0;
            int r = p_.GetEmailOptions(options);
            if (r == 0) {
                // One options word holds three check boxes; each bit becomes 0 or 1, and the
                // SetEmailOptions step puts them together again.
                n(S::EmailIncludeLocation) = (options & email::kIncludeLocation) ? 1 : 0;
                n(S::EmailIncludeMeasurements) = (options & email::kIncludeMeasurements) ? 1 : 0;
                n(S::EmailAuthentication) = (options & email::kAuthentication) ? 1 : 0;
            }
            return r;
        });
    }

    ProbeDevice& device_;
    ProbeProtocol& p_;
    const OperationContext& context_;
    ConfigureSettings s_;
};

// ---- The write series

using Send = int (*)(ProbeProtocol&, const ConfigureSettings&);

// One command of the write series. Each step has either send or setText: writeSettings uses
// setText when it is not null and calls send otherwise.
struct WriteStep {
    uint8_t opcode;
    bool netOnly;
    // The settings whose values go into the command. writeSettings tests only these, so a setting
    // that send uses but this list omits could be written as a placeholder. With an empty list the
    // command is never held back for an unknown value.
    std::vector<Setting> carries;
    Send send;
    // Instead of send: writes the text of the one setting carried.
    int (ProbeProtocol::*setText)(const std::string&) = nullptr;
};

WriteStep textStep(uint8_t opcode, Setting setting, int (ProbeProtocol::*set)(const std::string&)) {
    return {opcode, true, {setting}, nullptr, set};
}

int32_t num32(const ConfigureSettings& s, Setting setting) {
    return static_cast<int32_t>(s.number(setting));
}
bool flag(const ConfigureSettings& s, Setting setting) {
    return s.number(setting) != 0;
}

const std::vector<WriteStep>& writeSteps() {
    using P = ProbeProtocol;
    using C = const ConfigureSettings;
    // The order here is the order of sending: the settings first, then CommitSettings, then
    // ResetProbe, so a step for a new setting belongs before the commit. The list is built on the
    // first call and shared after that.
    static const std::vector<WriteStep> steps = {
        {opcode::SetLocation,
         false,
         {S::Location},
         [](P& p, C& s) { return p.SetLocation(s.text(S::Location)); }},
        {opcode::SetVoltageLimits,
         false,
         {S::VoltageHigh, S::VoltageLow, S::VoltageAlarm},
         [](P& p, C& s) {
             // The three values travel in one command, so changing the high limit alone also sends
             // the low limit and the alarm flag as they were read.
             return p.SetVoltageLimits(num32(s, S::VoltageHigh), num32(s, S::VoltageLow),
                                       flag(s, S::VoltageAlarm));
         }},
        {opcode::SetFrequencyLimits,
         false,
         {S::FrequencyHigh, S::FrequencyLow, S::FrequencyAlarm},
         [](P& p, C& s) {
             return p.SetFrequencyLimits(num32(s, S::FrequencyHigh), num32(s, S::FrequencyLow),
                                         flag(s, S::FrequencyAlarm));
         }},
        {opcode::SetTemperatureLimits,
         false,
         {S::TemperatureHigh, S::TemperatureLow, S::TemperatureAlarm, S::LogVoltageNightly},
         [](P& p, C& s) {
             return p.SetTemperatureLimits(
                 num32(s, S::TemperatureHigh), num32(s, S::TemperatureLow),
                 flag(s, S::TemperatureAlarm), flag(s, S::LogVoltageNightly));
         }},
        {opcode::SetDigitalInputPolarity,
         false,
         {S::InputNormallyClosed},
         [](P& p, C& s) {
             return p.SetDigitalInputPolarity(
                 static_cast<uint8_t>(s.number(S::InputNormallyClosed)));
         }},
        {opcode::SetExternalTemperatureLimits,
         true,
         {S::ExternalHigh, S::ExternalLow, S::ExternalAlarm},
         [](P& p, C& s) {
             return p.SetExternalTemperatureLimits(
                 num32(s, S::ExternalHigh), num32(s, S::ExternalLow), flag(s, S::ExternalAlarm));
         }},
        {opcode::SetTime, false, {}, [](P& p, C&) { return p.SetTime(); }},
        {opcode::SetNetworkSettings,
         true,
         {S::NetworkEnabled, S::NetworkDhcp, S::NetworkAddress, S::NetworkPort},
         [](P& p, C& s) {
             NetworkSettings ns;
             ns.address = static_cast<uint32_t>(s.number(S::NetworkAddress));
             ns.port = static_cast<uint16_t>(s.number(S::NetworkPort) & 0xFFFF);
             ns.networkEnabled = flag(s, S::NetworkEnabled) ? 1 : 0;
             ns.dhcpEnabled = flag(s, S::NetworkDhcp) ? 1 : 0;
             return p.SetNetworkSettings(ns);
         }},
        {opcode::SetNetmaskGateway,
         true,
         {S::NetworkNetmask, S::NetworkGateway},
         [](P& p, C& s) {
             return p.SetNetmaskGateway(static_cast<uint32_t>(s.number(S::NetworkNetmask)),
                                        static_cast<uint32_t>(s.number(S::NetworkGateway)));
         }},
        {opcode::SetDnsServer,
         true,
         {S::NetworkDns},
         [](P& p, C& s) { return p.SetDnsServer(static_cast<uint32_t>(s.number(S::NetworkDns))); }},
        textStep(opcode::SetEmailAddress1, S::EmailAddress1, &P::SetEmailAddress1),
        textStep(opcode::SetEmailAddress2, S::EmailAddress2, &P::SetEmailAddress2),
        textStep(opcode::SetReplyToAddress, S::EmailReplyTo, &P::SetReplyToAddress),
        textStep(opcode::SetEmailSubject, S::EmailSubject, &P::SetEmailSubject),
        textStep(opcode::SetEmailBody, S::EmailBody, &P::SetEmailBody),
        textStep(opcode::SetSmtpServer, S::EmailSmtpServer, &P::SetSmtpServer),
        // The server's address goes with its text: 0 for a host name.
        {opcode::SetSmtpServerAddress,
         true,
         {S::EmailSmtpServer},
         [](P& p, C& s) {
             // This second command carries the same setting as the text step before it, so an
             // unread server text holds back both the name and the address.
             uint32_t address = 0;
             parseDottedQuad(s.text(S::EmailSmtpServer).c_str(), address);
             return p.SetSmtpServerAddress(address);
         }},
        {opcode::SetSmtpPort,
         true,
         {S::EmailSmtpPort},
         [](P& p, C& s) {
             return p.SetSmtpPort(static_cast<uint16_t>(s.number(S::EmailSmtpPort) & 0xFFFF));
         }},
        textStep(opcode::SetEmailUserName, S::EmailUsername, &P::SetEmailUserName),
        textStep(opcode::SetEmailPassword, S::EmailPassword, &P::SetEmailPassword),
        {opcode::SetEmailOptions,
         true,
         {S::EmailAuthentication, S::EmailIncludeLocation, S::EmailIncludeMeasurements},
         [](P& p, C& s) {
             // The three boxes share one word, so all three must be known before it is written.
             // With location and authentication checked, their two bits are joined and the third
             // stays 0.
             uint16_t options = 0;
             if (s.checked(S::EmailIncludeLocation)) options |= email::kIncludeLocation;
             if (s.checked(S::EmailIncludeMeasurements)) options |= email::kIncludeMeasurements;
             if (s.checked(S::EmailAuthentication)) options |= email::kAuthentication;
             return p.SetEmailOptions(options);
         }},
        {opcode::CommitSettings, false, {}, [](P& p, C&) { return p.CommitSettings(); }},
        {opcode::ResetProbe, false, {}, [](P& p, C&) { return p.ResetProbe(); }},
    };
    return steps;
}

}  // namespace

const SettingInfo& settingInfo(Setting setting) {
    return kSettings[at(setting)];
}

std::optional<Setting> settingByKey(const std::string& key) {
    for (size_t i = 0; i < kSettingCount; ++i)
        if (key == kSettings[i].key) return static_cast<Setting>(i);
    return std::nullopt;
}

bool ConfigureSettings::applies(Setting s) const {
    return model == ProbeModel::Net || !settingInfo(s).netOnly;
}

// A typed value counts as known even if the probe never answered for it, so the user can fill in
// what could not be read.
bool ConfigureSettings::known(Setting s) const {
    return read[at(s)] || changed[at(s)];
}

// Looks at the read mark only, so a setting that failed to read stays in the list after the user
// has typed a value. Settings the model lacks are left out rather than called unread.
std::vector<Setting> ConfigureSettings::unread() const {
    std::vector<Setting> out;
    for (size_t i = 0; i < kSettingCount; ++i)
        if (applies(static_cast<Setting>(i)) && !read[i]) out.push_back(static_cast<Setting>(i));
    return out;
}

ConfigureSettings readSettings(ProbeDevice& device, const OperationContext& context) {
    std::lock_guard guard(device.lock);
    return Reader(device, context).run();
}

// Placeholders are turned into text like real values, so an unread voltage limit comes out as -1;
// a caller that needs the difference asks known().
std::string settingText(const ConfigureSettings& s, Setting setting, bool celsius) {
    const int64_t value = s.number(setting);
    switch (settingInfo(setting).kind) {
        case K::ReadOnly:
            return setting == S::Serial ? serialNumberText(static_cast<int32_t>(value))
                                        : s.text(setting);
        case K::Text:
        case K::Password:
            return s.text(setting);
        case K::Volts:
            return std::to_string(static_cast<int32_t>(value));
        case K::Tenths:
            return tenthsText(static_cast<int32_t>(value));
        case K::Temperature:
            if (!s.applies(setting)) return optext::NotAvailable;
            return modelIntf(s.model)->temperatureText(static_cast<int32_t>(value), celsius);
        case K::Check:
            return s.checked(setting) ? "1" : "0";
        case K::Address:
            return dotted(static_cast<uint32_t>(value));
        case K::Port:
            // The e-mail page shows an unread port empty.
            if (setting == S::EmailSmtpPort && !s.known(setting)) return "";
            // An unread network port comes here and shows its placeholder, 2300.
            return std::to_string(value);
    }
    return "";
}

// A refused text leaves s as it was and puts the setting's key and the reason in error. An
// accepted one is stored and marked as changed, even when it equals the old value, and that mark
// makes it count as known for writeSettings.
bool changeSetting(ConfigureSettings& s, Setting setting, const std::string& text, bool celsius,
                   std::string& error) {
    const SettingInfo& info = settingInfo(setting);
    auto fail = [&](const std::string& why) {
        error = std::string(info.key) + ": " + why;
        return false;
    };
    if (!s.applies(setting)) return fail("the original model has no such setting");
    int64_t number = 0;
    switch (info.kind) {
        case K::ReadOnly:
            return fail("cannot be changed");
        case K::Text:
        case K::Password:
            if (text.size() > info.limit)
                return fail("no more than " + std::to_string(info.limit) + " characters");
            // Texts are stored as given and return from here, since the code after the switch
            // stores a number.
            s.texts[at(setting)] = text;
            s.changed[at(setting)] = true;
            return true;
        case K::Volts:
            if (!isIntegerText(text)) return fail("not a whole number: " + text);
            number = leadingInteger(text);
            // The value must fit an unsigned 16-bit number; -1, the failure value, is refused.
            if (number < 0 || number > 65535) return fail("out of range: " + text);
            break;
        case K::Tenths:
            if (!isDecimalText(text)) return fail("not a decimal number: " + text);
            number = tenthsFromText(text);
            // The bounds are in tenths: 61.2 becomes 612, and 6553.5 is the highest value taken.
            if (number < 0 || number > 65535) return fail("out of range: " + text);
            break;
        case K::Temperature:
            if (!isTemperatureText(text))
                return fail("not a temperature such as 25C or 77F: " + text);
            number = temperatureFromText(text, celsius);
            if (number < -32768 || number > 32767) return fail("out of range: " + text);
            break;
        case K::Check:
            if (text != "0" && text != "1") return fail("must be 0 or 1: " + text);
            number = text == "1" ? 1 : 0;
            break;
        case K::Address: {
            uint32_t address = 0;
            if (!isDottedQuad(text, address)) return fail("not a dotted address: " + text);
            number = address;
            break;
        }
        case K::Port:
            if (!isIntegerText(text) || text[0] == '-' || text[0] == '+')
                return fail("not a port number: " + text);
            number = leadingInteger(text);
            // A sign was refused above, so only the upper end is tested: 65535 passes, 65536 does
            // not.
            if (number > 65535) return fail("out of range: " + text);
            break;
    }
    s.numbers[at(setting)] = number;
    s.changed[at(setting)] = true;
    return true;
}

namespace {

// The first setting a command carries that holds neither the probe's value nor the user's.
Setting unknownOf(const ConfigureSettings& s, const WriteStep& step) {
    // writeSettings calls this only when a carried setting is unknown. The last line covers the
    // case that all are known and needs a list that is not empty.
    for (Setting carried : step.carries)
        if (!s.known(carried)) return carried;
    return step.carries.front();
}

}  // namespace

// Sends the table's steps in order under one lock. A step is passed over when the model lacks it,
// when setting the clock was not asked for, or when one of its settings is unknown. A failed
// command is noted and the rest still go out, the commit and the reset among them.
WriteReport writeSettings(ProbeDevice& device, const ConfigureSettings& s,
                          const OperationContext& context) {
    std::lock_guard guard(device.lock);
    WriteReport report;
    WriteSeries series(context);
    // Marked by setting and listed at the end, so the mail server, carried by two commands,
    // appears once.
    std::array<bool, kSettingCount> leftAlone{};
    for (const WriteStep& step : writeSteps()) {
        if (step.netOnly && s.model != ProbeModel::Net) continue;
        if (step.opcode == opcode::SetTime && !s.setTime) continue;
        bool placeholder = false;
        for (Setting carried : step.carries) placeholder = placeholder || !s.known(carried);
        if (placeholder) {
            // Writing the failure value or page default would replace the probe's real
            // setting; the probe keeps it instead, and what the user typed for the
            // same command is not written either.
            for (Setting carried : step.carries) leftAlone[at(carried)] = true;
            // If the user typed voltage.high while voltage.low was never read, both go into
            // leftAlone, and notWritten gets the pair voltage.high and voltage.low: the setting
            // not written and the one that held it back.
            for (Setting carried : step.carries)
                if (s.changed[at(carried)])
                    report.notWritten.push_back({carried, unknownOf(s, step)});
            continue;
        }
        // Tested right before the write, so a stop leaves this step and all later ones unsent;
        // commands already sent are not taken back.
        if (series.stopped()) {
            report.cancelled = true;
            report.forced = series.cutWhileWriting();
            break;
        }
        series.beginWrite();
        const int result = step.setText != nullptr
                               ? (device.protocol.*step.setText)(s.text(step.carries[0]))
                               : step.send(device.protocol, s);
        if (result != 0) report.failed.push_back(step.opcode);
    }
    for (size_t i = 0; i < kSettingCount; ++i)
        if (leftAlone[i]) report.leftAlone.push_back(static_cast<Setting>(i));
    // Set in each outcome, a cancelled series included.
    report.viewRequest = request::ReloadLog;
    return report;
}

}  // namespace kerrova
