// Packets by intent: events by name, the acks that answer them, the other
// packets a connection needs, and the two pieces that sit between a
// transport and an application: a tracker of the acks a sender waits for,
// and a router from (namespace, event name) to handlers.
//
// An event's message is an array: its name, then its arguments.
//
//     42/chat,7["message","hello",{"to":"ann"}]   kiv::event("/chat", "message", {"hello", to}, 7)
//     43/chat,7["delivered"]                      kiv::ack_for(received, {"delivered"})
//
// Rules of a connection, which kiv's WebSocket session follows by itself:
// - Namespaces. Before its first event in a namespace other than "/", a
//   client sends connect_packet(nsp): the text frame "40/nsp", which readers
//   take as they take "40/nsp,". "/" needs none.
// - Pings. Whoever receives a ping "2" (a packet_manager delivers it as a
//   packet of frame kind frame_ping) answers it with pong(), the frame "3";
//   a pong is answered by nothing.
// - Ack ids are per connection: the sender picks them (an ack_tracker does),
//   the receiver repeats one in its ack, once.
//
// Threads: the builders and the UTF-8 functions keep no state and may be
// called from any thread; the tracker and the router say what they allow.
#ifndef KIV_EVENT_H
#define KIV_EVENT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kiv_build.h"
#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_packet_record.h"
#include "kiv_view.h"

namespace kiv {

// The type of an ack id everywhere above the packet record: what the
// builders take, what get_ack_id() and the tracker hand out. A packet stores
// a signed 32-bit id, so ids run from 0 to max_ack_id.
using ack_id = std::uint32_t;
constexpr ack_id max_ack_id = 0x7FFFFFFF;  // the largest id a packet holds

// The packet's ack id, or nothing when it carries none.
inline std::optional<ack_id> get_ack_id(const packet& p) {
    if (!p.has_pack_id())
        return std::nullopt;
    return p.get_pack_id();
}

// An event `name` with its arguments in namespace `nsp`, asking for an ack
// when `id` is given. An id above max_ack_id raises std::out_of_range. The
// namespace is checked when the packet is encoded (packet::accept).
KIV_API packet event(const std::string& nsp, std::string_view name, std::initializer_list<value> args = {},
                     std::optional<ack_id> id = std::nullopt);
KIV_API packet event(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
                     std::optional<ack_id> id = std::nullopt);

// The ack that answers `received` with the given arguments: its namespace
// and ack id are those of `received`. A packet without an ack id raises
// std::invalid_argument: nobody waits for the answer.
KIV_API packet ack_for(const packet& received, std::initializer_list<value> args = {});
KIV_API packet ack_for(const packet& received, std::vector<std::shared_ptr<message>> args);

// What a client sends before its first event in `nsp` ("40/nsp").
KIV_API packet connect_packet(const std::string& nsp);
// The answer to a ping ("3").
inline packet pong() { return packet(packet::frame_pong); }

// Where the text frame of `p` would not be valid UTF-8, which a WebSocket
// text message must be: "namespace", or the JSON Pointer of the string ("/1/text")
// or of the member whose key is invalid; nothing when it is valid. Binary
// values are not text and are never looked at. A message that holds itself
// raises std::invalid_argument.
KIV_API std::optional<std::string> invalid_utf8_location(const packet& p);
// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
KIV_API bool is_valid_utf8(std::string_view text);

// --- Acks a sender waits for ---------------------------------------------

// How a wait for an ack ended.
enum class ack_outcome {
    answered,   // the peer's ack arrived
    timed_out,  // its deadline passed first
    cancelled,  // the connection ended, or the wait was called off
};
// The outcome in a word or two, for logs: "answered", "timed out", ...
KIV_API const char* describe(ack_outcome outcome);
// The outcome as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(ack_outcome outcome);

// What a waiting sender is told, once.
struct ack_result {
    // How the wait ended.
    ack_outcome outcome = ack_outcome::cancelled;
    // The ack's message, an array of its arguments; empty unless answered.
    std::shared_ptr<message> args;

    // Argument `index` of the ack; absent when there is none.
    message_view arg(std::size_t index) const { return message_view(args)[index]; }
};

// What became of an ack handed to ack_tracker::answer.
enum class ack_match {
    matched,     // a sender waited for it: its callback ran
    unexpected,  // nobody waits for that id in that namespace (late, doubled or made up): dropped
    not_an_ack,  // the packet is no ack, or carries no id
};
// The match in a few words, for logs.
KIV_API const char* describe(ack_match match);
// The match as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(ack_match match);

// Hands out ack ids and keeps one callback per id until the ack arrives, its
// deadline passes or the wait is cancelled; each callback runs exactly once.
// It has no thread and reads no clock: deadlines are time points the caller
// passes, and expire(now) ends those that have passed. At most
// max_outstanding acks wait at once; ids count up, wrap after
// max_ack_id and skip ids still waiting.
//
// Threads: every member may be called from any thread. Callbacks run on the
// calling thread after the tracker's lock is released, so they may call the
// tracker. An exception from a callback passes to the caller; its wait is
// settled all the same, and expire() and cancel_all() run every callback
// due before they pass on the first exception.
class KIV_API ack_tracker {
public:
    using clock = std::chrono::steady_clock;                  // the clock of the deadlines
    using callback = std::function<void(const ack_result&)>;  // told how a wait ended, once

