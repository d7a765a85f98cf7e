#pragma once

// The dialog and control numbers of the Probe menu's dialogs. Each control's
// objectName is its number, so tests find it the way the resources named it; the
// numbers repeat between dialogs, hence one namespace per dialog.
namespace kerrova::ctl {

namespace clear {
constexpr int Dialog = 136;
constexpr int HoldButton = 1009;  // clear, log again after the next power-on (default)
constexpr int NowButton = 1010;   // clear, log again at once
constexpr int Cancel = 2;
constexpr int ContinueNotice = 138;
constexpr int RestartNotice = 139;
}  // namespace clear

namespace current {
constexpr int Dialog = 134;
constexpr int Volts = 1000;
constexpr int Frequency = 1001;
constexpr int Temperature = 1002;
constexpr int External = 1003;
}  // namespace current

namespace maxmin {
constexpr int Dialog = 141;
constexpr int First = 1032;  // six fields: voltage max .. temperature min
constexpr int Reset = 1038;
}  // namespace maxmin

namespace calibrate {
constexpr int Dialog = 140;
constexpr int ClearLog = 1021;
constexpr int SetSerial = 1018;
constexpr int Serial = 1019;
constexpr int SetTime = 1020;
constexpr int SetAdder = 1029;
constexpr int Adder = 1030;
constexpr int PresentVolts = 1022;
constexpr int TargetVolts = 1023;
constexpr int PresentTemperature = 1026;
constexpr int TargetTemperature = 1027;
constexpr int PresentExternal = 1028;
constexpr int TargetExternal = 1031;
}  // namespace calibrate

namespace connect {
constexpr int Dialog = 142;
constexpr int Usb = 1053;
constexpr int Address = 1051;
constexpr int Port = 1052;
}  // namespace connect

namespace configure {
constexpr int InfoPage = 144;
constexpr int IpPage = 145;
constexpr int AlarmPage = 146;
constexpr int EmailPage = 147;
constexpr int PasswordMismatch = 152;
}  // namespace configure

}  // namespace kerrova::ctl
