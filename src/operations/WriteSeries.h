#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "operations/OperationContext.h"

namespace kerrova {

// Follows a procedure from its reads into its writes. Before the first write a
// cancel stops it; from the first write on the series runs to its end and only a
// forced end stops it, since a probe left half-written is worse than a late stop.
class WriteSeries {
  public:
    explicit WriteSeries(const OperationContext& context) : context_(context) {}

    // Asked before each command: true once the procedure is to stop.
    bool stopped() {
        if (!stopped_) stopped_ = writing_ ? forced() : context_.cancelled();
        return stopped_;
    }
    // Just before a write: the first one tells whoever runs the procedure.
    void beginWrite() {
        if (writing_) return;
        writing_ = true;
        if (context_.writing) context_.writing();
    }
    bool writing() const { return writing_; }
    // Stopped after a write had gone out: the probe may be half-written.
    bool cutWhileWriting() const { return stopped_ && writing_; }
    // The timed steps' waits; a cancel shortens them only while nothing is written.
    void wait(int ms) {
        if (stopped()) return;
        if (context_.sleep) {
            context_.sleep(ms);
            return;
        }
        constexpr int kSliceMs = 50;
        for (int waited = 0; waited < ms && !stopped(); waited += kSliceMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, ms - waited)));
    }

  private:
    bool forced() const { return context_.force != nullptr && context_.force->load(); }

    const OperationContext& context_;
    bool writing_ = false;
    bool stopped_ = false;
};

}  // namespace kerrova
