#pragma once

// The status texts of the update and recover procedure, verbatim: the
// dialog's status field and kerrova-cli update show the same words.
namespace kerrova::update_text {

constexpr const char* Idle = "Idle";
constexpr const char* NoImageSelected = "No image selected";
// Spelt as the probe's program has always shown it.
constexpr const char* InternalError = "Internel error occurred";
constexpr const char* InvalidModel = "Invalid Kerrova model";
constexpr const char* InvalidImage = "Invalid image file";
constexpr const char* RecoverUsbOnly = "Recover on USB connection only";
constexpr const char* Connecting = "Connecting to target";
constexpr const char* UnableToConnect = "Unable to connect to target";
constexpr const char* Erasing = "Erasing flash";
constexpr const char* UnableToErase = "Unable to erase flash";
constexpr const char* Downloading = "Downloading image";
// printf forms around Downloading: before the first block, and after each block.
constexpr const char* DownloadStartFormat = "%s (0%% complete)";
constexpr const char* DownloadFormat = "%s (%d%% complete)";
constexpr const char* Verifying = "Verifying image";
constexpr const char* NotVerified = "Image not properly verified";
constexpr const char* Resetting = "Resetting target";
constexpr const char* RecoverFailed = "Recover failed";
constexpr const char* RecoverComplete = "Recover complete";
constexpr const char* Canceled = "Canceled";

// The warning before a recover (DialogRecovPrompt; kerrova-cli update --recover
// without --yes).
constexpr const char* RecoverWarning =
    "WARNING!  The recover process will remove all configuration and data files.  Are you "
    "sure you want to continue?";

}  // namespace kerrova::update_text
