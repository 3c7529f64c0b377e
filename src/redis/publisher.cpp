// Publishes the broadcasts queued by publish() on a connection of its own,
// in the order taken, pipelined, and settles each with Redis' reply: carried
// when acknowledged, not carried when refused or lost with the connection.
#include "redis/publisher.h"

#include <exception>
#include <utility>

#include <hiredis/hiredis.h>

#include "redis/channel_message.h"

namespace kiv::redis::detail {

publisher::publisher(const options& opts, std::string server_id, const hooks& hooks, counters& counts,
                     const wakeup& stop)
    : options_(opts), server_id_(std::move(server_id)), hooks_(hooks), counts_(counts), stop_(stop), thread_([this] {
          run();
      }) {}

bool publisher::connected() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return up_;
}

void publisher::refuse() {
    counts_.not_carried.fetch_add(1, std::memory_order_relaxed);
    unreported_refusals_.fetch_add(1, std::memory_order_relaxed);
}

websocket::publish_status publisher::offer(const websocket::audience& to, const websocket::encoded_packet& frames) {
    const std::size_t bytes = encoded_size(server_id_, to, frames);
    bool taken = false;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken = up_ && bytes <= options_.max_message_bytes && held_count_ < options_.max_queued_broadcasts &&
                (held_count_ == 0 || held_bytes_ + bytes <= options_.max_queued_bytes);
        if (taken) {
            waiting_.push_back({to, frames, bytes});
            ++held_count_;
            held_bytes_ += bytes;
            // The thread takes everything that waits whenever it wakes: only
            // the first of a run needs to wake it.
            wake = waiting_.size() == 1;
        }
    }
    if (!taken) {
        refuse();
        return websocket::publish_status::not_carried;
    }
    if (wake)
        work_.raise();
    return websocket::publish_status::published;
}

void publisher::run() {
    keep_connected(
        options_, stop_, hooks_, "publisher", [this](connection& c) { return session(c); },
        [this] { report_refusals(true); });
    report_refusals(true);
}

bool publisher::session(connection& c) {
    if (!options_.password.empty()) {
        const auto reply = c.exchange({"AUTH", options_.password});
        if (!reply)
            return false;
        if (reply->type == REDIS_REPLY_ERROR) {
            c.fail("AUTH refused: " + std::string(reply->str, reply->len));
            return false;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        up_ = true;
    }
    report_refusals(true);

    std::deque<std::size_t> in_flight;
    try {
        for (;;) {
            const auto e = c.wait(&work_);
            if (e == connection::event::stopped || e == connection::event::broken)
                break;
            if (e == connection::event::work) {
                work_.clear();
                send_waiting(c, in_flight);
            }
            if (!settle_replies(c, in_flight))
                break;
            report_refusals(false);
        }
    } catch (const std::exception& e) {
        // Memory ran out: this connection ends as if it broke.
        c.fail(e.what());
    }

    // What was taken and not acknowledged is lost with this connection.
    std::size_t lost = in_flight.size();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        up_ = false;
        lost += waiting_.size();
        waiting_.clear();
        held_count_ = 0;
        held_bytes_ = 0;
    }
    if (lost) {
        counts_.not_carried.fetch_add(lost, std::memory_order_relaxed);
        hooks_.report_error(std::to_string(lost) + " broadcasts taken for Redis were not acknowledged before " +
                            (stop_.raised() ? "the adapter stopped" : "the connection ended") +
                            ": counted as not carried");
    }
    return true;
}

void publisher::send_waiting(connection& c, std::deque<std::size_t>& in_flight) {
    std::deque<queued> batch;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(waiting_);
    }
    for (auto& item : batch) {
        // Taken, it is settled by a reply or lost with the connection, even
        // when it cannot be sent.
        in_flight.push_back(item.bytes);
        if (c.broken())
            continue;
        try {
            c.queue({"PUBLISH", options_.channel, encode_message(server_id_, item.to, item.frames)});
        } catch (const std::exception& e) {
            c.fail(e.what());
        }
        // The frames are in hiredis' output now: let the server's buffers go.
        item = {};
    }
    c.flush();
}

bool publisher::settle_replies(connection& c, std::deque<std::size_t>& in_flight) {
    while (auto reply = c.next_reply()) {
        if (in_flight.empty()) {
            c.fail("Redis answered a command that was not sent");
            return false;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --held_count_;
            held_bytes_ -= in_flight.front();
        }
        in_flight.pop_front();
        if (reply->type == REDIS_REPLY_ERROR) {
            counts_.not_carried.fetch_add(1, std::memory_order_relaxed);
            hooks_.report_error("Redis refused a broadcast: " + std::string(reply->str, reply->len));
        } else {
            counts_.carried.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return !c.broken();
}

void publisher::report_refusals(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - last_refusal_report_ < std::chrono::seconds(1))
        return;
    const auto refused = unreported_refusals_.exchange(0, std::memory_order_relaxed);
    if (!refused)
        return;
    last_refusal_report_ = time;
    try {
        hooks_.report_error(std::to_string(refused) +
                            " broadcasts were not carried to the other processes: Redis unreachable, the publish "
                            "queue full, or a broadcast above max_message_bytes");
    } catch (const std::exception&) {
        // No memory left to say so; not_carried() has them.
    }
}

}  // namespace kiv::redis::detail
