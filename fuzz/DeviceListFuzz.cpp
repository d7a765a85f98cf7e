// Feeds arbitrary bytes as a device list: load, save, load again must give the same
// devices, and every line that made no device must come back verbatim and in place.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/TraceLog.h"
#include "devices/DeviceListFile.h"
#include "link/UDPCommController.h"

using namespace kerrova;

namespace {

// Each input is written to a file and read back: a memory-backed folder where
// there is one, or saving (which syncs to disk) would set the pace.
std::filesystem::path scratchFolder() {
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

void check(bool condition) {
    if (!condition) std::abort();
}

// Devices that never open anything: USB lines get an idle network transport.
DeviceFactory idleFactory() {
    DeviceFactory factory;
    factory.usb = [](ProbeModel model) {
        return std::make_unique<ProbeDevice>(model, TransportKind::Usb,
                                             std::make_unique<UDPCommController>(0, 0));
    };
    factory.network = createNetworkDevice;
    return factory;
}

std::string folder;

std::string layout(const DeviceManager& manager) {
    std::string text;
    for (const auto& line : manager.keptLines) {
        int after = -1;
        for (int i = 0; i < manager.count(); ++i)
            if (manager.deviceAt(i) == line.after) after = i;
        text += std::to_string(after) + ":" + line.text + "\n";
    }
    for (const auto& device : manager.devices) text += device->describe() + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto dir = scratchFolder() / ("kerrova-fuzz-devices-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    folder = dir.string();
    tracelog::setDirectory(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string first = folder + "/Connect.txt";
    const std::string second = folder + "/Saved.txt";
    {
        std::FILE* file = std::fopen(first.c_str(), "wb");
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::remove(second.c_str());
    const DeviceFactory factory = idleFactory();
    DeviceManager loaded;
    const int devices = loadDeviceList(loaded, first, factory);
    check(devices == loaded.count());

    const bool saved = saveDeviceList(loaded, second);
    check(saved == (devices > 0));
    if (!saved) return 0;
    DeviceManager again;
    check(loadDeviceList(again, second, factory) == devices);
    check(layout(again) == layout(loaded));

    // Removing a device keeps every kept line.
    const size_t kept = loaded.keptLines.size();
    loaded.removeDeviceAt(static_cast<int>(size % static_cast<size_t>(devices)));
    check(loaded.keptLines.size() == kept);
    for (const auto& line : loaded.keptLines) {
        bool known = line.after == nullptr;
        for (const auto& device : loaded.devices) known = known || line.after == device.get();
        check(known);
    }
    return 0;
}
