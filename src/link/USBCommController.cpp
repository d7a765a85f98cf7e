/*
 * Runs one link over either of two devices: open picks the device and records it in activeDevice_,
 * and send and receive go through that pointer until a close or a failed transfer clears it. A
 * failed transfer closes both devices, so open has to be called again before the next exchange.
 * The state and the pointer are atomic because close may come from another thread.
 */
#include "link/USBCommController.h"

#include "link/HidapiBackend.h"
#include "link/UdevBridgeDiscovery.h"

namespace kerrova {

USBCommController::USBCommController()
    : USBCommController(std::make_shared<UdevBridgeDiscovery>(), HidapiBackend::shared()) {}

USBCommController::USBCommController(std::shared_ptr<BridgeDiscovery> discovery,
                                     std::shared_ptr<HidBackend> hidBackend)
    : discovery_(std::move(discovery)), hidDevice_(std::move(hidBackend)) {}

USBCommController::~USBCommController() {
    closeDevices();
}

int USBCommController::open() {
    if (state == CommState::Open) return 0;

    std::vector<BridgePort> candidates;
    if (discovery_)
        candidates =
            selectBridgePorts(listBridgePorts(*discovery_, 0, 0), BridgeVendorId, BridgeProductId);
    if (openFirstBridgePort(candidates, serialDevice_)) {
        activeDevice_ = &serialDevice_;
        linkKind_ = SerialLink;
        if (modelFound) modelFound(ProbeModel::Net);
        // Stored last, so a thread that sees Open also finds activeDevice_ set.
        state = CommState::Open;
        return 0;
    }

    if (hidDevice_.open() != 0) {
        state = CommState::Failed;
        return -1;
    }
    activeDevice_ = &hidDevice_;
    linkKind_ = HidLink;
    if (modelFound) modelFound(ProbeModel::Original);
    state = CommState::Open;
    return 0;
}

void USBCommController::closeDevices() {
    // Cleared before the closes, so a transfer starting now finds no device.
    activeDevice_ = nullptr;
    serialDevice_.close();
    hidDevice_.close();
}

void USBCommController::fail() {
    // A close from another thread meanwhile stays a close.
    CommState open = CommState::Open;
    state.compare_exchange_strong(open, CommState::Failed);
    closeDevices();
}

int USBCommController::send(const uint8_t* data, int count) {
    // Loaded once into a local: closeDevices may clear the pointer between the check and the
    // write.
    CommDevice* device = activeDevice_;
    if (state != CommState::Open || device == nullptr) return -1;
    if (device->write(data, count) < 0) {
        fail();
        return -1;
    }
    return count;
}

int USBCommController::receive(uint8_t* buffer, int length, int timeoutMs) {
    if (state != CommState::Open) return -1;
    CommDevice* device = activeDevice_;
    if (device == nullptr) {
        fail();
        return -1;
    }
    int n = device->read(buffer, length, timeoutMs, abortFlag);
    if (n >= 0) return n;
    fail();
    return -1;
}

int USBCommController::close() {
    closeDevices();
    // Written after the closes, so it replaces a Failed left by a transfer they broke off.
    state = CommState::Closed;
    return 0;
}

}  // namespace kerrova
