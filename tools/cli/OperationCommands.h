#pragma once

#include <string>
#include <vector>

namespace kerrova::cli {

// The probe operations from the command line: the same procedures, and so the same
// frames, as the window's dialogs.
int runCurrent(const std::vector<std::string>& args, bool celsius);
int runMaxMin(const std::vector<std::string>& args, bool celsius);
int runClear(const std::vector<std::string>& args, bool celsius);
int runSettings(const std::vector<std::string>& args, bool celsius);
int runConfigure(const std::vector<std::string>& args, bool celsius);
int runCalibrate(const std::vector<std::string>& args, bool celsius);

extern const char* const kCurrentHelp;
extern const char* const kMaxMinHelp;
extern const char* const kClearHelp;
extern const char* const kSettingsHelp;
extern const char* const kConfigureHelp;
extern const char* const kCalibrateHelp;

}  // namespace kerrova::cli
