// kerrova-cli: the program's core from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"
#include "link/parseDottedQuad.h"

using namespace kerrova;

namespace {

constexpr uint16_t kDefaultPort = 2300;

const char* const kUsage =
    "Usage: kerrova-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info HOST[:PORT]   connect to a NET probe and print its serial number and\n"
    "                     firmware version (PORT defaults to 2300)\n"
    "\n"
    "HOST is a dotted IPv4 address such as 192.168.1.50.\n"
    "\n"
    "Exit status: 0 success; 1 the probe did not answer (\"Connect failed.\" on\n"
    "stderr); 2 a usage error.\n"
    "  --help             this text\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-cli: %s (see --help)\n", message.c_str());
    std::exit(2);
}

struct Endpoint {
    uint32_t address = 0;
    uint16_t port = kDefaultPort;
};

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// HOST[:PORT] with HOST exactly four dotted numbers.
bool parseEndpoint(const std::string& text, Endpoint& endpoint) {
    std::string host = text;
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        std::string port = text.substr(colon + 1);
        if (!isDigits(port) || port.size() > 5) return false;
        long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        endpoint.port = static_cast<uint16_t>(value);
        host = text.substr(0, colon);
    }
    // parseDottedQuad tolerates blanks, signs and trailing text; a command line
    // argument gets the strict form.
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots != 3) return false;
    return parseDottedQuad(host.c_str(), endpoint.address) == 1;
}

int runInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) usageError("info takes one argument, HOST[:PORT]");
    Endpoint endpoint;
    if (!parseEndpoint(args[0], endpoint)) usageError("bad probe address: " + args[0]);
    auto device = createNetworkDevice(ProbeModel::Net, endpoint.address, endpoint.port);
    if (device->connect() != 0) {
        std::fprintf(stderr, "%s\n", statusText(ConnectionStatus::ConnectFailed));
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
            return 0;
        }
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "info") return runInfo(args);
    usageError("unknown command: " + command);
}
