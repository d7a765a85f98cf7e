#pragma once

#include <string>

#include "SimOptions.h"

namespace kerrova::sim {

struct SimCommandLine {
    SimOptions options;
    long port = 2300;
    bool pty = false;          // a pseudo-terminal with the serial framing instead of UDP
    bool serialNoise = false;  // junk between the answers on the pseudo-terminal
    std::string recordFile;    // every request received is written here (--record)
    std::string journalFile;   // every record added is written here (--journal)
    std::string controlFile;   // commands are read from here while running (--control)
    std::string hidGadget;     // a HID gadget's node to serve instead of UDP (--hid-gadget)
    std::string bridgeGadget;  // a bridge function's FunctionFS folder (--bridge-gadget)
};

// Reads the options. --help prints the usage and exits with 0; a usage error
// prints a message and exits with 2.
SimCommandLine parseCommandLine(int argc, char** argv);

}  // namespace kerrova::sim
