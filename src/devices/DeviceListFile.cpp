#include "devices/DeviceListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AtomicFile.h"
#include "base/TraceLog.h"

namespace kerrova {

namespace {

std::string inFolder(const std::string& folder, const char* name) {
    return folder.empty() || folder == "." ? std::string(name) : folder + "/" + name;
}

// Reads one decimal number the way a "%d" conversion does (blanks, sign, digits).
bool scanNumber(const char*& p, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || value < low || value > high) return false;
    p = end;
    return true;
}

// "a.b.c.d port (serial)": the address and port; the serial number is ignored.
bool parseAddressLine(const char* line, uint32_t& address, uint16_t& port) {
    const char* p = line;
    uint32_t packed = 0;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return false;
        if (!scanNumber(p, 0, 255, value)) return false;
        packed = (packed << 8) | static_cast<uint32_t>(value);
    }
    // Blanks (spaces or tabs) before the port, as a "%d" conversion reads them.
    if (!std::isspace(static_cast<unsigned char>(*p)) || !scanNumber(p, 0, 65535, value))
        return false;
    address = packed;
    port = static_cast<uint16_t>(value);
    return true;
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One whole line, however long, without its "\n"; false at the end of the file.
bool readLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

}  // namespace

bool fileExists(const std::string& path) {
    // Linux opens a folder for reading too; a folder is not the file asked about.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

DeviceFactory DeviceFactory::standard() {
    DeviceFactory factory;
    factory.usb = createUsbDevice;
    factory.network = createNetworkDevice;
    return factory;
}

int loadDeviceList(DeviceManager& manager, const std::string& path, const DeviceFactory& factory) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    int added = 0;
    const ProbeDevice* previous = manager.devices.empty() ? nullptr : manager.devices.back().get();
    std::string line;
    while (readLine(file, line)) {
        std::unique_ptr<ProbeDevice> device;
        uint32_t address = 0;
        uint16_t port = 0;
        if (line.rfind("USB", 0) == 0)
            device = factory.usb(ProbeModel::Original);
        else if (parseAddressLine(line.c_str(), address, port))
            device = factory.network(ProbeModel::Net, address, port);
        if (!device) {
            // Half-parsed numbers would make a device that points nowhere; the line
            // is the user's, and goes back into the file as it was.
            std::string text = withoutLineEnd(line);
            if (!text.empty()) TraceLog("Connect.txt: skipped line \"%s\"\r\n", text.c_str());
            manager.keptLines.push_back({previous, line});
            continue;
        }
        previous = manager.addDevice(std::move(device));
        ++added;
    }
    std::fclose(file);
    return added;
}

int loadSettings(DeviceManager& manager, const std::string& folder, const DeviceFactory& factory) {
    if (fileExists(inFolder(folder, kCelsiusMarkerFile))) manager.celsius = true;
    return loadDeviceList(manager, inFolder(folder, kDeviceListFile), factory);
}

bool saveDeviceList(const DeviceManager& manager, const std::string& path,
                    const std::function<bool()>& beforeRename) {
    if (manager.devices.empty()) return false;
    std::string text;
    auto keptAfter = [&](const ProbeDevice* device) {
        for (const DeviceManager::KeptLine& line : manager.keptLines)
            if (line.after == device) text += line.text + "\n";
    };
    keptAfter(nullptr);
    for (const auto& device : manager.devices) {
        text += device->describe() + "\n";
        keptAfter(device.get());
    }
    return writeFileAtomically(path, text, beforeRename);
}

void toggleTemperatureUnit(DeviceManager& manager, const std::string& folder) {
    std::string marker = inFolder(folder, kCelsiusMarkerFile);
    if (manager.celsius) {
        manager.celsius = false;
        ::unlink(marker.c_str());  // never a folder of that name
    } else {
        manager.celsius = true;
        // Only made, never truncated or written: whatever stands there already (a
        // FIFO, a device) is left as it is, and opening it never waits.
        const int fd =
            ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace kerrova
