// What a session does with each packet its manager finishes: pongs, acks,
// events to the router, and a server's answers to connects, disconnects and
// events in namespaces it has not admitted; a client's answers to its
// connects.
#include "websocket/connection.h"

#include <string>
#include <vector>

#include "websocket/hub.h"
#include "websocket/wire.h"

namespace kiv::websocket {

namespace {

// The packet type that leaves a namespace ("41/nsp"), which the record's
// enum leaves unnamed.
constexpr int disconnect_type = 1;

}  // namespace

// --- On the strand: packets -------------------------------------------------

void session::connection::deliver(const packet& p) {
    // A ping ends here once its pong is sent: neither the router nor on_packet_ sees it.
    if (p.get_frame() == packet::frame_ping)
        return send_pong();
    // Acks go to the tracker and no further, matched or not. One that matches nothing is only
    // reported.
    if (p.is_ack()) {
        if (tracker_.answer(p) == ack_match::unexpected)
            report(error{error_kind::unexpected_ack,
                         {},
                         frame_outcome::delivered,
                         "an ack that nobody waits for: id " + std::to_string(p.get_pack_id())});
        return;
    }
    const std::string& nsp = detail::namespace_name(p.get_nsp());
    if (p.get_frame() == packet::frame_message) {
        // Connects and disconnects are handled and then still go through the dispatch below. Only
        // a refused event returns early: one in "/chat" before its connect gets an error packet
        // and reaches no handler.
        if (!is_client_) {
            if (p.get_type() == packet::type_connect)
                answer_connect(p);
            else if (p.get_type() == disconnect_type)
                leave_namespace(nsp);
            else if (p.is_event() && !admits(nsp))
                return refuse_event(nsp);
        } else if (p.get_type() == packet::type_connect || p.get_type() == packet::type_error) {
            settle_connects(nsp, p.get_type() == packet::type_connect, p.get_message());
        }
    }
    const route_outcome routed = router_.dispatch(p, reply_sender_);
    // An event without a handler does not come here, since the router gives it another outcome
    // than not_an_event.
    if (routed == route_outcome::not_an_event && on_packet_)
        on_packet_(owner_, p);
}

bool session::connection::admits(const std::string& nsp) const { return nsp == "/" || admitted_.count(nsp) != 0; }

void session::connection::answer_connect(const packet& p) {
    const std::string& nsp = detail::namespace_name(p.get_nsp());
    admission verdict;
    // The root namespace is never put to the handler. There, or with no handler set, the
    // default-constructed verdict decides.
    if (nsp != "/" && on_connect_)
        verdict = on_connect_(owner_, nsp, p.view());
    if (!verdict.admitted) {
        report(error{error_kind::namespace_refused,
                     {},
                     frame_outcome::delivered,
                     "refused a connect to " + nsp + ": " + verdict.reason});
        reply(packet(packet::type_error, nsp, object({{"message", verdict.reason}})));
        return;
    }
    // insert().second is true only the first time, so a repeated connect is answered again with
    // the sid but not announced to the hub again.
    if (nsp != "/" && admitted_.insert(nsp).second && hub_)
        hub_->admitted(owner_, nsp);
    reply(packet(packet::type_connect, nsp, object({{"sid", id_}})));
}

void session::connection::leave_namespace(const std::string& nsp) {
    // erase gives 0 for a namespace never admitted or already left, so a second disconnect does
    // not reach the hub.
    if (nsp == "/" || admitted_.erase(nsp) == 0)
        return;
    if (hub_)
        hub_->left(owner_, nsp);
}

void session::connection::refuse_event(const std::string& nsp) {
    report(error{error_kind::namespace_refused,
                 {},
                 frame_outcome::delivered,
                 "an event in " + nsp + ", to which the session is not connected"});
    reply(packet(packet::type_error, nsp, object({{"message", "not connected to " + nsp}})));
}

void session::connection::settle_connects(const std::string& nsp, bool admitted,
                                          const std::shared_ptr<message>& answer) {
    // Answers carry no id of their connect, so each takes the oldest callback waiting in its
    // namespace. With two connects to "/chat" pending, the first answer settles the first. The
    // callback is moved out under the lock and run after it is released.
    connect_callback waiting;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        const auto it = awaiting_answer_.find(nsp);
        if (it == awaiting_answer_.end())
            return;
        waiting = std::move(it->second.front());
        it->second.pop_front();
        // front() above needs a non-empty queue, so an entry goes with its last callback.
        if (it->second.empty())
            awaiting_answer_.erase(it);
    }
    if (waiting)
        guarded([&] { waiting(connect_result{admitted, answer}); });
}

void session::connection::arm_ack_timer() {
    const auto next = tracker_.next_deadline();
    // A timer already due no later than the next deadline stays: armed for 5 s it serves a
    // deadline at 8 s, but one at 3 s re-arms it.
    if (!next || (ack_timer_armed_ && ack_timer_.expiry() <= *next))
        return;
    ack_timer_armed_ = true;
    // Moving the expiry cancels the pending wait. Its handler then sees an error and must leave
    // ack_timer_armed_ alone, as the flag now speaks for the new wait.
    ack_timer_.expires_at(*next);
    ack_timer_.async_wait([self = keep(), this](error_code ec) {
        if (ec)
            return;  // re-armed earlier, or the session ended
        // Cleared before re-arming, or arm_ack_timer would take the expiry just passed for a timer
        // still running and return.
        ack_timer_armed_ = false;
        guarded([this] { tracker_.expire(ack_tracker::clock::now()); });
        if (!ended_flag_)
            arm_ack_timer();
    });
}

}  // namespace kiv::websocket
