#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kerrova {

// One thread that runs the jobs given to it, one after another, in the order given.
// Whoever owns it decides how a running job is told to give up; the destructor
// drops the jobs not yet started and waits for the running one.
class WorkQueue {
  public:
    WorkQueue();
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(std::function<void()> job);
    // Waits until no job runs or waits; false when that did not happen within the
    // time given (the jobs go on).
    bool waitIdle(int timeoutMs);
    bool idle() const;
    // Whether the caller is the queue's own thread.
    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kerrova
