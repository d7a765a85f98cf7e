#pragma once

#include <cstdint>
#include <memory>

#include "link/CommDevice.h"
#include "link/HidBackend.h"

namespace kerrova {

// The original probe, a HID device: each frame's first 10 bytes travel in one
// 11-byte report whose byte 0 is the report id 0.
class HidCommDevice : public CommDevice {
  public:
    static constexpr uint16_t kHidVendorId = 0x10C4;
    static constexpr uint16_t kHidProductId = 1;
    static constexpr int kReportSize = 11;
    static constexpr uint8_t kReportId = 0;
    // A waiting read looks for a close from another thread this often.
    static constexpr int kReadSliceMs = 20;

    // A null backend has no devices: open always reports the device absent.
    explicit HidCommDevice(std::shared_ptr<HidBackend> backend);
    ~HidCommDevice() override;

  protected:
    // -3 when no matching device is present.
    int deviceOpen() override;
    void deviceClose() override;
    int deviceRead(uint8_t* buffer, int length, int timeoutMs) override;
    int deviceWrite(const uint8_t* bytes, int count) override;

  private:
    std::shared_ptr<HidBackend> backend_;
    std::unique_ptr<HidHandle> read_;
    std::unique_ptr<HidHandle> write_;
};

// Finds the HID device with the identifiers and opens it twice, for writing and
// for reading. A device whose read side cannot be opened counts as not found.
bool findHidDevice(HidBackend& backend, uint16_t vendorId, uint16_t productId,
                   std::unique_ptr<HidHandle>& readHandle, std::unique_ptr<HidHandle>& writeHandle);

}  // namespace kerrova
