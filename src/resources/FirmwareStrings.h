#pragma once

// The window texts of the firmware update; the status texts are the
// core's (firmware/UpdateTexts.h), shared with kerrova-cli update.
namespace kerrova::text {

// DialogRecover, dialog 148
constexpr const char* UpdateCaption = "Kerrova Update";
constexpr const char* SelectImageLabel = "Select Image:";
constexpr const char* StatusLabel = "Status:";
constexpr const char* DeviceRecover = "Device recover";
constexpr const char* StartButton = "Start";
constexpr const char* StopButton = "Stop";
constexpr const char* CancelButton = "Cancel";

// DialogRecovPrompt, dialog 149 (its text is update_text::RecoverWarning)
constexpr const char* WarningCaption = "Warning";
constexpr const char* OkButton = "OK";

// kerrova --update
constexpr const char* UpdateOption =
    "Open the firmware update dialog once the window is up, for the --follow device or "
    "else the first NET probe of the list.";
constexpr const char* NoProbeToUpdate =
    "kerrova: --update: no NET probe selected; the update dialog is not opened.\n";

}  // namespace kerrova::text
