/*
 * Reduces each way of writing a probe to one canonical name and keeps the set of names that may be
 * scraped. Command-line arguments and device list entries are both stored by name, so the later
 * check is a plain string lookup. It works only when the caller passes allows a name made by
 * canonicalTarget.
 */
#include "AllowedTargets.h"

#include <cstdio>

#include "devices/DeviceArgument.h"
#include "devices/DeviceListFile.h"

namespace kerrova {

namespace {

constexpr const char* kUsbTarget = "usb";
constexpr const char* kSerialPrefix = "serial:";

std::string nameOf(const ProbeDevice& device) {
    if (device.transportKind == TransportKind::Usb) return kUsbTarget;
    const uint32_t a = device.peerAddress();
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF, static_cast<unsigned>(device.peerPort()));
    return text;
}

bool isLocalDevice(const std::string& name) {
    return name == kUsbTarget || name.rfind(kSerialPrefix, 0) == 0;
}

}  // namespace

bool canonicalTarget(const std::string& argument, std::string& name, std::string& error) {
    // Builds the device only to read its address back; nothing is opened or sent.
    auto device = parseDeviceArgument(argument, error);
    if (!device) return false;
    // A serial target keeps its text as given, so two spellings of one path are two different
    // names.
    name = argument.rfind(kSerialPrefix, 0) == 0 ? argument : nameOf(*device);
    return true;
}

bool AllowedTargets::add(const std::string& argument, std::string& error) {
    std::string name;
    if (!canonicalTarget(argument, name, error)) return false;
    listed_.insert(name);
    return true;
}

bool AllowedTargets::addDeviceList(const std::string& path, std::string& error) {
    if (!fileExists(path)) {
        error = "cannot read " + path;
        return false;
    }
    DeviceManager list;
    loadDeviceList(list, path);
    for (const auto& device : list.devices) listed_.insert(nameOf(*device));
    return true;
}

bool AllowedTargets::allows(const std::string& name) const {
    return listed_.count(name) != 0 || (anyNetwork_ && !isLocalDevice(name));
}

}  // namespace kerrova