    // The waits a new tracker allows at once.
    static constexpr std::size_t default_max_outstanding = 4096;

    // Ids count from `first_id`; std::invalid_argument for a max_outstanding
    // of 0 or a first_id above max_ack_id.
    explicit ack_tracker(std::size_t max_outstanding = default_max_outstanding, ack_id first_id = 0);
    ack_tracker(const ack_tracker&) = delete;
    ack_tracker& operator=(const ack_tracker&) = delete;

    // A new id for an ack awaited in `nsp` until `deadline`, with its
    // callback; nothing when max_outstanding acks wait already (the event
    // must then not be sent with an id).
    std::optional<ack_id> expect(const std::string& nsp, clock::time_point deadline, callback on_result);
    // Drops a wait without calling its callback (the event was never sent).
    // False when `id` was not waiting.
    bool forget(ack_id id);
    // Settles one wait as cancelled, calling its callback. False when `id`
    // was not waiting.
    bool cancel(ack_id id);

    // Settles the wait that a received ack answers.
    ack_match answer(const packet& ack);
    // Times out every wait whose deadline is at or before `now`; the count.
    std::size_t expire(clock::time_point now);
    // Cancels every wait (the connection ended); the count.
    std::size_t cancel_all();

    // The ids awaited now, in no order.
    std::vector<ack_id> waiting_ids() const;
    // How many acks wait now, and how many may wait at once.
    std::size_t outstanding() const;
    std::size_t max_outstanding() const { return max_outstanding_; }
    // The earliest deadline of a wait, if any waits.
    std::optional<clock::time_point> next_deadline() const;

private:
    struct waiting {
        std::string nsp;
        clock::time_point deadline;
        callback on_result;
    };
    // Takes the waits out under the lock; the callbacks run after it.
    std::vector<callback> take_all();

    const std::size_t max_outstanding_;
    mutable std::mutex mutex_;
    ack_id next_id_;
    std::unordered_map<ack_id, waiting> waiting_;
    std::set<std::pair<clock::time_point, ack_id>> deadlines_;
};

// --- Events to handlers ----------------------------------------------------

// An event as its handler sees it: the packet, its arguments as views, and
// a way to answer the ack the sender asked for. It lives for the handler's
// call, on the handler's thread; views and the packet must not be kept
// beyond it (copy the packet, or the message pointer, to keep them).
class KIV_API received_event {
public:
    // Sends a packet back to the event's sender.
    using sender = std::function<void(packet&&)>;

    // The event in `p`, whose ack goes out through `reply`; both must outlive it.
    received_event(const packet& p, const sender& reply) : packet_(p), reply_(reply) {}

    // The event's packet, and its namespace.
    const packet& get_packet() const { return packet_; }
    const std::string& nsp() const { return packet_.get_nsp(); }
    // The event's name; empty when its first element is not a string.
    std::string_view name() const { return packet_.event_name().value_or(std::string_view()); }
    // The arguments after the name, read through the packet's view, so that
    // a compact packet builds no tree for them.
    std::size_t arg_count() const;
    message_view arg(std::size_t index) const { return packet_.view()[index + 1]; }

    // Whether the sender asked for an ack that has not been sent yet.
    bool wants_ack() const { return packet_.has_pack_id() && !acked_; }
    // Sends the ack with these arguments through the sender, once; false
    // (nothing sent) when no ack was asked for or it was sent already.
    // The sender's exceptions pass to the caller.
    bool ack(std::initializer_list<value> args = {});
    bool ack(std::vector<std::shared_ptr<message>> args);

private:
    const packet& packet_;
    const sender& reply_;
    bool acked_ = false;
};

// What a router did with a packet.
enum class route_outcome {
    handled,       // the event's handler ran
    fallback,      // no handler for it: the fallback ran
    unhandled,     // no handler and no fallback: dropped
    not_an_event,  // the packet is no event (an ack, a ping, a connect): left to the caller
};
// The outcome in a few words, for logs.
KIV_API const char* describe(route_outcome outcome);
// The outcome as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(route_outcome outcome);

// Routes events by (namespace, event name) to handlers, and events that no
// handler takes to a fallback.
//
// Threads: set up handlers first; dispatch() may then run on several
// threads at once (the handlers must allow it). on(), on_unknown() and
// clear() must not overlap anything else.
class KIV_API event_router {
public:
    // Takes an event from dispatch().
    using handler = std::function<void(received_event&)>;

    // Handles the event `name` in `nsp`, replacing a handler there; an empty
    // handler removes it.
    void on(const std::string& nsp, const std::string& name, handler h);
    // Handles every event that no handler takes; empty: none.
    void on_unknown(handler h);
    // Drops every handler and the fallback.
    void clear();

    // Calls the handler that takes `p`, with `reply` to answer through.
    // Exceptions of the handler pass to the caller.
    route_outcome dispatch(const packet& p, const received_event::sender& reply) const;

private:
    std::map<std::string, std::map<std::string, handler, std::less<>>, std::less<>> handlers_;
    handler unknown_;
};

}  // namespace kiv

// The outcomes above convert to std::error_code.
namespace std {
template <>
struct is_error_code_enum<kiv::ack_outcome> : true_type {};
template <>
struct is_error_code_enum<kiv::ack_match> : true_type {};
template <>
struct is_error_code_enum<kiv::route_outcome> : true_type {};
}  // namespace std

#endif
