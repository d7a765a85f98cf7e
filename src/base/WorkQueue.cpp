/*
 * One thread, started by the constructor, takes jobs from the front of jobs_ and runs them with
 * mutex_ released. The flag running_ covers that stretch, so idle and waitIdle still count a job
 * that has left the queue. The destructor sets stopping_, wakes the thread and joins it.
 */
#include "base/WorkQueue.h"

#include <chrono>

namespace kerrova {

WorkQueue::WorkQueue() : thread_([this] { run(); }) {}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void WorkQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Once stopping_ is set, a new job is dropped without a word to the caller.
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool WorkQueue::idle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !running_;
}

bool WorkQueue::waitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return jobs_.empty() && !running_; });
}

void WorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) break;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        // Unlocked, so the job itself may call post or idle, which lock mutex_.
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before anyone is told it has ended
        lock.lock();
        running_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

}  // namespace kerrova
