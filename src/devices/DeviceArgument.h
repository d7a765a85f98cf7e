#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"

namespace kerrova {

// The forms a probe is named by on a command line (the CLI, the exporter).
constexpr const char* kDeviceForms =
    "DEVICE is one of:\n"
    "  HOST[:PORT]        a NET probe on the network; HOST is a dotted IPv4 address\n"
    "                     such as 192.168.1.50, PORT defaults to 2300\n"
    "  usb                the probe plugged into USB, either model\n"
    "  serial:PATH        a NET probe on that serial port, without searching, e.g.\n"
    "                     serial:/dev/serial/by-id/usb-..._0001-if00-port0\n";

// The device the argument names, not yet connected; null (and error set) when the
// argument is not one of kDeviceForms.
std::unique_ptr<ProbeDevice> parseDeviceArgument(const std::string& argument, std::string& error);

// After a failed connect: the device nodes that the argument's probe would use
// but that this user may not open.
std::vector<std::string> deniedProbeNodes(const std::string& argument);

// Why `usb` failed when no probe of either model is plugged in.
constexpr const char* kNoUsbProbeText = "no probe found on USB";

// The lines that explain a failed connect, "Connect failed." first.
std::string connectFailureText(const std::string& argument);

}  // namespace kerrova
