// kerrova-cli: the program's core from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceArgument.h"
#include "devices/ProbeDevice.h"

using namespace kerrova;

namespace {

const char* const kUsage =
    "Usage: kerrova-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info DEVICE        connect to a probe and print its serial number and\n"
    "                     firmware version\n"
    "\n";

const char* const kUsageEnd =
    "\n"
    "Exit status: 0 success; 1 the probe did not answer (\"Connect failed.\" on\n"
    "stderr); 2 a usage error.\n"
    "  --help             this text\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-cli: %s (see --help)\n", message.c_str());
    std::exit(2);
}

int runInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) usageError("info takes one argument, DEVICE");
    std::string error;
    auto device = cli::parseDeviceArgument(args[0], error);
    if (!device) usageError(error);
    if (device->connect() != 0) {
        std::fputs(cli::connectFailureText(args[0]).c_str(), stderr);
        return 1;
    }
    std::printf("S/N: %d  Version: %s\n", static_cast<int>(device->serialNumber),
                device->firmwareVersion.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usageError("no command given");
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(cli::kDeviceForms, stdout);
            std::fputs(kUsageEnd, stdout);
            return 0;
        }
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "info") return runInfo(args);
    usageError("unknown command: " + command);
}
