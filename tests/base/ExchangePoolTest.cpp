#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/ExchangePool.h"

using namespace kerrova;

namespace {

// Waits for a condition another thread brings about; false after a generous while.
template <typename F>
bool eventually(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// A table of batch sizes against pool sizes: every job runs once, no more run at
// once than the pool's threads and the caller, and the pool never grows past its bound.
TEST(ExchangePool, RunsEveryJobOnceWithinItsBound) {
    struct Case {
        int threads;
        size_t jobs;
    };
    for (const Case c : {Case{1, 1}, Case{1, 7}, Case{4, 3}, Case{4, 200}, Case{20, 400}}) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", jobs " + std::to_string(c.jobs));
        ExchangePool pool(c.threads);
        std::vector<std::atomic<int>> runs(c.jobs);
        std::atomic<int> running{0};
        std::atomic<int> mostAtOnce{0};
        std::mutex threadsMutex;
        std::set<std::thread::id> threads;
        pool.forEach(c.jobs, [&](size_t i) {
            const int now = ++running;
            int seen = mostAtOnce;
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard guard(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            ++runs[i];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
        });
        for (size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(runs[i], 1) << "job " << i;
        EXPECT_LE(mostAtOnce, c.threads + 1);
        EXPECT_LE(pool.threadCount(), c.threads);
        EXPECT_LE(threads.size(), static_cast<size_t>(c.threads) + 1);
    }
}

// Jobs that block (a silent probe's time-outs) hold one thread each; the others go
// on meanwhile. Here the blocked ones are only let go once every quick one has run:
// a pool that ran them one after another would never get there.
TEST(ExchangePool, BlockedJobsHoldUpNoOther) {
    ExchangePool pool(8);
    constexpr size_t kBlocked = 5;
    constexpr size_t kJobs = 100;
    std::atomic<size_t> quickDone{0};
    std::atomic<bool> released{false};
    std::atomic<bool> gaveUp{false};
    pool.forEach(kJobs, [&](size_t i) {
        if (i < kBlocked) {
            if (!eventually([&] { return quickDone == kJobs - kBlocked; })) gaveUp = true;
            released = true;
            return;
        }
        ++quickDone;
    });
    EXPECT_FALSE(gaveUp);
    EXPECT_TRUE(released);
    EXPECT_EQ(quickDone, kJobs - kBlocked);
}

// Batches from several callers at once, and a batch started from inside a job,
// all end, also when every thread of the pool is taken.
TEST(ExchangePool, ConcurrentAndNestedBatchesEnd) {
    ExchangePool pool(2);
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            pool.forEach(6, [&](size_t) {
                pool.forEach(3, [&](size_t) { ++total; });
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(total, 4 * 6 * 3);
    EXPECT_LE(pool.threadCount(), 2);
}

TEST(ExchangePool, AnEmptyBatchStartsNoThread) {
    ExchangePool pool(4);
    pool.forEach(0, [](size_t) { ADD_FAILURE() << "no job to run"; });
    EXPECT_EQ(pool.threadCount(), 0);
}
