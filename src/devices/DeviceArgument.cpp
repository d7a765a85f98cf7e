#include "devices/DeviceArgument.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "link/HidCommDevice.h"
#include "link/HidapiBackend.h"
#include "link/StaticBridgeDiscovery.h"
#include "link/USBCommController.h"
#include "link/UdevBridgeDiscovery.h"
#include "link/parseDottedQuad.h"

namespace kerrova {

namespace {

constexpr uint16_t kDefaultPort = 2300;
constexpr const char* kUsbForm = "usb";
constexpr const char* kSerialPrefix = "serial:";
constexpr const char* kUdevRulesFile = "60-kerrova.rules";
// The group that 60-kerrova-plugdev.rules gives the probes' nodes to.
constexpr const char* kUdevGroup = "plugdev";

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// HOST[:PORT] with HOST exactly four dotted numbers.
bool parseEndpoint(const std::string& text, uint32_t& address, uint16_t& port) {
    std::string host = text;
    port = kDefaultPort;
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        std::string digits = text.substr(colon + 1);
        if (!isDigits(digits) || digits.size() > 5) return false;
        long value = std::strtol(digits.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        port = static_cast<uint16_t>(value);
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
    // Counts only the dots: "1..2.3" gets past this and is left to parseDottedQuad.
    if (dots != 3) return false;
    return parseDottedQuad(host.c_str(), address) == 1;
}

std::string serialPath(const std::string& argument) {
    // Empty both for an argument of another form and for a bare "serial:", so callers that must
    // tell them apart check the prefix themselves.
    return argument.rfind(kSerialPrefix, 0) == 0
               ? argument.substr(std::string(kSerialPrefix).size())
               : std::string();
}

bool denied(const std::string& node) {
    // Only a refusal counts. A node that does not exist fails with ENOENT and is not reported as a
    // permission problem.
    return ::access(node.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

// A node of the group the plugdev rules name: those rules are in place, and what
// is missing is this login's membership of the group.
bool ofUdevGroup(const std::string& node) {
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0) return false;
    group entry{}, *found = nullptr;
    char buffer[4096];
    return ::getgrnam_r(kUdevGroup, &entry, buffer, sizeof buffer, &found) == 0 &&
           found != nullptr && info.st_gid == found->gr_gid;
}

}  // namespace

std::unique_ptr<ProbeDevice> parseDeviceArgument(const std::string& argument, std::string& error) {
    // The fixed forms are tested before the address, as parseEndpoint would reject them as bad
    // addresses.
    if (argument == kUsbForm) return createUsbDevice(ProbeModel::Net);
    if (argument.rfind(kSerialPrefix, 0) == 0) {
        std::string path = serialPath(argument);
        if (path.empty()) {
            error = "no serial port after serial: in " + argument;
            return nullptr;
        }
        // The port as the only bridge, and no HID device to fall back to.
        auto discovery = std::make_shared<StaticBridgeDiscovery>(
            std::vector{StaticBridgeDiscovery::netProbeOn(path)});
        return createDevice(ProbeModel::Net, TransportKind::Usb,
                            std::make_unique<USBCommController>(discovery, nullptr));
    }
    uint32_t address = 0;
    uint16_t port = 0;
    if (!parseEndpoint(argument, address, port)) {
        error = "bad probe address: " + argument;
        return nullptr;
    }
    return createNetworkDevice(ProbeModel::Net, address, port);
}

namespace {

// The device nodes a probe named by the argument would be reached through; for
// `usb`, every bridge and HID device of a probe that is plugged in.
std::vector<std::string> probeNodes(const std::string& argument) {
    std::vector<std::string> nodes;
    std::string path = serialPath(argument);
    if (!path.empty()) {
        // The path is listed as typed, with no check that it exists. A network address matches
        // neither branch and yields no nodes.
        nodes.push_back(path);
    } else if (argument == kUsbForm) {
        UdevBridgeDiscovery discovery;
        for (const BridgePort& bridge :
             selectBridgePorts(listBridgePorts(discovery, 0, 0), BridgeVendorId, BridgeProductId))
            nodes.push_back(bridge.portNumber);
        // Other HID devices are plugged in too, so both the vendor and the product must match.
        for (const HidDeviceInfo& hid : HidapiBackend().enumerate())
            if (hid.vendorId == HidCommDevice::kHidVendorId &&
                hid.productId == HidCommDevice::kHidProductId)
                nodes.push_back(hid.path);
    }
    return nodes;
}

}  // namespace

std::vector<std::string> deniedProbeNodes(const std::string& argument) {
    std::vector<std::string> nodes;
    for (const std::string& node : probeNodes(argument))
        if (denied(node)) nodes.push_back(node);
    return nodes;
}

std::string connectFailureText(const std::string& argument) {
    std::string text = std::string(statusText(ConnectionStatus::ConnectFailed)) + "\n";
    std::vector<std::string> nodes = probeNodes(argument);
    if (argument == kUsbForm && nodes.empty()) text += kNoUsbProbeText + std::string("\n");
    for (const std::string& node : nodes) {
        if (!denied(node)) continue;
        if (ofUdevGroup(node))
            text += "No permission to open " + node + ": it is open to the group " + kUdevGroup +
                    ", which this login is not in: have your user added to it (see \"USB "
                    "access\" in the README) and log in again.\n";
        else
            text += "No permission to open " + node + ": install the udev rules " + kUdevRulesFile +
                    " (see \"USB access\" in the README) and plug the probe in again.\n";
    }
    return text;
}

}  // namespace kerrova
