#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/HidBackend.h"

namespace kerrova::test {

// A scripted stand-in for the system's HID facility: lists the devices a test
// gives, and plays one device whose input reports the test queues (or that
// answers each request like an original probe).
class FakeHidBackend : public HidBackend {
  public:
    using Report = std::vector<uint8_t>;

    // One original probe.
    FakeHidBackend();
    explicit FakeHidBackend(std::vector<HidDeviceInfo> devices);
    static HidDeviceInfo originalProbe(const std::string& path);

    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, int& error) override;

    void setDevices(std::vector<HidDeviceInfo> devices);
    // The open calls with these numbers (0 = the first ever) fail with EACCES.
    void failOpens(std::vector<int> numbers);
    void queueReport(Report report);
    // Every later read fails.
    void failReads();
    // Answers every report written with one whose frame bytes are the opcode, the
    // sequence number and the serial number (big-endian).
    void answerLikeAProbe(uint32_t serialNumber);

    std::vector<Report> written() const;
    std::vector<std::string> opened() const;
    int liveHandles() const;
    // True when a handle was released while a read was still inside it.
    bool releasedDuringRead() const;

  private:
    class Handle;
    struct State {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::vector<HidDeviceInfo> devices;
        std::vector<int> failingOpens;
        int opens = 0;
        std::deque<Report> input;
        bool readsFail = false;
        bool answering = false;
        uint32_t serialNumber = 0;
        std::vector<Report> written;
        std::vector<std::string> opened;
        int live = 0;
        int reading = 0;
        bool releasedDuringRead = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kerrova::test
