#pragma once

#include <chrono>

#include "link/CommController.h"

namespace kerrova {

// Lends a device's link to one scrape with a hard end: every wait for an answer is
// cut to the time left, and once the time is up nothing more is sent or awaited,
// so a silent or slow probe cannot hold the scrape past Prometheus's time-out.
class DeadlineLink : public CommController {
  public:
    using Clock = std::chrono::steady_clock;

    DeadlineLink(CommController& link, Clock::time_point deadline);

    int open() override;
    int send(const uint8_t* data, int count) override;
    int receive(uint8_t* buffer, int length, int timeoutMs) override;
    int close() override;

  private:
    // Milliseconds left, 0 when the time is up.
    int remainingMs() const;
    // The exchange reads the state of the link it is given: keep it the lent link's.
    int mirror(int result);

    CommController& link_;
    Clock::time_point deadline_;
};

}  // namespace kerrova
