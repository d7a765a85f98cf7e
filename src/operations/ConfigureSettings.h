#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/ProbeModel.h"
#include "operations/OperationContext.h"

namespace kerrova {

class ProbeDevice;

// Every setting the Configure sheet shows, in the order the command line prints them.
enum class Setting : int {
    Serial,
    Version,
    Clock,
    Location,
    VoltageHigh,
    VoltageLow,
    VoltageAlarm,
    FrequencyHigh,
    FrequencyLow,
    FrequencyAlarm,
    TemperatureHigh,
    TemperatureLow,
    TemperatureAlarm,
    LogVoltageNightly,
    ExternalHigh,
    ExternalLow,
    ExternalAlarm,
    InputNormallyClosed,
    NetworkEnabled,
    NetworkDhcp,
    NetworkAddress,
    NetworkNetmask,
    NetworkGateway,
    NetworkDns,
    NetworkPort,
    EmailAddress1,
    EmailAddress2,
    EmailReplyTo,
    EmailSubject,
    EmailBody,
    EmailSmtpServer,
    EmailSmtpPort,
    EmailUsername,
    EmailPassword,
    EmailAuthentication,
    EmailIncludeLocation,
    EmailIncludeMeasurements,
};
constexpr size_t kSettingCount = static_cast<size_t>(Setting::EmailIncludeMeasurements) + 1;

// How a setting's value is held and shown.
enum class SettingKind {
    ReadOnly,     // serial number, version, clock: shown, never written
    Text,         // a text, at most `limit` characters
    Password,     // a text that is never shown outside its masked fields
    Volts,        // whole volts, "%d"
    Tenths,       // tenths of a hertz, shown "%3.1f"
    Temperature,  // degrees Fahrenheit, shown by the model's formatTemperature
    Check,        // a check box: checked only for a probe value of exactly 1
    Address,      // IPv4 address, first dotted number in the top byte
    Port,         // a decimal port number
};

struct SettingInfo {
    const char* key;  // the command line's name
    SettingKind kind;
    bool netOnly;  // only the NET model has it
    size_t limit;  // characters a text may hold (0: no text limit)
};

const SettingInfo& settingInfo(Setting setting);
std::optional<Setting> settingByKey(const std::string& key);

// The values of the sheet: what the read series found (or the failure value or page
// default where a read failed or was skipped), and what the user changed. Numbers are
// the probe's own (tenths of a hertz, degrees Fahrenheit, addresses, check values as
// read), so that a value nobody changed goes back exactly as it came.
struct ConfigureSettings {
    ProbeModel model = ProbeModel::Net;
    std::array<int64_t, kSettingCount> numbers{};
    std::array<std::string, kSettingCount> texts{};
    // The probe answered the read that gives this setting.
    std::array<bool, kSettingCount> read{};
    // The user gave this setting a new value.
    std::array<bool, kSettingCount> changed{};
    // "Set current time": SetTime goes with the write series.
    bool setTime = false;
    // The read series was cut short by a cancel.
    bool cancelled = false;

    // The model has this setting.
    bool applies(Setting s) const;
    // Holds the probe's value or the user's: the read succeeded, or it was changed.
    bool known(Setting s) const;
    int64_t number(Setting s) const { return numbers[static_cast<size_t>(s)]; }
    const std::string& text(Setting s) const { return texts[static_cast<size_t>(s)]; }
    // The check-box rule: checked only for exactly 1.
    bool checked(Setting s) const { return number(s) == 1; }
    // The settings of this model whose read failed or was skipped.
    std::vector<Setting> unread() const;
};

// The read series on the device's probe (locked while it runs). The device's
// firmware version gives the version; the clock comes as the time text.
ConfigureSettings readSettings(ProbeDevice& device, const OperationContext& context = {});

// The text the sheet shows for a setting: "%08d", "%d", "%3.1f", the temperature in
// the chosen unit, a dotted address, "1" or "0" for checks. The password gives its
// text for the masked fields; no caller may print it.
std::string settingText(const ConfigureSettings& settings, Setting setting, bool celsius);

// Gives a setting the value of a typed text. The sheet calls it only for a control
// whose text differs from settingText, so that a value nobody touched is never made
// again from its text (a temperature shown in Celsius would move by a degree).
// Temperatures go by the temperature-text rule, frequencies times 10 truncated,
// checks are "0" or "1", addresses dotted. False, with the reason in error, for a
// read-only setting, one the model lacks, or a text that is not wholly a value of
// its kind or too long; the setting is then unchanged.
bool changeSetting(ConfigureSettings& settings, Setting setting, const std::string& text,
                   bool celsius, std::string& error);

struct WriteReport {
    // Settings left as the probe holds them: a command of the series carried one whose
    // read failed or was skipped and that nobody changed, so the command was left out
    // (every setting it carries is listed, in settings order).
    std::vector<Setting> leftAlone;
    // Settings the user changed that were not written, each with the setting whose
    // value was missing for the command that carries it.
    struct NotWritten {
        Setting setting;
        Setting missing;
    };
    std::vector<NotWritten> notWritten;
    // Opcodes of the commands sent that were not answered.
    std::vector<uint8_t> failed;
    // Stopped before the series ended: by a cancel before anything was written, or
    // by a forced end after the writes had begun (then `forced` is set as well, and
    // the probe may be half-written).
    bool cancelled = false;
    bool forced = false;
    // What the view does next (request::ReloadLog).
    int32_t viewRequest = 0;
};

// The write series with the values held (the device is locked while it runs). A
// failed write does not stop it; CommitSettings and ResetProbe end it whatever was
// left out. A cancel stops it only before its first write.
WriteReport writeSettings(ProbeDevice& device, const ConfigureSettings& settings,
                          const OperationContext& context = {});

}  // namespace kerrova
