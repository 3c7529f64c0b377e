// The receiving half of the adapter: a thread of its own, subscribed to the
// channel on its own connection, that reads each message and hands the
// broadcasts of the other processes to the server.
#ifndef KIV_REDIS_SUBSCRIBER_H
#define KIV_REDIS_SUBSCRIBER_H

#include <atomic>
#include <string>
#include <thread>

#include <kiv/redis/adapter.h>
#include "redis/connection.h"
#include "redis/hooks.h"

struct redisReply;

namespace kiv::redis::detail {

class subscriber {
public:
    // Starts the thread, which runs until `stop` is raised.
    subscriber(const options& opts, std::string server_id, const hooks& hooks, counters& counts, const wakeup& stop);
    // Joins the thread: `stop` must have been raised.
    ~subscriber() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    subscriber(const subscriber&) = delete;
    subscriber& operator=(const subscriber&) = delete;

    // Whether Redis has confirmed the subscription on the current connection.
    bool subscribed() const { return subscribed_.load(std::memory_order_acquire); }

private:
    bool session(connection& c);
    void receive(const redisReply& reply);

    const options& options_;
    const std::string server_id_;
    const hooks& hooks_;
    counters& counts_;
    const wakeup& stop_;
    std::atomic<bool> subscribed_{false};
    std::thread thread_;
};

}  // namespace kiv::redis::detail

#endif
