#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "link/CommController.h"
#include "devices/LogPlace.h"
#include "link/ProbeModel.h"
#include "protocol/DeviceIntf.h"
#include "protocol/ProbeProtocol.h"

namespace kerrova {

enum class TransportKind : int32_t { Network = 0, Usb = 1 };
enum class ConnectionStatus : int32_t { Connected = 0, NotConnected = 1, ConnectFailed = 2 };

// Shown for a device that is not connected, indexed by ConnectionStatus.
extern const char* const statusTexts[3];

inline const char* statusText(ConnectionStatus status) {
    return statusTexts[static_cast<int>(status)];
}

// One known probe: its link, its exchange, and what it told us when it connected.
class ProbeDevice {
  public:
    // The firmware version is read into a buffer of this size.
    static constexpr size_t kFirmwareVersionBuffer = 50;

    ProbeDevice(ProbeModel model, TransportKind transportKind,
                std::unique_ptr<CommController> transport);
    ~ProbeDevice();
    ProbeDevice(const ProbeDevice&) = delete;
    ProbeDevice& operator=(const ProbeDevice&) = delete;

    // 0 when connected (sends nothing if already connected), -1 on failure.
    int connect();
    int disconnect();
    void markConnectFailed();
    void suspend();
    void resume();
    uint32_t peerAddress() const;
    uint16_t peerPort() const;
    std::string describe() const;
    void setStatusText(const std::string& text);
    // A copy of statusText, safe while another thread polls the device.
    std::string currentStatusText() const;
    // Moves the device to another link: a new USB transport, or a UDP transport to
    // address and port. Nothing happens when it is on that link already. The
    // device is left not connected; model, serial number and version stay.
    void switchTransport(TransportKind kind, uint32_t address, uint16_t port);
    // How this device's model hands out its log.
    LogStream logStream() const {
        return model == ProbeModel::Net ? LogStream::Records : LogStream::Entries;
    }
    // Teardown before the device is freed: closes and drops the link.
    void destroyDevice();

    ProbeModel model;
    TransportKind transportKind;
    // Where the program stands in the probe's log; told of every log read.
    LogPlace place;
    ProbeProtocol protocol;
    int32_t serialNumber = 0;
    // Re-entrant: the view's tick holds it while suspend may be called on the same thread.
    std::recursive_mutex lock;
    std::atomic<bool> suspended{false};
    std::atomic<bool> logReadable{true};
    std::atomic<bool> rereadLog{false};
    std::unique_ptr<CommController> transport;
    std::string firmwareVersion;
    std::atomic<ConnectionStatus> status{ConnectionStatus::NotConnected};
    // The reading line; written through setStatusText.
    std::string statusText;

  private:
    mutable std::mutex textMutex_;
    // Lets the transport set the model it finds on opening.
    void watchModel();
};

// A NET-style device on the network at the given address (first number in the top
// byte) and UDP port.
std::unique_ptr<ProbeDevice> createNetworkDevice(ProbeModel model, uint32_t address, uint16_t port);

// A device on USB. The model is only a starting value: each open of the link
// writes the model it found.
std::unique_ptr<ProbeDevice> createUsbDevice(ProbeModel model);

// The behaviour object of the device's model; nullptr for no device.
const DeviceIntf* deviceIntf(const ProbeDevice* device);

// A device on the given transport, which reports the model it finds to the device.
std::unique_ptr<ProbeDevice> createDevice(ProbeModel model, TransportKind kind,
                                          std::unique_ptr<CommController> transport);

}  // namespace kerrova
