// The session's insides: one WebSocket stream, its read loop (with the read
// limit and the hand-over to the manager), its write queue (with the write
// bound), its close handshake, and what a server's session does with
// connects, disconnects and namespaces. Everything here but the "any
// thread" entries runs on the session's strand.
#ifndef KIV_WEBSOCKET_CONNECTION_H
#define KIV_WEBSOCKET_CONNECTION_H

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#if KIV_WEBSOCKET_TLS
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include <kiv/websocket/session.h>

#include "websocket/frame_queue.h"
#include "websocket/tls.h"

namespace kiv::websocket {

class session::connection {
public:
    connection(session& owner, tcp::socket socket, bool is_client, const options& opts,
               std::shared_ptr<detail::hub> hub, std::string id, std::shared_ptr<detail::tls_context> tls);

    // --- Any thread ---------------------------------------------------------

    send_status emit_with_ack(const packet& ev, const std::string& nsp, ack_tracker::callback on_ack);
    // Encodes, checks and reserves room for the frames of `p`, then hands
    // them to the strand (see queue_frames).
    send_status queue_packet(const packet& p, std::optional<ack_id> id, bool is_reply);
    // Queues frames that others share (a broadcast) if their cost fits;
    // false, queueing nothing, when it does not or the session is closing.
    bool queue_shared(const encoded_packet& frames, std::size_t cost);
    send_status connect_namespace(const std::string& nsp, const value& auth, connect_callback on_answer);
    void close(std::uint16_t code, std::string reason);
    // Ends the session at once, without waiting for a close handshake.
    void cut();
    bool wait_closed(std::chrono::milliseconds timeout) const;
    void start_client(std::string host, std::string port, std::string path);
    void start_server();

    std::shared_ptr<session> keep() { return owner_.shared_from_this(); }

private:
    friend class session;
    friend class detail::hub;

    using plain_stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
#if KIV_WEBSOCKET_TLS
    using tls_stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
    using any_stream = std::variant<plain_stream, tls_stream>;
#else
    using any_stream = std::variant<plain_stream>;
#endif
    // The stream over `socket`: with TLS when the session has a context.
    static any_stream stream_over(tcp::socket socket, const std::shared_ptr<detail::tls_context>& tls);
    // Calls `f` with the stream, whichever it is.
    template <typename F>
    decltype(auto) on_stream(F&& f) {
        return std::visit(std::forward<F>(f), ws_);
    }
    template <typename F>
    decltype(auto) on_stream(F&& f) const {
        return std::visit(std::forward<F>(f), ws_);
    }
    boost::beast::tcp_stream& tcp() {
        return on_stream([](auto& ws) -> boost::beast::tcp_stream& { return boost::beast::get_lowest_layer(ws); });
    }
    struct outgoing {
        bool is_binary;
        bool is_pong;
        bool starts_packet;          // a packet's text frame
        std::uint32_t ack_plus_one;  // its ack id + 1, or 0 when it awaits none
        std::shared_ptr<const std::string> bytes;
    };

    bool reserve(std::size_t cost);
    // Hands encoded frames to the strand: a reply (sent by the session
    // itself, on its strand) straight to the write queue, anything else
    // through the inbox, which the strand drains a burst at a time.
    void queue_frames(const encoded_packet& frames, std::size_t cost, std::optional<ack_id> id, bool is_reply);
    // Onto the inbox, or straight onto the write queue.
    template <typename Frames>
    static void append(Frames& to, const encoded_packet& frames, std::optional<ack_id> id);

    // --- On the strand ------------------------------------------------------

    void drain_inbox();
    void push_frames(std::vector<outgoing>& frames, std::size_t cost);
    void reply(packet&& p);
    void send_pong();

    void resolve(const std::string& host, const std::string& port, const std::string& path);
    void connect_to(const tcp::resolver::results_type& results, const std::string& host, const std::string& path);
    void accept_handshake();
    void websocket_handshake(const std::string& host_and_port, const std::string& path);
    void set_stream_options();
    void opened(error_code ec);
    void end_before_open(error_kind kind, error_code ec, const std::string& what);

    void write_next();
    void wrote(error_code ec);
    void set_corked(bool on);
    void drop_queue();
    void send_close(std::uint16_t code, const std::string& reason);
    // `forced`: for an error of this side; what is queued is dropped.
    void begin_close(bool forced, std::uint16_t code, const std::string& reason);

    // The longest the next message may be (see options.h).
    std::size_t read_limit() const;
    void read_next();
    void read_some();
    void read_part(error_code ec);
    void hand_over();
    // What the manager did with a frame: the waiting text's size, and a
    // report for a frame it dropped.
    void account(frame_outcome outcome, bool is_text);
    void read_ended(error_code ec);
    void end_if_done();

