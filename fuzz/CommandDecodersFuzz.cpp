// Feeds arbitrary answers to the probe commands through a transport that plays
// them back: every decoder, the log read and the reading line must cope with any
// answer (wrong sequence numbers, refusals, texts without an end, silence) without
// reading or writing out of bounds, and keep their outputs within their limits.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/TraceLog.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "link/CommController.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Each receive takes one control byte and up to a frame of answer bytes from the
// input: the control says whether the answer times out, fails the link, carries
// the request's sequence number or its own.
class PlaybackTransport : public CommController {
  public:
    PlaybackTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int open() override {
        state = CommState::Open;
        return 0;
    }
    int send(const uint8_t* data, int count) override {
        if (state != CommState::Open || count < 2) return -1;
        lastSequence_ = data[1];
        return count;
    }
    int receive(uint8_t* buffer, int length, int) override {
        if (state != CommState::Open || at_ >= size_) return -1;
        const uint8_t control = data_[at_++];
        if (control % 8 == 0) return 0;
        if (control % 8 == 1) {
            state = CommState::Failed;
            return -1;
        }
        const size_t count =
            std::min<size_t>({size_ - at_, static_cast<size_t>(length),
                              static_cast<size_t>(control / 8 % 2 ? kFrameSize : control / 4)});
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        if (control % 8 >= 4 && count > 1) buffer[1] = lastSequence_;
        return static_cast<int>(count);
    }
    int close() override {
        state = CommState::Closed;
        return 0;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint8_t lastSequence_ = 0;
};

void commands(ProbeProtocol& p) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    uint32_t u = 0, v = 0;
    char text[24];
    p.GetSerialNumber(a);
    char version[8];
    p.GetFirmwareVersion(version, sizeof version);
    p.GetTime(text, sizeof text);
    check(std::memchr(text, 0, sizeof text) != nullptr);
    Readings readings;
    p.GetReadings(readings);
    p.GetVoltageReading(a);
    p.GetExternalTemperature(a);
    p.GetVoltageMax(text, sizeof text);
    p.GetTemperatureMin(text, sizeof text);
    Frame entry{};
    p.ReadFlashEntry(entry);
    LogRecord record;
    p.ReadLogRecord(record);
    p.StartLogRead(a);
    p.GetVoltageLimits(a, b, c);
    p.GetTemperatureLimits(a, b, c, d);
    p.GetExternalTemperatureLimits(a, b, c);
    p.GetVoltageCalibration(u, b);
    p.GetNetmaskGateway(u, v);
    NetworkSettings network;
    p.GetNetworkSettings(network);
    char location[32];
    p.GetLocation(location, sizeof location);
    std::string s;
    p.GetEmailAddress1(s);
    check(s.size() <= 255);
    s.clear();
    p.GetEmailPassword(s);
    check(s.size() <= 255);
}

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC", 1);
    auto dir = std::filesystem::temp_directory_path() /
               ("kerrova-fuzz-decoders-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    folder = dir.string();
    tracelog::setDirectory(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t setup = data[0];
    PlaybackTransport transport(data + 1, size - 1);
    {
        ProbeProtocol protocol(&transport);
        protocol.skipSync = (setup & 1) != 0;
        commands(protocol);
    }

    // The same answers through the document: the whole log, then the reading line.
    DeviceManager manager;
    manager.celsius = (setup & 2) != 0;
    auto owned = std::make_unique<PlaybackTransport>(data + 1, size - 1);
    ProbeDevice* device =
        manager.addDevice(createDevice((setup & 4) != 0 ? ProbeModel::Original : ProbeModel::Net,
                                       TransportKind::Network, std::move(owned)));
    device->protocol.skipSync = true;
    manager.current = device;
    CKerrovaDoc document(manager, folder, false);
    if (device->connect() == 0) {
        document.getLogEntries();
        document.readNewEntries(false);
    }
    document.updateReading(device);
    for (size_t i = 0; i < document.lines.size(); ++i) check(document.lines[i].size() < 4096);
    return 0;
}
