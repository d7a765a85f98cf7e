#pragma once

#include <functional>
#include <string>

#include "Handlers.h"
#include "ProbeState.h"

namespace kerrova::sim {

// RecoveryConnect, EraseFlash, WriteImageBlock and VerifyImage.
void addFirmwareHandlers(HandlerTable& table);

// The firmware side of a ResetProbe: a verified image becomes the running one (its
// header's version text is reported from now on) after resetSilenceMs of silence.
void restartFirmware(ProbeState& state);

// True while the probe restarts and answers nothing.
bool firmwareSilent(const ProbeState& state);

// The simulator's firmware options (--reset-silence-ms, --erase-ms, --verify-fails):
// true when arg is one of them (value() gives its value); a bad value is a usage
// error (message, exit 2).
bool parseFirmwareOption(const std::string& arg, const std::function<const char*()>& value,
                         FirmwareState& firmware);

// Their lines of --help.
extern const char* const kFirmwareOptionsHelp;

}  // namespace kerrova::sim
