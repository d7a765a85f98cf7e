#pragma once

#include <optional>
#include <string>

namespace kerrova {

// The factory bench folder: named by this environment variable; unset or empty means
// this machine is not a factory bench.
constexpr const char* kFactoryFolderVariable = "KERROVA_FACTORY_DIR";
// Inside it, the file whose presence shows the calibration dialog's factory controls.
constexpr const char* kFactorySerialNumberFile = "SerialNum.txt";

// The factory folder's path, if the variable names one.
std::optional<std::string> factoryFolder();
// True when the variable names a folder that exists.
bool factoryFolderExists();
// The path of the serial-number file in the factory folder, if there is a factory folder.
std::optional<std::string> factorySerialNumberPath();
// The calibration's factory mode: the serial-number file can be opened for reading.
bool factoryModeActive();

}  // namespace kerrova
