#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "devices/ProbeDevice.h"
#include "link/UDPCommController.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

namespace kerrova::test {

// A scripted probe for command codecs: answers every request with the payload set
// by the test (answer type = the request's opcode), or refuses it. The link is
// opened and synchronised before the test starts.
class CommandPeer {
  public:
    static constexpr int kAnswerWaitMs = 30000;

    CommandPeer()
        : peer_([this](const Bytes& request) -> std::vector<Reply> {
              std::lock_guard lock(mutex_);
              Bytes answer = frameBytes(refuse_ ? NakAnswer : request[0], request[1]);
              if (!refuse_ && request[0] != opcode::GetSerialNumber)
                  for (size_t i = 0; i < payload_.size() && i + 2 < answer.size(); ++i)
                      answer[2 + i] = payload_[i];
              return {{answer}};
          }),
          link_(kLoopback, peer_.port()),
          protocol(&link_),
          device(createNetworkDevice(ProbeModel::Net, kLoopback, 1)) {
        // Every request is answered: one answered late on a busy machine is waited for,
        // not sent again, so that each call shows as the one request it sends.
        protocol.timeoutMs = kAnswerWaitMs;
        int32_t serial = 0;
        protocol.GetSerialNumber(serial);
        device->firmwareVersion = "3.10";  // outside the day correction
        protocol.firmwareVersion = &device->firmwareVersion;
    }

    // Payload of the next answers, from frame byte 2.
    void answerWith(Bytes payload) {
        std::lock_guard lock(mutex_);
        payload_ = std::move(payload);
    }
    void refuseAll() {
        std::lock_guard lock(mutex_);
        refuse_ = true;
    }
    size_t requestCount() const { return peer_.received().size(); }
    // The requests since the given count.
    std::vector<Bytes> requestsSince(size_t count) const {
        auto all = peer_.received();
        return {all.begin() + static_cast<long>(count), all.end()};
    }

  private:
    std::mutex mutex_;
    Bytes payload_;
    bool refuse_ = false;
    ScriptedPeer peer_;
    UDPCommController link_;

  public:
    ProbeProtocol protocol;
    std::unique_ptr<ProbeDevice> device;
};

// The frame a request should be: opcode, then the payload from byte 2, zeros after.
inline Bytes expectedRequest(uint8_t opcode, const Bytes& payload) {
    Bytes frame(kFrameSize, 0);
    frame[0] = opcode;
    for (size_t i = 0; i < payload.size(); ++i) frame[2 + i] = payload[i];
    return frame;
}

// The request with its sequence byte cleared, for comparing with expectedRequest.
inline Bytes withoutSequence(Bytes frame) {
    frame[kSequenceByte] = 0;
    return frame;
}

// Sets TZ and a fixed "now" for one test; restores both afterwards.
class ZoneAndClock {
  public:
    explicit ZoneAndClock(const char* zone, std::time_t now = 0) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
        fixedNow() = now;
        if (now != 0) setNowSource([] { return fixedNow(); });
    }
    ~ZoneAndClock() {
        setNowSource(nullptr);
        if (hadZone_)
            ::setenv("TZ", oldZone_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    void setNow(std::time_t now) {
        fixedNow() = now;
        setNowSource([] { return fixedNow(); });
    }
    static std::time_t& fixedNow() {
        static std::time_t now = 0;
        return now;
    }

  private:
    bool hadZone_ = false;
    std::string oldZone_;
};

// The probe's time stamp of a UTC date and time.
inline uint32_t probeTime(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0) {
    return static_cast<uint32_t>(utcTime(year, month, day, hour, minute, second) - kProbeEpoch);
}

}  // namespace kerrova::test
