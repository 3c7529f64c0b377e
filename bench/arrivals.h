// A count of arrivals on network threads, for a benchmark thread that waits
// until the count reaches a total: what the WebSocket benchmarks share.
#ifndef KIV_BENCH_ARRIVALS_H
#define KIV_BENCH_ARRIVALS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kiv_bench {

class arrivals {
public:
    // One more, from any thread.
    void arrived() {
        if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 >= target_.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            reached_.notify_one();
        }
    }
    // Until `target` have arrived.
    void wait_for(long target) {
        target_.store(target, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex_);
        reached_.wait(lock, [&] { return count_.load(std::memory_order_acquire) >= target; });
    }
    // The same; false when `timeout` passed first.
    bool wait_for(long target, std::chrono::milliseconds timeout) {
        target_.store(target, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex_);
        return reached_.wait_for(lock, timeout, [&] { return count_.load(std::memory_order_acquire) >= target; });
    }

private:
    std::atomic<long> count_{0};
    std::atomic<long> target_{-1};
    std::mutex mutex_;
    std::condition_variable reached_;
};

}  // namespace kiv_bench

#endif
