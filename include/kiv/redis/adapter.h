// Broadcasts carried between server processes over Redis publish/subscribe
// (the library kiv::redis, over hiredis; see <kiv/websocket/adapter.h> for
// the seam it fills).
//
//     kiv::redis::options ro;
//     ro.host = "10.0.0.5";
//     ro.channel = "chat";    // every process of one service shares it
//     kiv::websocket::server_options so;
//     so.broadcast_adapter = std::make_shared<kiv::redis::adapter>(ro);
//
// Every process publishes each of its broadcasts, once, on one channel, and
// every process subscribes to it: a broadcast costs one PUBLISH and one
// delivery to each process. A message on the channel carries a format
// version, the sender's server id, the audience and the frames; a process
// ignores its own, and reports (error_kind::adapter) and drops any message
// it cannot read: another application's, another version's, a truncated one
// or one above max_message_bytes. What it cannot read never reaches the
// server.
//
// Faults:
// - Redis down at start: start() returns at once and the adapter keeps
//   trying, with a backoff from reconnect_initial doubling up to
//   reconnect_max; each failed attempt is reported. Once it is back, the
//   adapter subscribes again; connected() tells whether it is.
// - While the publishing connection is down, publish() returns
//   publish_status::not_carried at once: nothing waits for Redis to return.
// - A slow Redis: what was handed to publish() and not yet acknowledged by
//   Redis is bounded by max_queued_broadcasts and max_queued_bytes; beyond
//   them, not_carried. A broadcast above max_message_bytes is never carried.
// - A broadcast handed over and then lost with the connection (before Redis
//   acknowledged it) is reported and counted as not carried (Redis may have
//   carried it nonetheless). What publish() refused is reported in sums:
//   after each failed connection attempt, once connected again, and at most
//   once a second while connected.
// - Order: the broadcasts of one process reach every other process in the
//   order publish() took them.
// Every broadcast handed to publish() ends counted in carried() or
// not_carried().
//
// Threads: two threads of its own, each with its own connection to Redis:
// one publishes what publish() queued, one reads the subscription and calls
// `deliver`; both call `report`. publish(), connected() and the counters may
// be called from any thread; start() and stop() once each, from the server.
// stop() (and the destructor, which calls it) ends both threads within about
// a poll: it waits neither for Redis nor for the queue to drain, and no
// deliver() or report() follows its return. `host` is resolved on the
// adapter's threads; give an address, or a name that resolves at once.
#ifndef KIV_REDIS_ADAPTER_H
#define KIV_REDIS_ADAPTER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <kiv/kiv_export.h>
#include <kiv/websocket/adapter.h>

namespace kiv::redis {

// Where Redis is, and the adapter's bounds.
struct options {
    // Redis' address (or a name that resolves at once).
    std::string host = "127.0.0.1";
    std::uint16_t port = 6379;  // Redis' port
    // Sent with AUTH on each connection when not empty.
    std::string password;
    // The channel every process of one service publishes on and subscribes
    // to; services that share a Redis use channels of their own.
    std::string channel = "kiv";
    // For connecting, and for the replies that open a connection (AUTH,
    // SUBSCRIBE).
    std::chrono::milliseconds connect_timeout{2000};
    // The wait before reconnecting, doubled after each failure up to
    // reconnect_max, and back to reconnect_initial once connected.
    std::chrono::milliseconds reconnect_initial{100};
    std::chrono::milliseconds reconnect_max{5000};  // the longest wait before reconnecting
    // What may wait, taken by publish() and not yet acknowledged by Redis:
    // broadcasts, and their bytes as they go on the channel (a broadcast is
    // always taken when nothing waits).
    std::size_t max_queued_broadcasts = 10000;
    std::size_t max_queued_bytes = std::size_t{16} << 20;  // the bytes of those
    // The longest message on the channel, published or read: a broadcast
    // above it is not carried, a message above it is dropped (and the
    // subscription reconnects, since Redis sends it whole).
    std::size_t max_message_bytes = std::size_t{8} << 20;
};

// The adapter described above.
class KIV_API adapter final : public websocket::adapter {
public:
    // Throws std::invalid_argument for options that cannot work (an empty
    // host or channel, a zero bound or timeout, reconnect_max below
    // reconnect_initial).
    explicit adapter(options opts = {});
    ~adapter() override;
    adapter(const adapter&) = delete;
    adapter& operator=(const adapter&) = delete;

    // See <kiv/websocket/adapter.h>. start() throws std::logic_error when
    // called a second time.
    void start(const std::string& server_id, deliver_function deliver, report_function report) override;
    // published (queued for Redis) or not_carried (not started, stopped,
    // not connected, queue full, too big); never blocks.
    websocket::publish_status publish(const websocket::audience& to, const websocket::encoded_packet& frames) override;
    void stop() override;

    // Whether both connections are up and the subscription confirmed.
    bool connected() const;
    // Broadcasts that Redis acknowledged.
    std::uint64_t carried() const;
    // Broadcasts refused by publish() or lost with a connection.
    std::uint64_t not_carried() const;
    // Broadcasts of other processes handed to `deliver`.
    std::uint64_t delivered() const;
    // Messages on the channel that were dropped as unreadable.
    std::uint64_t dropped_foreign() const;

    // The options it was made with.
    const options& get_options() const { return options_; }

private:
    struct state;
    const options options_;
    std::unique_ptr<state> state_;
};

}  // namespace kiv::redis

#endif
