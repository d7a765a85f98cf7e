#include "operations/OperationContext.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kerrova {

void OperationContext::wait(int ms) const {
    if (sleep) {
        sleep(ms);
        return;
    }
    // In slices, so that a cancel is not held up by a long wait.
    constexpr int kSliceMs = 50;
    for (int waited = 0; waited < ms && !cancelled(); waited += kSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, ms - waited)));
}

}  // namespace kerrova
