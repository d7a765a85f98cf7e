/*
 * Carries out the HID interfaces with hidapi calls, turning its device list and raw device
 * pointers into owned C++ objects. Each successful open gives a separate handle that closes its
 * device when destroyed.
 */
#include "link/HidapiBackend.h"

#include <hidapi.h>

#include <cerrno>
#include <cstdint>

namespace kerrova {

namespace {

class HidapiHandle : public HidHandle {
  public:
    // Takes over the device; copying is deleted because two owners would close it twice.
    explicit HidapiHandle(hid_device* device) : device_(device) {}
    ~HidapiHandle() override { hid_close(device_); }
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    int write(const uint8_t* report, int length) override {
        return hid_write(device_, report, static_cast<size_t>(length));
    }

    // hidraw delivers a report without numbered ids as bare data; the report id 0
    // is put back in front so that every backend hands over the same layout.
    int read(uint8_t* report, int length, int timeoutMs) override {
        if (length < 1) return -1;
        // Reads one byte into the buffer to leave room for the id: 10 bytes of data come back as a
        // length of 11.
        int n = hid_read_timeout(device_, report + 1, static_cast<size_t>(length - 1), timeoutMs);
        if (n <= 0) return n;
        report[0] = 0;
        return n + 1;
    }

    unsigned traceId() const override {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(device_));
    }

  private:
    hid_device* device_;
};

}  // namespace

std::vector<HidDeviceInfo> HidapiBackend::enumerate() {
    std::vector<HidDeviceInfo> found;
    // Zero for both identifiers matches every device. The paths are copied into strings before the
    // list is freed.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d != nullptr; d = d->next)
        found.push_back({d->path != nullptr ? d->path : "", d->vendor_id, d->product_id});
    hid_free_enumeration(list);
    return found;
}

std::unique_ptr<HidHandle> HidapiBackend::open(const std::string& path, int& error) {
    // Cleared first so that a failed open cannot report an older call's error; the code may then
    // be 0 even on failure.
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<HidapiHandle>(device);
}

std::shared_ptr<HidBackend> HidapiBackend::shared() {
    static std::shared_ptr<HidBackend> backend = std::make_shared<HidapiBackend>();
    return backend;
}

}  // namespace kerrova
