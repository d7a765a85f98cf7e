#include "devices/ProbeDevice.h"

#include <cstdio>

#include "link/UDPCommController.h"
#include "link/USBCommController.h"

namespace kerrova {

const char* const statusTexts[3] = {"Connected.", "Not connected.", "Connect failed."};

ProbeDevice::ProbeDevice(ProbeModel model, TransportKind transportKind,
                         std::unique_ptr<CommController> transport)
    : model(model),
      transportKind(transportKind),
      protocol(transport.get()),
      transport(std::move(transport)) {
    protocol.firmwareVersion = &firmwareVersion;
    protocol.logObserver = &place;
    watchModel();
}

void ProbeDevice::watchModel() {
    // The callback holds this device's address and belongs to one transport, so a new transport
    // needs it set again.
    if (transport) transport->modelFound = [this](ProbeModel found) { model = found; };
}

const DeviceIntf* deviceIntf(const ProbeDevice* device) {
    return device != nullptr ? modelIntf(device->model) : nullptr;
}

ProbeDevice::~ProbeDevice() {
    destroyDevice();
}

// A failed status survives; only Connected is taken back. The null check on transport lets the
// destructor run this again after an earlier call.
void ProbeDevice::destroyDevice() {
    if (status == ConnectionStatus::Connected) status = ConnectionStatus::NotConnected;
    if (transport) transport->close();
    protocol.transport = nullptr;
    transport.reset();
    firmwareVersion.clear();
    setStatusText({});
}

int ProbeDevice::connect() {
    if (status == ConnectionStatus::Connected) return 0;
    // After a failure the link starts again from the configured address and port:
    // a link that failed, or whose sends went to a port that stopped answering,
    // must not keep the probe down until the program is restarted.
    if (status == ConnectionStatus::ConnectFailed && transportKind == TransportKind::Network &&
        protocol.transport != nullptr && protocol.transport->state != CommState::Initial &&
        protocol.transport->state != CommState::Closed)
        protocol.transport->close();
    int32_t serial = -1;
    char version[kFirmwareVersionBuffer] = {};
    if (protocol.GetSerialNumber(serial) == 0) {
        // Kept even if the version read then fails, so describe can give the number although the
        // probe does not count as connected.
        serialNumber = serial;
        if (protocol.GetFirmwareVersion(version, sizeof version) == 0) {
            firmwareVersion = version;
            status = ConnectionStatus::Connected;
            setStatusText(statusTexts[static_cast<int>(ConnectionStatus::Connected)]);
            return 0;
        }
    }
    if (!protocol.abortRequested) status = ConnectionStatus::ConnectFailed;
    return -1;
}

int ProbeDevice::disconnect() {
    if (status == ConnectionStatus::Connected) status = ConnectionStatus::NotConnected;
    if (transport) transport->close();
    return 0;
}

void ProbeDevice::markConnectFailed() {
    // An exchange given up on purpose (the user moved on, a suspend) says nothing
    // about the probe.
    if (protocol.abortRequested) return;
    status = ConnectionStatus::ConnectFailed;
}

void ProbeDevice::suspend() {
    std::lock_guard guard(lock);
    if (status == ConnectionStatus::Connected) status = ConnectionStatus::NotConnected;
    if (transport) transport->close();
    suspended = true;
    protocol.abortRequested = true;
    logReadable = false;
}

// Suspends are not counted: one resume ends them all. It does not reopen the link; the next
// connect has to.
void ProbeDevice::resume() {
    std::lock_guard guard(lock);
    protocol.abortRequested = false;
    suspended = false;
}

uint32_t ProbeDevice::peerAddress() const {
    if (transportKind != TransportKind::Network) return 0;
    auto* udp = dynamic_cast<const UDPCommController*>(transport.get());
    return udp != nullptr ? udp->peerAddress() : 0;
}

uint16_t ProbeDevice::peerPort() const {
    if (transportKind != TransportKind::Network) return 0;
    auto* udp = dynamic_cast<const UDPCommController*>(transport.get());
    return udp != nullptr ? udp->peerPort() : 0;
}

std::string ProbeDevice::describe() const {
    char text[64];
    std::string result;
    if (transportKind == TransportKind::Usb) {
        result = "USB";
    } else {
        uint32_t a = peerAddress();
        std::snprintf(text, sizeof text, "%d.%d.%d.%d %d", static_cast<int>(a >> 24),
                      static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                      static_cast<int>(a & 0xFF), static_cast<int>(peerPort()));
        result = text;
    }
    // -1 is written apart because %08d would make it -0000001; 42 becomes (00000042).
    if (serialNumber == -1)
        result += " (-1)";
    else {
        std::snprintf(text, sizeof text, " (%08d)", static_cast<int>(serialNumber));
        result += text;
    }
    return result;
}

void ProbeDevice::setStatusText(const std::string& text) {
    // A mutex of its own, so that the text can be read while a poll holds lock through a slow
    // exchange.
    std::lock_guard guard(textMutex_);
    statusText = text;
}

std::string ProbeDevice::currentStatusText() const {
    std::lock_guard guard(textMutex_);
    return statusText;
}

void ProbeDevice::switchTransport(TransportKind kind, uint32_t address, uint16_t port) {
    if (kind == transportKind &&
        (kind == TransportKind::Usb || (address == peerAddress() && port == peerPort())))
        return;
    // suspended stays set after suspend lets go of lock, so an alarm poll that slips in before the
    // block below returns without touching the link.
    suspend();
    {
        std::lock_guard guard(lock);
        protocol.transport = nullptr;
        transportKind = kind;
        transport.reset();
        if (kind == TransportKind::Usb)
            transport = std::make_unique<USBCommController>();
        else
            transport = std::make_unique<UDPCommController>(address, port);
        watchModel();
        protocol.transport = transport.get();
    }
    resume();
}

std::unique_ptr<ProbeDevice> createDevice(ProbeModel model, TransportKind kind,
                                          std::unique_ptr<CommController> transport) {
    return std::make_unique<ProbeDevice>(model, kind, std::move(transport));
}

std::unique_ptr<ProbeDevice> createNetworkDevice(ProbeModel model, uint32_t address,
                                                 uint16_t port) {
    return createDevice(model, TransportKind::Network,
                        std::make_unique<UDPCommController>(address, port));
}

std::unique_ptr<ProbeDevice> createUsbDevice(ProbeModel model) {
    return createDevice(model, TransportKind::Usb, std::make_unique<USBCommController>());
}

}  // namespace kerrova
