/*
 * Plays a HID system in memory: the backend hands out handles, and both sides work on one shared
 * State under its mutex. A test sets devices, failures and input through the backend, while the
 * code under test opens a handle, whose writes are logged and whose reads take from the front of
 * the input queue. The handles share that queue, so a report goes to whichever of them reads
 * first.
 */
#include "support/FakeHid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/HidCommDevice.h"

namespace kerrova::test {

class FakeHidBackend::Handle : public HidHandle {
  public:
    // The handle holds its own reference to the State, so it keeps working after the backend is
    // gone.
    Handle(std::shared_ptr<State> state, unsigned id) : state_(std::move(state)), id_(id) {}
    ~Handle() override {
        std::lock_guard lock(state_->mutex);
        --state_->live;
        // The count covers reads on all handles of this backend, not just on this one.
        if (state_->reading > 0) state_->releasedDuringRead = true;
    }

    int write(const uint8_t* report, int length) override {
        std::lock_guard lock(state_->mutex);
        Report bytes(report, report + length);
        state_->written.push_back(bytes);
        // Bytes 1 and 2 are copied into the answer, so a shorter report is logged but gets none.
        if (state_->answering && length >= 3) {
            Report answer(HidCommDevice::kReportSize, 0);
            answer[1] = bytes[1];
            answer[2] = bytes[2];
            // Highest byte first: serial number 0x01020304 puts 01, 02, 03, 04 at indexes 3 to 6.
            for (int i = 0; i < 4; ++i)
                answer[3 + i] = static_cast<uint8_t>(state_->serialNumber >> (24 - 8 * i));
            state_->input.push_back(answer);
            state_->arrived.notify_all();
        }
        return length;
    }

    int read(uint8_t* report, int length, int timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        ++state_->reading;
        // The wait gives up the mutex, so write, queueReport and a handle's destructor can run
        // meanwhile; the raised count is what lets the destructor notice this read.
        state_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return state_->readsFail || !state_->input.empty(); });
        --state_->reading;
        // Failure is checked before the queue: reports still waiting are not delivered once
        // failReads was called.
        if (state_->readsFail) return -1;
        if (state_->input.empty()) return 0;
        Report next = std::move(state_->input.front());
        state_->input.pop_front();
        // A report longer than the caller's buffer is cut, and its tail is lost because the report
        // has already left the queue.
        int n = std::min(length, static_cast<int>(next.size()));
        std::memcpy(report, next.data(), static_cast<size_t>(n));
        return n;
    }

    unsigned traceId() const override { return id_; }

  private:
    std::shared_ptr<State> state_;
    unsigned id_;
};

FakeHidBackend::FakeHidBackend() : FakeHidBackend({originalProbe("/dev/hidraw-fake0")}) {}

FakeHidBackend::FakeHidBackend(std::vector<HidDeviceInfo> devices) {
    state_->devices = std::move(devices);
}

HidDeviceInfo FakeHidBackend::originalProbe(const std::string& path) {
    return {path, HidCommDevice::kHidVendorId, HidCommDevice::kHidProductId};
}

std::vector<HidDeviceInfo> FakeHidBackend::enumerate() {
    std::lock_guard lock(state_->mutex);
    return state_->devices;
}

std::unique_ptr<HidHandle> FakeHidBackend::open(const std::string& path, int& error) {
    std::lock_guard lock(state_->mutex);
    // A failed open uses up a number too: after failOpens({1}) the first open gets id 0x100, the
    // second fails and the third gets 0x102.
    int number = state_->opens++;
    const auto& failing = state_->failingOpens;
    if (std::find(failing.begin(), failing.end(), number) != failing.end()) {
        error = EACCES;
        return nullptr;
    }
    error = 0;
    state_->opened.push_back(path);
    ++state_->live;
    return std::make_unique<Handle>(state_, 0x100u + static_cast<unsigned>(number));
}

void FakeHidBackend::setDevices(std::vector<HidDeviceInfo> devices) {
    std::lock_guard lock(state_->mutex);
    state_->devices = std::move(devices);
}

void FakeHidBackend::failOpens(std::vector<int> numbers) {
    std::lock_guard lock(state_->mutex);
    state_->failingOpens = std::move(numbers);
}

void FakeHidBackend::queueReport(Report report) {
    std::lock_guard lock(state_->mutex);
    state_->input.push_back(std::move(report));
    state_->arrived.notify_all();
}

void FakeHidBackend::failReads() {
    std::lock_guard lock(state_->mutex);
    state_->readsFail = true;
    state_->arrived.notify_all();
}

void FakeHidBackend::answerLikeAProbe(uint32_t serialNumber) {
    std::lock_guard lock(state_->mutex);
    state_->answering = true;
    state_->serialNumber = serialNumber;
}

std::vector<FakeHidBackend::Report> FakeHidBackend::written() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

std::vector<std::string> FakeHidBackend::opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}

int FakeHidBackend::liveHandles() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

bool FakeHidBackend::releasedDuringRead() const {
    std::lock_guard lock(state_->mutex);
    return state_->releasedDuringRead;
}

}  // namespace kerrova::test