    // A client's reconnection (see options::reconnection).
    bool should_reconnect() const;
    void lost_connection();
    void trim_queue();
    void schedule_reconnect(error_code last);
    void reconnected();

    void deliver(const packet& p);
    // A server's session: connects, disconnects and namespaces.
    bool admits(const std::string& nsp) const;
    void answer_connect(const packet& p);
    void leave_namespace(const std::string& nsp);
    void refuse_event(const std::string& nsp);
    // A client: the answer to its connect.
    void settle_connects(const std::string& nsp, bool admitted, const std::shared_ptr<message>& answer);

    void arm_ack_timer();
    template <typename F>
    void guarded(F&& f);
    void fail(const error& e);
    void report(const error& e);
    close_info closing_facts() const;
    void end(error_code ec);

    session& owner_;
    const options options_;
    const bool is_client_;
    const std::shared_ptr<detail::hub> hub_;  // a server's session: the server's sessions and rooms
    const std::string id_;
    // The socket's strand, on which every handler of the session runs.
    net::any_io_executor strand_;
    const std::shared_ptr<detail::tls_context> tls_;  // wss://: the TLS context, shared
    any_stream ws_;                                   // made again for each reconnection
    packet_manager manager_;
    ack_tracker tracker_;
    event_router router_;
    const received_event::sender reply_sender_ = [this](packet&& p) { reply(std::move(p)); };
    packet_handler on_packet_;
    open_handler on_open_;
    error_handler on_error_;
    closed_handler on_close_;
    connect_handler on_connect_;
    reconnecting_handler on_reconnecting_;
    reconnect_handler on_reconnect_;
    reconnect_handler on_reconnect_failed_;
    net::steady_timer ack_timer_;
    std::optional<tcp::resolver> resolver_;
    // A client's: where it connects, and its reconnection's state.
    std::string host_, port_, path_;
    std::optional<net::steady_timer> reconnect_timer_;
    std::size_t attempt_ = 0;                 // of the reconnection under way; 0 when none
    bool reconnect_attempt_running_ = false;  // resolving, connecting or shaking hands again
    std::uint32_t jitter_state_ = 0;
    std::any data_;

    // Shared with other threads.
    std::atomic<bool> closed_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::size_t> queued_bytes_{0};
    // What the callers hand to the strand, the namespaces a client has sent
    // a connect for, and the answers it waits for.
    std::mutex inbox_mutex_;
    std::vector<outgoing> inbox_;
    std::size_t inbox_cost_ = 0;
    bool inbox_awaits_ack_ = false;
    bool drain_posted_ = false;
    std::map<std::string, std::shared_ptr<message>> connected_;  // with the auth payload sent
    std::map<std::string, std::deque<connect_callback>> awaiting_answer_;
    std::promise<void> ended_;
    std::shared_future<void> ended_future_;

    // The strand's alone.
    std::vector<outgoing> draining_;  // the inbox's last burst, emptied, its capacity kept
    detail::frame_queue<outgoing> queue_;
    std::size_t cost_in_queue_ = 0;
    std::set<std::string> admitted_;  // a server's session: namespaces besides "/" it may send events in
    bool open_ = false;
    bool was_open_ = false;
    bool shaking_hands_ = false;  // a client's: connected, its handshakes under way
    bool writing_ = false;
    bool corked_ = false;
    bool pong_queued_ = false;
    bool reading_ = false;
    bool read_stopped_ = false;
    bool close_sent_ = false;
    bool close_pending_ = false;
    bool closed_first_ = false;  // this side sent its close before the peer's arrived
    bool ended_flag_ = false;
    bool ack_timer_armed_ = false;
    std::size_t waiting_text_bytes_ = 0;  // what the waiting packet's text frame holds
    std::uint16_t sent_code_ = 0;         // this side's close code, once a close is asked for; 0 before
    std::string sent_reason_;
    error_code read_ec_;
    error_code close_ec_;
    std::string incoming_;
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer_;
};

// Runs application code: an exception is reported and closes the session.
template <typename F>
void session::connection::guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        fail(error{error_kind::handler_threw, {}, frame_outcome::delivered, e.what()});
    } catch (...) {
        fail(error{error_kind::handler_threw, {}, frame_outcome::delivered, "an exception of unknown type"});
    }
}

template <typename Frames>
void session::connection::append(Frames& to, const encoded_packet& frames, std::optional<ack_id> id) {
    to.push_back({false, false, true, id ? *id + 1 : 0, frames.text});
    for (const auto& attachment : frames.attachments)
        to.push_back({true, false, false, 0, attachment});
}

}  // namespace kiv::websocket

#endif
