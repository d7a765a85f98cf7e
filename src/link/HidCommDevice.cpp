/*
 * Moves frames to and from a HID probe as fixed 11-byte reports, adding the id byte on the way out
 * and dropping it on the way in. The interface is opened twice, and the two handles live from
 * deviceOpen to deviceClose. The public calls of CommDevice drive these overrides and keep the
 * handles alive while a read or write runs.
 */
#include "link/HidCommDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/TraceLog.h"

namespace kerrova {

namespace {

// CommDevice::open passes this through, so a caller can tell an absent probe from the -1 of a
// device already open.
constexpr int kHidAbsent = -3;
constexpr int kFrameBytesPerReport = HidCommDevice::kReportSize - 1;

using Clock = std::chrono::steady_clock;

}  // namespace

// The caller's handles are assigned only when both opens succeed; on a false return they are
// untouched.
bool findHidDevice(HidBackend& backend, uint16_t vendorId, uint16_t productId,
                   std::unique_ptr<HidHandle>& readHandle,
                   std::unique_ptr<HidHandle>& writeHandle) {
    // The enumeration already knows every interface's identifiers, so only a
    // matching interface is opened.
    for (const HidDeviceInfo& info : backend.enumerate()) {
        TraceLog("CreateFile %s\n", info.path.c_str());
        TraceLog("check for vendor and product id match\n");
        TraceLog("Attributes.VendorID=%X VendorID=%X\n", info.vendorId, vendorId);
        TraceLog("Attributes.ProductID=%X ProductID=%X\n", info.productId, productId);
        if (info.vendorId != vendorId || info.productId != productId) continue;
        TraceLog("Both the Product and Vendor IDs match.\n");

        int error = 0;
        auto write = backend.open(info.path, error);
        if (!write) {
            TraceLog("CreateFile FAILED ERROR=0x%X\n", static_cast<unsigned>(error));
            continue;
        }
        TraceLog("DeviceHandleWrite=%X\n", write->traceId());
        auto read = backend.open(info.path, error);
        if (!read) {
            // Without a read side nothing could ever be answered.
            TraceLog("CreateFile FAILED ERROR=0x%X\n", static_cast<unsigned>(error));
            // Leaving this pass also destroys the write handle just opened, and the search goes on
            // with the next interface.
            continue;
        }
        TraceLog("DeviceHandleRead=%X\n", read->traceId());
        TraceLog("Device detected\n");
        readHandle = std::move(read);
        writeHandle = std::move(write);
        return true;
    }
    return false;
}

HidCommDevice::HidCommDevice(std::shared_ptr<HidBackend> backend) : backend_(std::move(backend)) {}

HidCommDevice::~HidCommDevice() {
    // Closed here and not in the base destructor, where the deviceClose override would no longer
    // exist.
    close();
}

int HidCommDevice::deviceOpen() {
    if (!backend_ || !findHidDevice(*backend_, kHidVendorId, kHidProductId, read_, write_))
        return kHidAbsent;
    return 0;
}

void HidCommDevice::deviceClose() {
    read_.reset();
    write_.reset();
}

// With a time-out of 50 ms and a silent device the slices are about 20, 20 and 10 ms. A time-out
// of 0 or less still asks the device once, without waiting.
int HidCommDevice::deviceRead(uint8_t* buffer, int length, int timeoutMs) {
    // Short slices: the read cannot be cancelled from outside, and close waits for
    // it to leave before the handles go.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    uint8_t report[kReportSize];
    for (;;) {
        if (closeRequested()) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int slice = static_cast<int>(std::clamp<long>(left.count(), 0, kReadSliceMs));
        int n = read_->read(report, kReportSize, slice);
        if (n < 0) return -1;
        if (n > 0) {
            // A full report gives 11 - 1 = 10 bytes; what does not fit in the caller's buffer is
            // dropped.
            int count = std::min(n - 1, length);
            if (count > 0) std::memcpy(buffer, report + 1, static_cast<size_t>(count));
            return count;
        }
        if (closeRequested()) return -1;
        // A remainder under 1 ms is cut to a slice of 0, which ends the read here instead of
        // looping until the deadline.
        if (slice == 0 || Clock::now() >= deadline || abortRaised()) return 0;
    }
}

int HidCommDevice::deviceWrite(const uint8_t* bytes, int count) {
    // The bytes after the id start as zero, so a 4-byte frame goes out followed by six zeros.
    uint8_t report[kReportSize] = {kReportId};
    std::memcpy(report + 1, bytes, static_cast<size_t>(std::clamp(count, 0, kFrameBytesPerReport)));
    // Success is reported as count, not 11, because CommDevice::write compares the result with the
    // frame's length.
    return write_->write(report, kReportSize) == kReportSize ? count : -1;
}

}  // namespace kerrova
