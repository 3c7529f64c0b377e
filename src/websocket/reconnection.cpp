// A client's reconnection: whether a lost connection is worth another, what
// of the write queue and the awaited acks it keeps, the backoff's delays,
// and what goes first once it is back.
#include "websocket/connection.h"

#include <set>
#include <string>
#include <vector>

#include "websocket/wire.h"

namespace kiv::websocket {

namespace beast = boost::beast;

// --- On the strand: a client's reconnection -----------------------------------

bool session::connection::should_reconnect() const {
    if (!is_client_ || !options_.reconnect.enabled || !was_open_ || sent_code_ != 0 || closing_)
        return false;
    if (read_ec_ != beast::websocket::error::closed)
        return true;  // lost without a close frame
    const auto code = on_stream([](auto& ws) { return ws.reason(); }).code;
    return code == 1001 || code == 1012 || code == 1013;
}

void session::connection::lost_connection() {
    open_ = false;
    read_stopped_ = false;
    close_sent_ = false;
    closed_first_ = false;
    corked_ = false;
    const error_code last = read_ec_;
    read_ec_ = {};
    close_ec_ = {};
    manager_.reset();
    waiting_text_bytes_ = 0;
    trim_queue();
    // The acks of events that had left are settled; those still queued wait.
    std::set<ack_id> queued;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        for (const outgoing& f : inbox_)
            if (f.ack_plus_one != 0)
                queued.insert(f.ack_plus_one - 1);
    }
    for (std::size_t i = 0; i < queue_.size(); ++i)
        if (queue_.at(i).ack_plus_one != 0)
            queued.insert(queue_.at(i).ack_plus_one - 1);
    for (const ack_id id : tracker_.waiting_ids())
        if (queued.count(id) == 0)
            guarded([&] { tracker_.cancel(id); });
    if (!ended_flag_)
        schedule_reconnect(last);
}

// Keeps the whole packets that had not begun to leave: not the rest of one
// cut off, nor a pong owed on the old connection.
void session::connection::trim_queue() {
    detail::frame_queue<outgoing> kept;
    bool keeping = false;
    while (!queue_.empty()) {
        outgoing f = std::move(queue_.front());
        queue_.pop_front();
        if (f.starts_packet)
            keeping = !f.is_pong;
        if (keeping) {
            kept.push_back(std::move(f));
            continue;
        }
        const std::size_t cost = detail::frame_cost(f.bytes->size());
        cost_in_queue_ -= cost;
        queued_bytes_ -= cost;
    }
    queue_ = std::move(kept);
    pong_queued_ = false;
}

void session::connection::schedule_reconnect(error_code last) {
    const reconnection& rule = options_.reconnect;
    ++attempt_;
    reconnect_attempt_running_ = false;
    if (rule.max_attempts != 0 && attempt_ > rule.max_attempts) {
        const std::size_t attempts = attempt_ - 1;
        attempt_ = 0;
        if (on_reconnect_failed_)
            guarded([&] { on_reconnect_failed_(owner_, attempts); });
        return end(last);
    }
    // initial_delay * 2^(attempt - 1), at most max_delay, moved at random.
    const auto most = static_cast<double>(rule.max_delay.count());
    double delay = static_cast<double>(rule.initial_delay.count());
    for (std::size_t i = 1; i < attempt_ && delay < most; ++i)
        delay *= 2;
    delay = std::min(delay, most);
    jitter_state_ = jitter_state_ * 1664525U + 1013904223U;
    const double unit = static_cast<double>(jitter_state_ >> 8) / static_cast<double>(1U << 24);  // in [0, 1)
    delay *= 1 + rule.randomization * (2 * unit - 1);
    const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::max(delay, 0.0)));
    if (on_reconnecting_)
        guarded([&] { on_reconnecting_(owner_, attempt_, wait); });
    if (ended_flag_ || closing_)
        return end(last);
    if (!reconnect_timer_)
        reconnect_timer_.emplace(strand_);
    reconnect_timer_->expires_after(wait);
    reconnect_timer_->async_wait([self = keep(), this](error_code ec) {
        if (ec || ended_flag_)
            return;
        reconnect_attempt_running_ = true;
#if KIV_WEBSOCKET_TLS
        if (tls_)
            ws_.emplace<tls_stream>(tcp::socket(strand_), tls_->context);
        else
#endif
            ws_.emplace<plain_stream>(tcp::socket(strand_));
        resolve(host_, port_, path_);
    });
}

// Back: the namespaces it had connected go first, then what waited.
void session::connection::reconnected() {
    const std::size_t attempts = attempt_;
    attempt_ = 0;
    reconnect_attempt_running_ = false;
    std::vector<outgoing> connects;
    std::size_t cost = 0;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        for (const auto& [nsp, auth] : connected_) {
            encoded_packet frames;
            cost += detail::encode(packet(packet::type_connect, nsp, auth), frames);
            append(connects, frames, std::nullopt);
        }
    }
    detail::frame_queue<outgoing> rebuilt;
    for (auto& f : connects)
        rebuilt.push_back(std::move(f));
    while (!queue_.empty()) {
        rebuilt.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    queue_ = std::move(rebuilt);
    queued_bytes_ += cost;
    cost_in_queue_ += cost;
    if (on_reconnect_)
        guarded([&] { on_reconnect_(owner_, attempts); });
}

}  // namespace kiv::websocket
