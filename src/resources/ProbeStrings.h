#pragma once

// The texts of the Probe menu's dialogs that only the window shows; the texts the
// command line shares are the operations' own (operations/OperationTexts.h).
namespace kerrova::text {

constexpr const char* PlainCaption = "Dialog";
constexpr const char* OkButton = "OK";
constexpr const char* CancelButton = "Cancel";

// The progress window of a series of exchanges with the probe.
constexpr const char* ReadingProbe = "Reading the probe...";
constexpr const char* WritingProbe = "Writing to the probe...";
// Said under WritingProbe when the window was closed during the writing.
constexpr const char* ClosingAfterWriting = "The window closes once the writing has ended.";
constexpr const char* CalibratingProbe = "Calibrating the probe...";

// Configure sheet: tab captions
constexpr const char* InfoTab = "Info";
constexpr const char* AlarmTab = "Alarm";
constexpr const char* IpTab = "IP Config";
constexpr const char* EmailTab = "Email";

// Info page
constexpr const char* SerialLabel = "Kerrova S/N:";
constexpr const char* VersionLabel = "Software Version:";
constexpr const char* ClockLabel = "Date and Time:";
constexpr const char* LocationLabel = "Location:";
constexpr const char* SetCurrentTime = "Set current time";

// Alarm page
constexpr const char* VoltsHeading = "Volts";
constexpr const char* FrequencyHeading = "Frequency";
constexpr const char* TemperatureHeading = "Temperature";
constexpr const char* InternalHeading = "Internal";
constexpr const char* ExternalHeading = "External";
constexpr const char* HighLowHeading = "High             Low";
constexpr const char* EnableBox = "Enable";
constexpr const char* LogVoltageNightly = "Log voltage nightly";
constexpr const char* InputNormallyClosed = "Input Normally Closed (default is Normally Open)";

// IP Config page
constexpr const char* EnableNetwork = "Enable Network";
constexpr const char* EnableDhcp = "Enable DHCP";
constexpr const char* SubnetMaskLabel = "Subnet mask:";
constexpr const char* GatewayLabel = "Gateway:";
constexpr const char* DnsServerLabel = "DNS Server:";

// Email page
constexpr const char* EmailAddress1Label = "E-mail address 1:";
constexpr const char* EmailAddress2Label = "E-mail address 2:";
constexpr const char* SmtpServerLabel = "SMTP Server:";
constexpr const char* SmtpPortLabel = "SMTP Port:";
constexpr const char* AuthenticationBox = "Server requires authentication";
constexpr const char* UsernameLabel = "Username:";
constexpr const char* PasswordLabel = "Password:";
constexpr const char* PasswordVerifyLabel = "Password verify:";
constexpr const char* ReplyToLabel = "Reply-to address:";
constexpr const char* SubjectLabel = "Subject line:";
constexpr const char* IncludeLocationBox = "Include location";
constexpr const char* IncludeMeasurementsBox = "Include measurements";
constexpr const char* BodyLabel = "Body:";

// Input checks of the sheet
constexpr const char* TooManyCharacters = "Please enter no more than %1 characters.";
constexpr const char* PortTooLarge = "Please enter a port number no greater than 65535.";
constexpr const char* WholeNumber = "Please enter a whole number.";
constexpr const char* DecimalNumber = "Please enter a number such as 60.0.";
constexpr const char* TemperatureForm = "Please enter a temperature such as 25C or 77F.";
// After the write series, when settings whose read failed were not written.
constexpr const char* LeftAloneIntro =
    "These settings could not be read from the probe and were left as the probe holds them:";

// After the write series, for values the user typed that could not be written.
constexpr const char* NotWrittenIntro = "These values you entered were not written to the probe:";
constexpr const char* NotWrittenLine = "%1 (not written: %2 could not be read from the probe)";
constexpr const char* NotNegative = "Please enter a value that is not negative.";

// Calibration, when the series had to leave writes out.
constexpr const char* CalibrationLeftOutIntro = "The calibration left out:";

}  // namespace kerrova::text
