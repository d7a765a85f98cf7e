#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kerrova {

// One HID interface present on the system.
struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// An open HID interface that exchanges reports; byte 0 of a report is its id.
class HidHandle {
  public:
    virtual ~HidHandle() = default;
    // Sends one report; the bytes taken, or -1.
    virtual int write(const uint8_t* report, int length) = 0;
    // Waits up to timeoutMs for one input report and places it, id in byte 0;
    // its length, 0 when none came, -1 on failure.
    virtual int read(uint8_t* report, int length, int timeoutMs) = 0;
    // A number that names the handle in the trace.
    virtual unsigned traceId() const = 0;
};

// The system's HID facility, behind an interface so that tests can put a
// scripted device in its place.
class HidBackend {
  public:
    virtual ~HidBackend() = default;
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // Null on failure, with the system's error code in error.
    virtual std::unique_ptr<HidHandle> open(const std::string& path, int& error) = 0;
};

}  // namespace kerrova
