/*
 * Checks that posted jobs run singly, in posting order and off the poster's thread, and how
 * waiting and destruction treat a job still running. Jobs report through locals captured by
 * reference, so these are declared before the queue and outlive its destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/WorkQueue.h"

using namespace kerrova;

TEST(WorkQueue, RunsJobsOneAfterAnotherInOrderOffTheCallersThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    // Plain variables will do here: jobs never overlap, and the checks come after waitIdle and the
    // queue's destruction.
    bool overlapped = false;
    bool onCaller = false;
    const auto caller = std::this_thread::get_id();
    {
        WorkQueue queue;
        for (int i = 0; i < 50; ++i)
            queue.post([&, i] {
                if (++running > 1) overlapped = true;
                if (std::this_thread::get_id() == caller) onCaller = true;
                order.push_back(i);
                --running;
            });
        ASSERT_TRUE(queue.waitIdle(60000));
        EXPECT_TRUE(queue.idle());
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onCaller);
}

TEST(WorkQueue, WaitIdleGivesUpOnAJobThatGoesOn) {
    std::atomic<bool> release{false};
    WorkQueue queue;
    queue.post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_FALSE(queue.waitIdle(20));
    EXPECT_FALSE(queue.idle());
    // Needed before the scope ends: the destructor waits for the running job, which loops until
    // this is set.
    release = true;
    EXPECT_TRUE(queue.waitIdle(60000));
}

// The destructor waits for the running job and drops the ones not yet started.
TEST(WorkQueue, DestructionFinishesTheRunningJobAndDropsTheRest) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> laterJobs{0};
    {
        WorkQueue queue;
        queue.post([&] {
            // The loop below waits for this, so destruction meets a running job and not one it
            // would drop.
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        for (int i = 0; i < 10; ++i) queue.post([&] { ++laterJobs; });
        while (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(laterJobs, 0);
}
