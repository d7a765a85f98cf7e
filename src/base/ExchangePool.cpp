#include "base/ExchangePool.h"

#include <algorithm>

namespace kerrova {

ExchangePool& ExchangePool::shared() {
    static ExchangePool pool;
    return pool;
}

ExchangePool::ExchangePool(int maxThreads) : maxThreads_(std::max(1, maxThreads)) {}

ExchangePool::~ExchangePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

int ExchangePool::threadCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(threads_.size());
}

bool ExchangePool::takeJob(Batch*& batch, size_t& index) {
    if (batches_.empty()) return false;
    batch = batches_.front();
    index = batch->next++;
    if (batch->next == batch->count) batches_.pop_front();
    return true;
}

void ExchangePool::finish(Batch& batch) {
    // The batch lives on its caller's stack: once remaining is 0 it may be gone, so
    // nothing touches it after this.
    if (--batch.remaining == 0) done_.notify_all();
}

void ExchangePool::forEach(size_t count, const std::function<void(size_t)>& job) {
    if (count == 0) return;
    Batch batch;
    batch.job = &job;
    batch.count = count;
    batch.remaining = count;
    std::unique_lock lock(mutex_);
    batches_.push_back(&batch);
    // The caller takes one job itself; the threads take the others.
    size_t wanted = count - 1;
    const size_t waiting = static_cast<size_t>(idle_);
    if (wanted > waiting) {
        const size_t room = static_cast<size_t>(maxThreads_) - threads_.size();
        for (size_t n = std::min(wanted - waiting, room); n > 0; --n)
            threads_.emplace_back([this] { run(); });
    }
    if (wanted > 0) work_.notify_all();
    // The caller works on its own batch only: what it waits for ends sooner so.
    while (batch.next < batch.count) {
        const size_t index = batch.next++;
        if (batch.next == batch.count) batches_.remove(&batch);
        lock.unlock();
        job(index);
        lock.lock();
        --batch.remaining;
    }
    done_.wait(lock, [&batch] { return batch.remaining == 0; });
}

void ExchangePool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Batch* batch = nullptr;
        size_t index = 0;
        if (!takeJob(batch, index)) {
            if (stopping_) return;
            ++idle_;
            work_.wait(lock, [this] { return stopping_ || !batches_.empty(); });
            --idle_;
            continue;
        }
        const std::function<void(size_t)>& job = *batch->job;
        lock.unlock();
        job(index);
        lock.lock();
        finish(*batch);
    }
}

}  // namespace kerrova
