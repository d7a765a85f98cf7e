#pragma once

// The control numbers of the update dialog (148) and its warning (149). Each
// control's objectName is its number, so tests find it the way the resources named it.
namespace kerrova::ctl {

constexpr int RecoverDialog = 148;
constexpr int RecoverStartStop = 1072;  // "Start" / "Stop", the default button
constexpr int RecoverCancel = 2;
constexpr int RecoverStatus = 1070;    // read-only status text
constexpr int RecoverProgress = 1078;  // progress bar, 0 to 100
constexpr int RecoverBox = 1038;       // "Device recover"
constexpr int RecoverImages = 5192;    // the image drop-down list

constexpr int PromptDialog = 149;
constexpr int PromptText = 1071;
constexpr int PromptOk = 1;
constexpr int PromptCancel = 2;

}  // namespace kerrova::ctl
