// Subscribes to the channel, resubscribing on every new connection, and
// turns each message into a delivery, or into a report when it is not a
// broadcast of another process that this one reads.
#include "redis/subscriber.h"

#include <exception>
#include <string_view>
#include <utility>

#include <hiredis/hiredis.h>

#include "redis/channel_message.h"

namespace kiv::redis::detail {
namespace {

std::string_view text_of(const redisReply& r) {
    return r.type == REDIS_REPLY_STRING || r.type == REDIS_REPLY_STATUS || r.type == REDIS_REPLY_ERROR
               ? std::string_view(r.str, r.len)
               : std::string_view();
}

// Whether `r` is the push ["<kind>", channel, ...] of `size` elements.
bool is_push(const redisReply& r, std::string_view kind, std::size_t size) {
    return r.type == REDIS_REPLY_ARRAY && r.elements == size && text_of(*r.element[0]) == kind;
}

}  // namespace

subscriber::subscriber(const options& opts, std::string server_id, const hooks& hooks, counters& counts,
                       const wakeup& stop)
    : options_(opts), server_id_(std::move(server_id)), hooks_(hooks), counts_(counts), stop_(stop), thread_([this] {
          keep_connected(options_, stop_, hooks_, "subscriber", [this](connection& c) { return session(c); });
      }) {}

bool subscriber::session(connection& c) {
    if (!options_.password.empty()) {
        const auto reply = c.exchange({"AUTH", options_.password});
        if (!reply)
            return false;
        if (reply->type == REDIS_REPLY_ERROR) {
            c.fail("AUTH refused: " + std::string(text_of(*reply)));
            return false;
        }
    }
    const auto reply = c.exchange({"SUBSCRIBE", options_.channel});
    if (!reply)
        return false;
    if (!is_push(*reply, "subscribe", 3)) {
        c.fail("SUBSCRIBE refused: " + std::string(text_of(*reply)));
        return false;
    }
    subscribed_.store(true, std::memory_order_release);

    // Redis sends a message whole, however long: past this, the rest of a
    // reply still arriving is a message above max_message_bytes, which would
    // otherwise be held in full.
    const std::size_t longest_reply = options_.max_message_bytes + options_.channel.size() + 64;
    try {
        for (;;) {
            const auto e = c.wait();
            if (e == connection::event::stopped || e == connection::event::broken)
                break;
            while (auto message = c.next_reply())
                receive(*message);
            if (c.partial_reply_bytes() > longest_reply) {
                counts_.dropped_foreign.fetch_add(1, std::memory_order_relaxed);
                c.fail("a message above max_message_bytes (" + std::to_string(options_.max_message_bytes) +
                       ") on the channel: dropped, with what Redis sent after it on that connection");
                break;
            }
        }
    } catch (const std::exception& e) {
        // Memory ran out: this connection ends as if it broke.
        c.fail(e.what());
    }
    subscribed_.store(false, std::memory_order_release);
    return true;
}

void subscriber::receive(const redisReply& reply) {
    // Redis' own pushes (the subscription's confirmations) carry no broadcast.
    if (!is_push(reply, "message", 3))
        return;
    const redisReply& payload = *reply.element[2];
    decoded_message message;
    switch (decode_message(text_of(payload), server_id_, message)) {
    case message_status::own: return;
    case message_status::read:
        if (hooks_.deliver_broadcast(message.to, message.frames))
            counts_.delivered.fetch_add(1, std::memory_order_relaxed);
        return;
    case message_status::unreadable:
        counts_.dropped_foreign.fetch_add(1, std::memory_order_relaxed);
        hooks_.report_error("dropped from channel " + options_.channel + ": " + message.why);
        return;
    }
}

}  // namespace kiv::redis::detail
