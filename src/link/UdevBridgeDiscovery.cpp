/*
 * Lists USB serial ports by asking libudev for the tty subsystem and climbing from each tty to its
 * USB device. Both public methods run a fresh scanTtys and keep nothing between calls, so a bridge
 * that bridges listed may be gone when findComPortNumber looks for it. If udev cannot be reached
 * the scan is empty, just as with no bridge present.
 */
#include "link/UdevBridgeDiscovery.h"

#include <libudev.h>

#include <cstdlib>
#include <memory>

namespace kerrova {

namespace {

struct UdevDeleter {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

struct TtyOfBridge {
    BridgeIdentity identity;
    std::string devnode;
};

// The ids are read as hex text: "1a2b" becomes 0x1A2B. A missing attribute gives 0.
uint16_t hexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr) return 0;
    return static_cast<uint16_t>(std::strtoul(text, nullptr, 16));
}

// Every tty that sits on a USB device, in the order udev lists them.
std::vector<TtyOfBridge> scanTtys() {
    std::vector<TtyOfBridge> found;
    UdevPtr<udev> context(udev_new());
    if (!context) return found;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) return found;
    udev_enumerate_add_match_subsystem(enumerate.get(), "tty");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return found;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevPtr<udev_device> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // The device may have been unplugged since the scan.
        if (!tty) continue;
        const char* devnode = udev_device_get_devnode(tty.get());
        // The parent belongs to the tty and is released with it.
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        // Ttys with no USB device above them, such as virtual consoles, or with no node to open
        // are left out.
        if (devnode == nullptr || usb == nullptr) continue;
        const char* serial = udev_device_get_sysattr_value(usb, "serial");
        const char* path = udev_device_get_syspath(usb);
        // The texts belong to the udev device, so they are copied into strings before tty releases
        // it at the end of this pass.
        found.push_back({{hexAttribute(usb, "idVendor"), hexAttribute(usb, "idProduct"),
                          serial != nullptr ? serial : "", path != nullptr ? path : ""},
                         devnode});
    }
    return found;
}

}  // namespace

std::vector<BridgeIdentity> UdevBridgeDiscovery::bridges() {
    std::vector<BridgeIdentity> list;
    // A bridge with several ports is one bridge.
    for (const TtyOfBridge& tty : scanTtys()) {
        bool known = false;
        for (const BridgeIdentity& b : list) known = known || b == tty.identity;
        if (!known) list.push_back(tty.identity);
    }
    return list;
}

std::string UdevBridgeDiscovery::findComPortNumber(const BridgeIdentity& bridge) {
    // Of several ports on one bridge, the first in udev's order is taken.
    for (const TtyOfBridge& tty : scanTtys())
        if (tty.identity == bridge) return tty.devnode;
    return {};
}

}  // namespace kerrova
