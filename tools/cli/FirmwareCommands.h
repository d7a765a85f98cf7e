#pragma once

#include <string>
#include <vector>

// kerrova-cli's firmware commands: the image list and the update. Each takes its parsed values
// and returns the exit status, whichever parser hands them over.
namespace kerrova::cli {

// Their lines of --help.
extern const char* const kFirmwareUsage;

// images [FOLDER]: one line per *.img file of FOLDER whose header is sound,
// "NAME vVERSION<TAB>PATH", sorted by path. 0, or 1 when standard output cannot be
// written.
int runImages(const std::string& folder = "images");

struct UpdateArguments {
    std::string device;  // one of the DEVICE forms (devices/DeviceArgument.h)
    std::string image;
    bool recover = false;
    bool yes = false;
};

// update [--recover --yes] DEVICE IMAGE: the update and recover procedure with its
// status texts on stderr. 0 on "Recover complete"; 1 when the image is invalid, a
// recover is asked for a probe on the network, the probe does not connect or is not
// a NET probe, or the procedure ends with another status (also "Canceled" after
// SIGINT or SIGTERM); 2 for a bad DEVICE, or --recover without --yes (the warning is
// printed). Nothing is sent to the probe before the checks have passed.
int runUpdate(const UpdateArguments& arguments);

// The hand-written parser's way in: "images" or "update" with the words after it.
// A usage error prints its message and gives 2.
int runFirmwareCommand(const std::string& command, const std::vector<std::string>& args);

}  // namespace kerrova::cli
