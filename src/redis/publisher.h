// The publishing half of the adapter: a bounded queue between publish() and
// a thread of its own that PUBLISHes on its own connection, in order.
#ifndef KIV_REDIS_PUBLISHER_H
#define KIV_REDIS_PUBLISHER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <kiv/redis/adapter.h>
#include "redis/connection.h"
#include "redis/hooks.h"

namespace kiv::redis::detail {

class publisher {
public:
    // Starts the thread, which runs until `stop` is raised.
    publisher(const options& opts, std::string server_id, const hooks& hooks, counters& counts, const wakeup& stop);
    // Joins the thread: `stop` must have been raised.
    ~publisher() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    publisher(const publisher&) = delete;
    publisher& operator=(const publisher&) = delete;

    // Queues a broadcast for the thread, or refuses it (see <kiv/redis/adapter.h>).
    websocket::publish_status offer(const websocket::audience& to, const websocket::encoded_packet& frames);
    // Counts a broadcast refused, for the counters and the next report.
    void refuse();
    bool connected() const;

private:
    struct queued {
        websocket::audience to;
        websocket::encoded_packet frames;
        std::size_t bytes;
    };

    void run();
    bool session(connection& c);
    // Writes what waits; the bytes of each go into `in_flight`, until its reply.
    void send_waiting(connection& c, std::deque<std::size_t>& in_flight);
    // Counts the replies read; false when Redis answered what was not asked.
    bool settle_replies(connection& c, std::deque<std::size_t>& in_flight);
    // Reports the refusals not yet reported, at most once a second unless `now`.
    void report_refusals(bool now);

    const options& options_;
    const std::string server_id_;
    const hooks& hooks_;
    counters& counts_;
    const wakeup& stop_;
    const wakeup work_;

    mutable std::mutex mutex_;
    bool up_ = false;             // the connection is ready: offer() queues
    std::deque<queued> waiting_;  // taken by offer(), not yet written
    std::size_t held_count_ = 0;  // broadcasts waiting or in flight
    std::size_t held_bytes_ = 0;  // and their bytes
    std::atomic<std::uint64_t> unreported_refusals_{0};
    std::chrono::steady_clock::time_point last_refusal_report_{};

    std::thread thread_;
};

}  // namespace kiv::redis::detail

#endif
