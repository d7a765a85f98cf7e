#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace kerrova {

// A bounded set of threads that runs the probes' exchanges of one poll side by
// side: a poll over N probes keeps at most kMaxThreads of them (plus the caller)
// busy at once, whatever N, so a fleet of probes never makes a thread per probe.
// A silent probe holds one thread for its time-outs while the others go on with
// the answering probes; so a poll costs about one silent probe's time-outs as long
// as fewer probes are silent than there are threads.
//
// Threads start when first needed and stay until the pool goes. Several callers
// may run batches at once (and a job may run a batch of its own): each caller
// takes jobs of its own batch too, so a batch always ends even when every thread
// is busy elsewhere.
class ExchangePool {
  public:
    static constexpr int kMaxThreads = 20;

    // The program's pool, shared by the summary, the alarm watch and the command line.
    static ExchangePool& shared();

    explicit ExchangePool(int maxThreads = kMaxThreads);
    ~ExchangePool();
    ExchangePool(const ExchangePool&) = delete;
    ExchangePool& operator=(const ExchangePool&) = delete;

    // Runs job(0) .. job(count - 1), started in that order, on the pool's threads and
    // the caller's; returns when every one has ended.
    void forEach(size_t count, const std::function<void(size_t)>& job);

    // Threads started so far (never more than the bound).
    int threadCount() const;
    int maxThreads() const { return maxThreads_; }

  private:
    struct Batch {
        const std::function<void(size_t)>* job = nullptr;
        size_t count = 0;
        size_t next = 0;       // the first job not yet taken
        size_t remaining = 0;  // jobs not yet ended
    };

    void run();
    // Takes the next job of any batch; false when none waits. Under mutex_.
    bool takeJob(Batch*& batch, size_t& index);
    void finish(Batch& batch);

    const int maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::list<Batch*> batches_;  // batches with jobs not yet taken, oldest first
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace kerrova
