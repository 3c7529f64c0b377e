// kiv over a WebSocket (Boost.Beast, header-only; needs libboost-dev and
// the CMake target kiv::websocket): a client that connects to
// ws://host:port/path, a server that runs a session for every accepted
// socket, and the session that carries packets, routes events to handlers
// and tracks the acks it waits for.
//
//     kiv::websocket::network_thread net;
//     auto s = kiv::websocket::connect(net.io(), "ws://127.0.0.1:8080/", [](kiv::websocket::session& s) {
//         s.on("/chat", "message", [](kiv::received_event& ev) { ev.ack({"seen"}); });
//     });
//     auto reply = s->call("/chat", "message", {"hello"});   // std::future<kiv::ack_result>
//
// On the wire, a packet's text frame is one WebSocket text message and each
// of its attachments one binary message, in order.
//
// What a session does by itself:
// - answers a ping "2" with a pong "3";
// - as a client, sends connect_packet(nsp) before its first event in a
//   namespace other than "/";
// - hands acks to its ack_tracker, events to its router, and every other
//   packet (connects, errors, pongs) to on_packet;
// - keeps WebSocket pings going while the connection is idle (Beast's
//   keep-alive), and closes it when nothing arrives for idle_timeout.
//
// Threads: a session's network work and every callback (handlers, ack
// callbacks, on_open, on_error, on_close) run on its strand, one at a time,
// on whichever thread runs the io_context. send(), emit(), call(), close()
// and the getters may be called from any thread. A packet is encoded on the
// calling thread, so a packet the codec refuses, or whose text is not valid
// UTF-8, throws std::invalid_argument where it was sent. Nothing ever
// throws out of io_context::run(): an exception of a callback is reported to
// on_error (error_kind::handler_threw) and that session closes.
//
// Limits:
// - A message may be at most max_pending_bytes long (Beast's read limit
//   follows the manager's byte limit); a longer one ends the connection
//   with error_kind::message_too_big (close code 1009).
// - The write queue holds at most max_queued_bytes beyond the packet being
//   queued (a packet is always taken when the queue is empty). A send that
//   would pass it is refused with send_status::queue_full and nothing is
//   queued: back-pressure for the caller, who may retry. A reply from the
//   session's own strand (an ack from a handler, a pong) that finds the
//   queue full means a peer that sends but does not read: the session
//   reports error_kind::write_queue_full and closes.
// - At most max_outstanding_acks acks are awaited at once; an emit beyond
//   that is refused with send_status::too_many_acks.
// - Timeouts: connecting, the handshake and the close handshake each end
//   after handshake_timeout; an open connection on which nothing arrives for
//   idle_timeout (Beast pings it at half of that) ends; an ack not answered
//   within ack_timeout is settled as timed out.
// - The read buffer is released after each message: a connection does not
//   keep its largest message.
#ifndef KIV_WEBSOCKET_SESSION_H
#define KIV_WEBSOCKET_SESSION_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>

namespace kiv::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
// The Boost.Asio names the API below takes.
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// A session's limits and timeouts (see Limits above).
struct options {
    // The manager's byte limit, and with it the longest message read.
    std::size_t max_pending_bytes = packet_manager::default_max_pending_bytes;
    // The manager's tree limit: what the tree decoded from one packet holds.
    std::size_t max_tree_bytes = packet_manager::default_max_tree_bytes;
    // The write queue's bound (see Limits above).
    std::size_t max_queued_bytes = std::size_t{16} << 20;
    // The acks awaited at once at most.
    std::size_t max_outstanding_acks = ack_tracker::default_max_outstanding;
    std::chrono::milliseconds ack_timeout{10000};        // until an unanswered ack times out
    std::chrono::milliseconds handshake_timeout{10000};  // for connecting and for each handshake
    std::chrono::milliseconds idle_timeout{60000};       // of silence, before the connection ends
};

// What went wrong, as on_error reports it.
enum class error_kind {
    connect,           // the server could not be resolved or reached (down, refused, timed out)
    handshake,         // the WebSocket handshake failed or timed out
    connection,        // the connection failed: the peer vanished, timed out, or sent what WebSocket forbids
                       // (such as a text message that is not valid UTF-8)
    message_too_big,   // the peer sent a message above the read limit: the connection ended
    peer_frame,        // the manager dropped a peer's frame (see error::outcome); the session goes on
    unexpected_ack,    // an ack that nobody waits for (late, doubled or made up); the session goes on
    write_queue_full,  // a reply found the write queue full: the peer does not read; the session closes
    handler_threw,     // a handler or callback threw: the session closes
};
// The kind in a few words, for logs.
inline const char* describe(error_kind kind) {
    switch (kind) {
    case error_kind::connect: return "connect";
    case error_kind::handshake: return "handshake";
    case error_kind::connection: return "connection";
    case error_kind::message_too_big: return "message too big";
    case error_kind::peer_frame: return "peer frame";
    case error_kind::unexpected_ack: return "unexpected ack";
    case error_kind::write_queue_full: return "write queue full";
    case error_kind::handler_threw: return "handler threw";
    }
    return "unknown";
}

// An error as on_error reports it.
struct error {
    error_kind kind;                                   // what went wrong
    error_code code;                                   // Beast's or the system's, when there is one
    frame_outcome outcome = frame_outcome::delivered;  // for peer_frame
    std::string what;                                  // a sentence for logs
};

// What became of a packet handed to the session to send.
enum class send_status {
    queued,         // it goes out after what was queued before
    queue_full,     // refused: the write queue is at its bound (see Limits)
    too_many_acks,  // refused: max_outstanding_acks acks are awaited already
    closed,         // refused: the session has ended or is closing
};
// The status in a few words, for logs.
inline const char* describe(send_status status) {
    switch (status) {
    case send_status::queued: return "queued";
    case send_status::queue_full: return "queue full";
    case send_status::too_many_acks: return "too many acks";
    case send_status::closed: return "closed";
    }
    return "unknown";
}

class session;

// What an application sets on a session before it starts: its handlers.
using setup_t = std::function<void(session&)>;

// One WebSocket connection that carries packets, as described above.
class session : public std::enable_shared_from_this<session> {
public:
    // What on_packet, on_error, on_close and on_open take.
    using packet_handler = std::function<void(session&, const packet&)>;
    using error_handler = std::function<void(session&, const error&)>;
    using close_handler = std::function<void(session&, error_code)>;
    using open_handler = std::function<void(session&)>;

    // --- Set up, in the setup function, before the session starts -------

    // Events by namespace and name, and the fallback for the rest (see
    // event_router). The handler's received_event acks through this session.
    void on(const std::string& nsp, const std::string& name, event_router::handler h) {
        router_.on(nsp, name, std::move(h));
    }
    void on_unknown(event_router::handler h) { router_.on_unknown(std::move(h)); }
    // Packets that are neither events nor acks nor pings: connects, errors,
    // pongs.
    void on_packet(packet_handler h) { on_packet_ = std::move(h); }
    // Once the handshake is done.
    void on_open(open_handler h) { on_open_ = std::move(h); }
    // Each error (see error_kind).
    void on_error(error_handler h) { on_error_ = std::move(h); }
    // Once, when the session has ended: websocket::error::closed after a
    // close handshake, otherwise what ended it. Every handler is released
    // after it.
    void on_close(close_handler h) { on_close_ = std::move(h); }

    // --- Any thread --------------------------------------------------------

    // Encodes `p` now and queues its frames. Throws std::invalid_argument for
    // a packet the codec refuses or whose text is not valid UTF-8 (what()
    // says where).
    send_status send(const packet& p) { return queue_packet(p, std::nullopt, false); }

    // An event without an ack.
    send_status emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args = {}) {
        return send(event(nsp, name, args));
    }
    // An event whose ack, timeout or cancellation goes to `on_ack`, exactly
    // once: an event refused with a status is cancelled at once, on the
    // calling thread; one that throws is not awaited.
    send_status emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args,
                     ack_tracker::callback on_ack) {
        return emit_with_ack(event(nsp, name, args), nsp, std::move(on_ack));
    }
    send_status emit(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
                     ack_tracker::callback on_ack) {
        return emit_with_ack(event(nsp, name, std::move(args)), nsp, std::move(on_ack));
    }
    // The same, as a future; a refused event gives a cancelled result.
    std::future<ack_result> call(const std::string& nsp, std::string_view name,
                                 std::initializer_list<value> args = {}) {
        auto promise = std::make_shared<std::promise<ack_result>>();
        std::future<ack_result> result = promise->get_future();
        emit(nsp, name, args, [promise](const ack_result& r) { promise->set_value(r); });
        return result;
    }

    // Closes once what was queued before has been written, with a close
    // handshake; on_close follows.
    void close() {
        closing_ = true;
        net::dispatch(strand_, [self = shared_from_this()] { self->begin_close(false); });
    }
    // Waits until the session has ended; false when `timeout` passed first.
    // Not from the session's own strand.
    bool wait_closed(std::chrono::milliseconds timeout) const {
        return ended_future_.wait_for(timeout) == std::future_status::ready;
    }

    // Whether the session has ended, the bytes queued to send, the acks
    // awaited, and its options.
    bool is_closed() const { return closed_.load(); }
    std::size_t queued_bytes() const { return queued_bytes_.load(); }
    std::size_t outstanding_acks() const { return tracker_.outstanding(); }
    const options& get_options() const { return options_; }

    // --- Made by connect() and server --------------------------------------

    // A session on `socket`, as a client's or a server's; connect() and the
    // server start it.
    static std::shared_ptr<session> make(tcp::socket socket, bool is_client, const options& opts) {
        return std::shared_ptr<session>(new session(std::move(socket), is_client, opts));
    }
    // Client: connects to `host`:`port` and shakes hands for `path`.
    void start_client(std::string host, std::string port, std::string path) {
        net::dispatch(strand_, [self = shared_from_this(), host = std::move(host), port = std::move(port),
                                path = std::move(path)] { self->resolve(host, port, path); });
    }
    // Server: the socket is accepted; shakes hands.
    void start_server() {
        net::dispatch(strand_, [self = shared_from_this()] { self->accept_handshake(); });
    }

    session(const session&) = delete;
    session& operator=(const session&) = delete;

private:
    using ws_stream = beast::websocket::stream<beast::tcp_stream>;
    struct outgoing {
        bool is_binary;
        std::shared_ptr<const std::string> bytes;
    };

    session(tcp::socket socket, bool is_client, const options& opts)
        : options_(opts),
          is_client_(is_client),
          strand_(socket.get_executor()),
          ws_(std::move(socket)),
          tracker_(opts.max_outstanding_acks),
          ack_timer_(strand_),
          resolver_(strand_),
          ended_future_(ended_.get_future().share()) {
        manager_.set_max_pending_bytes(options_.max_pending_bytes);
        manager_.set_max_tree_bytes(options_.max_tree_bytes);
        manager_.set_decode_callback([this](const packet& p) { deliver(p); });
    }

    // --- Sending, on the caller's thread -----------------------------------

    send_status emit_with_ack(const packet& ev, const std::string& nsp, ack_tracker::callback on_ack) {
        const auto refused = [&on_ack](send_status status) {
            if (on_ack)
                on_ack(ack_result{});
            return status;
        };
        if (closed_.load() || closing_.load())
            return refused(send_status::closed);
        const auto deadline = ack_tracker::clock::now() + options_.ack_timeout;
        const std::optional<ack_id> id = tracker_.expect(nsp, deadline, on_ack);
        if (!id)
            return refused(send_status::too_many_acks);
        const packet with_id(ev.get_nsp(), ev.get_message(), static_cast<int>(*id), false);
        try {
            // The session may have ended and cancelled the wait meanwhile:
            // then it is settled already.
            const send_status status = queue_packet(with_id, id, false);
            if (status != send_status::queued)
                tracker_.cancel(*id);
            return status;
        } catch (...) {
            tracker_.forget(*id);
            throw;
        }
    }

    // Encodes, checks and reserves room for the frames of `p`, then hands
    // them to the strand: a reply (sent by the session itself, on its strand)
    // straight to the write queue, anything else through the inbox, which
    // the strand drains a burst at a time. A client's first event in a
    // namespace other than "/" takes the namespace's connect along, in front.
    send_status queue_packet(const packet& p, std::optional<ack_id> id, bool is_reply) {
        if (closed_.load() || closing_.load())
            return send_status::closed;
        std::vector<outgoing> frames;
        const std::size_t bytes = encode_into(p, frames);
        if (!reserve(bytes)) {
            if (is_reply)
                fail(error{error_kind::write_queue_full,
                           {},
                           frame_outcome::delivered,
                           "the write queue is full: the peer does not read"});
            return send_status::queue_full;
        }
        if (is_reply) {
            push_frames(frames, bytes);
            write_next();
            return send_status::queued;
        }
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(inbox_mutex_);
            const std::string& nsp = p.get_nsp();
            if (is_client_ && p.is_event() && !nsp.empty() && nsp != "/" && connected_.insert(nsp).second) {
                const std::size_t connect_bytes = encode_into(connect_packet(nsp), inbox_);
                queued_bytes_ += connect_bytes;
                inbox_bytes_ += connect_bytes;
            }
            inbox_.insert(inbox_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
            inbox_bytes_ += bytes;
            inbox_awaits_ack_ = inbox_awaits_ack_ || id.has_value();
            post = !drain_posted_;
            drain_posted_ = true;
        }
        if (post)
            net::post(strand_, [self = shared_from_this()] { self->drain_inbox(); });
        return send_status::queued;
    }

    // A manager of its own for each call: encoding takes nothing from the
    // session's, which belongs to the strand.
    static std::size_t encode_into(packet p, std::vector<outgoing>& frames) {
        std::size_t bytes = 0;
        const std::size_t first = frames.size();
        const packet_manager encoder;
        encoder.encode(p, [&](bool is_binary, const std::shared_ptr<const std::string>& frame) {
            frames.push_back({is_binary, frame});
            bytes += frame->size();
        });
        if (frames.size() > first && !is_valid_utf8(*frames[first].bytes)) {
            const auto where = invalid_utf8_location(p);
            throw std::invalid_argument("kiv::websocket::session::send: the packet's text is not valid UTF-8 at " +
                                        (where ? (where->empty() ? "the message" : *where) : "its header"));
        }
        return bytes;
    }

    bool reserve(std::size_t bytes) {
        std::size_t queued = queued_bytes_.load();
        do {
            if (queued > 0 && queued + bytes > options_.max_queued_bytes)
                return false;
        } while (!queued_bytes_.compare_exchange_weak(queued, queued + bytes));
        return true;
    }

    // --- On the strand ------------------------------------------------------

    void drain_inbox() {
        std::vector<outgoing> frames;
        std::size_t bytes = 0;
        bool awaits_ack = false;
        {
            const std::lock_guard<std::mutex> lock(inbox_mutex_);
            frames.swap(inbox_);
            bytes = inbox_bytes_;
            awaits_ack = inbox_awaits_ack_;
            inbox_bytes_ = 0;
            inbox_awaits_ack_ = false;
            drain_posted_ = false;
        }
        if (ended_flag_) {
            queued_bytes_ -= bytes;
            // An ack awaited for an event that never left: settle it.
            guarded([this] { tracker_.cancel_all(); });
            return;
        }
        push_frames(frames, bytes);
        if (awaits_ack)
            arm_ack_timer();
        write_next();
    }

    void push_frames(std::vector<outgoing>& frames, std::size_t bytes) {
        pending_bytes_in_queue_ += bytes;
        for (auto& f : frames)
            queue_.push_back(std::move(f));
    }

    // A packet the session itself sends back (an ack from a handler, a pong).
    void reply(packet&& p) { queue_packet(p, std::nullopt, true); }

    void resolve(const std::string& host, const std::string& port, const std::string& path) {
        resolver_.async_resolve(
            host, port,
            [self = shared_from_this(), host, path](error_code ec, const tcp::resolver::results_type& results) {
                if (ec)
                    return self->end_before_open(error_kind::connect, ec, "cannot resolve " + host);
                self->connect_to(results, host, path);
            });
    }

    void connect_to(const tcp::resolver::results_type& results, const std::string& host, const std::string& path) {
        beast::get_lowest_layer(ws_).expires_after(options_.handshake_timeout);
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = shared_from_this(), host, path](error_code ec, const tcp::endpoint& endpoint) {
                if (ec)
                    return self->end_before_open(error_kind::connect, ec, "cannot connect to " + host);
                beast::get_lowest_layer(self->ws_).expires_never();
                self->ws_.next_layer().socket().set_option(tcp::no_delay(true), ec);
                // A client masks what it sends a chunk at a time: larger
                // chunks than Beast's 4 KiB take fewer system calls.
                self->ws_.write_buffer_bytes(std::size_t{64} << 10);
                self->set_stream_options(beast::role_type::client);
                self->ws_.async_handshake(host + ":" + std::to_string(endpoint.port()), path,
                                          [self](error_code handshake_ec) { self->opened(handshake_ec); });
            });
    }

    void accept_handshake() {
        error_code ignored;
        ws_.next_layer().socket().set_option(tcp::no_delay(true), ignored);
        set_stream_options(beast::role_type::server);
        ws_.async_accept([self = shared_from_this()](error_code ec) { self->opened(ec); });
    }

    void set_stream_options(beast::role_type role) {
        beast::websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options_.handshake_timeout;
        timeouts.idle_timeout = options_.idle_timeout;
        timeouts.keep_alive_pings = true;
        (void)role;
        ws_.set_option(timeouts);
        ws_.read_message_max(options_.max_pending_bytes);
    }

    void opened(error_code ec) {
        if (ec)
            return end_before_open(error_kind::handshake, ec, "the WebSocket handshake failed");
        open_ = true;
        if (on_open_)
            guarded([this] { on_open_(*this); });
        if (ended_flag_)
            return;
        read_next();
        write_next();
    }

    void end_before_open(error_kind kind, error_code ec, const std::string& what) {
        report(error{kind, ec, frame_outcome::delivered, what + ": " + ec.message()});
        end(ec);
    }

    // One write at a time, as a WebSocket stream allows.
    void write_next() {
        if (writing_ || !open_ || ended_flag_ || close_sent_)
            return;
        if (queue_.empty()) {
            set_corked(false);
            if (closing_)
                send_close(beast::websocket::close_code::normal);
            return;
        }
        if (queue_.size() > 1)
            set_corked(true);
        writing_ = true;
        ws_.binary(queue_.front().is_binary);
        ws_.async_write(net::buffer(*queue_.front().bytes), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            if (self->queue_.empty())
                return;  // dropped by a forced close
            const std::size_t size = self->queue_.front().bytes->size();
            self->queue_.pop_front();
            self->pending_bytes_in_queue_ -= size;
            self->queued_bytes_ -= size;
            if (ec)
                return self->drop_queue();  // the read loop sees the end too
            self->write_next();
        });
    }

    // While more frames wait, the socket holds back partial segments, so that
    // a burst of small messages leaves in full segments instead of one each;
    // the queue's end lets them go.
    void set_corked(bool on) {
        if (corked_ == on)
            return;
        corked_ = on;
        const int value = on ? 1 : 0;
        ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                     sizeof value);
    }

    void drop_queue() {
        queued_bytes_ -= pending_bytes_in_queue_;
        pending_bytes_in_queue_ = 0;
        queue_.clear();
    }

    void send_close(beast::websocket::close_code code) {
        set_corked(false);
        close_sent_ = true;
        ws_.async_close(code, [self = shared_from_this()](error_code) {});
    }

    // `forced`: for an error of this side; what is queued is dropped.
    void begin_close(bool forced, beast::websocket::close_code code = beast::websocket::close_code::normal) {
        closing_ = true;
        if (ended_flag_)
            return;
        if (!open_) {
            // Still connecting: stop that; its handler ends the session.
            resolver_.cancel();
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        if (forced) {
            if (writing_) {
                // The write in flight finishes or fails; the rest goes.
                outgoing current = std::move(queue_.front());
                const std::size_t keep = current.bytes->size();
                queued_bytes_ -= pending_bytes_in_queue_ - keep;
                pending_bytes_in_queue_ = keep;
                queue_.clear();
                queue_.push_back(std::move(current));
            } else {
                drop_queue();
            }
            if (!close_sent_)
                send_close(code);
            return;
        }
        write_next();
    }

    void read_next() {
        incoming_buffer_.emplace(incoming_);
        ws_.async_read(*incoming_buffer_,
                       [self = shared_from_this()](error_code ec, std::size_t) { self->received(ec); });
    }

    void received(error_code ec) {
        incoming_buffer_.reset();
        if (ec) {
            incoming_ = std::string();
            if (ec == beast::websocket::error::message_too_big)
                report(error{error_kind::message_too_big, ec, frame_outcome::delivered,
                             "the peer sent a message above the read limit of " +
                                 std::to_string(options_.max_pending_bytes) + " bytes"});
            else if (ec != beast::websocket::error::closed && !closing_)
                report(error{error_kind::connection, ec, frame_outcome::delivered,
                             "the connection failed: " + ec.message()});
            return end(ec);
        }
        // The manager takes the message over; what it does not keep is freed
        // here, so that no buffer keeps the connection's largest message.
        guarded([this] {
            std::string message = std::move(incoming_);
            incoming_ = std::string();
            // The manager counts what a kept message holds: a buffer grown
            // far past its message is given up first.
            if (message.capacity() / 2 > message.size())
                message.shrink_to_fit();
            const frame_outcome outcome =
                ws_.got_text() ? manager_.put_text(std::move(message)) : manager_.put_binary(std::move(message));
            switch (outcome) {
            case frame_outcome::delivered:
            case frame_outcome::waiting:
            case frame_outcome::replaced:
            case frame_outcome::ignored: break;
            default:
                report(error{error_kind::peer_frame,
                             {},
                             outcome,
                             std::string("the manager dropped a peer's frame: ") + kiv::describe(outcome)});
            }
        });
        if (!ended_flag_)
            read_next();
    }

    // Each packet the manager finishes, on the strand.
    void deliver(const packet& p) {
        if (p.get_frame() == packet::frame_ping) {
            reply(pong());
            return;
        }
        if (p.is_ack()) {
            if (tracker_.answer(p) == ack_match::unexpected)
                report(error{error_kind::unexpected_ack,
                             {},
                             frame_outcome::delivered,
                             "an ack that nobody waits for: id " + std::to_string(p.get_pack_id())});
            return;
        }
        const route_outcome routed = router_.dispatch(p, reply_sender_);
        if (routed == route_outcome::not_an_event && on_packet_)
            on_packet_(*this, p);
    }

    void arm_ack_timer() {
        const auto next = tracker_.next_deadline();
        if (!next || (ack_timer_armed_ && ack_timer_.expiry() <= *next))
            return;
        ack_timer_armed_ = true;
        ack_timer_.expires_at(*next);
        ack_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec)
                return;  // re-armed earlier, or the session ended
            self->ack_timer_armed_ = false;
            self->guarded([&] { self->tracker_.expire(ack_tracker::clock::now()); });
            if (!self->ended_flag_)
                self->arm_ack_timer();
        });
    }

    // Runs application code: an exception is reported and closes the
    // session.
    template <typename F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            fail(error{error_kind::handler_threw, {}, frame_outcome::delivered, e.what()});
        } catch (...) {
            fail(error{error_kind::handler_threw, {}, frame_outcome::delivered, "an exception of unknown type"});
        }
    }

    void fail(const error& e) {
        const bool full = e.kind == error_kind::write_queue_full;
        report(e);
        begin_close(true,
                    full ? beast::websocket::close_code::policy_error : beast::websocket::close_code::internal_error);
    }

    void report(const error& e) {
        if (!on_error_)
            return;
        try {
            on_error_(*this, e);
        } catch (...) {
            // The error handler's own failure has nowhere left to go.
        }
    }

    void end(error_code ec) {
        if (ended_flag_)
            return;
        ended_flag_ = true;
        closed_ = true;
        closing_ = true;
        ack_timer_.cancel();
        manager_.reset();
        drop_queue();
        guarded([this] { tracker_.cancel_all(); });
        if (on_close_) {
            try {
                on_close_(*this, ec);
            } catch (...) {
                // The session has ended: nothing is left to close.
            }
        }
        // Handlers may hold the session; releasing them breaks the cycle.
        router_.clear();
        on_packet_ = nullptr;
        on_open_ = nullptr;
        on_error_ = nullptr;
        on_close_ = nullptr;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        ended_.set_value();
    }

    const options options_;
    const bool is_client_;
    // The socket's strand, on which every handler of the session runs.
    net::any_io_executor strand_;
    ws_stream ws_;
    packet_manager manager_;
    ack_tracker tracker_;
    event_router router_;
    const received_event::sender reply_sender_ = [this](packet&& p) { reply(std::move(p)); };
    packet_handler on_packet_;
    open_handler on_open_;
    error_handler on_error_;
    close_handler on_close_;
    net::steady_timer ack_timer_;
    tcp::resolver resolver_;

    // Shared with other threads.
    std::atomic<bool> closed_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::size_t> queued_bytes_{0};
    // What the callers hand to the strand, and the namespaces a client has
    // sent a connect for.
    std::mutex inbox_mutex_;
    std::vector<outgoing> inbox_;
    std::size_t inbox_bytes_ = 0;
    bool inbox_awaits_ack_ = false;
    bool drain_posted_ = false;
    std::set<std::string> connected_;
    std::promise<void> ended_;
    std::shared_future<void> ended_future_;

    // The strand's alone.
    std::deque<outgoing> queue_;
    std::size_t pending_bytes_in_queue_ = 0;
    bool open_ = false;
    bool writing_ = false;
    bool corked_ = false;
    bool close_sent_ = false;
    bool ended_flag_ = false;
    bool ack_timer_armed_ = false;
    std::string incoming_;
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer_;
};

// Splits "ws://host:port/path" (port 80 when left out, path "/" when empty).
// Throws std::invalid_argument for anything else (wss:// included: TLS is
// not offered here).
struct url_parts {
    std::string host;  // a name or an address
    std::string port;  // decimal digits
    std::string path;  // beginning with "/"
};
// The parts of `url`, as above.
inline url_parts parse_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    if (url.substr(0, scheme.size()) != scheme)
        throw std::invalid_argument("kiv::websocket: the URL must begin with ws://: " + std::string(url));
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    url_parts parts;
    parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const std::size_t colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    parts.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
    if (parts.host.empty() || parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("kiv::websocket: no host and port in " + std::string(url));
    return parts;
}

// Connects to `url` (ws://host:port/path) on `io`. `setup` runs first, on the
// caller's thread, before anything can arrive. Returns at once; a server
// that is down is reported to on_error (error_kind::connect), then on_close.
// Packets sent before the handshake is done wait in the queue.
inline std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup,
                                        const options& opts = {}) {
    url_parts parts = parse_url(url);
    auto s = session::make(tcp::socket(net::make_strand(io)), true, opts);
    if (setup)
        setup(*s);
    s->start_client(std::move(parts.host), std::move(parts.port), std::move(parts.path));
    return s;
}

// Accepts connections on an endpoint and runs a session on each, set up by
// `setup` (on the network thread, before it starts). Threads: construct and
// destroy it off the network threads; stop() from any thread.
class server {
public:
    // Listens on `endpoint` with sessions of `opts`, until stop() or its end.
    server(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts = {})
        : io_(io),
          acceptor_(net::make_strand(io), endpoint),
          endpoint_(acceptor_.local_endpoint()),
          setup_(std::move(setup)),
          options_(opts) {
        net::dispatch(acceptor_.get_executor(), [this] { accept_next(); });
    }
    ~server() { stop(); }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Where it listens (port 0 asks the system for one).
    const tcp::endpoint& endpoint() const { return endpoint_; }
    // Accepts no more connections; running sessions go on. Waits until the
    // acceptor has closed.
    void stop() {
        if (io_.stopped()) {
            error_code ignored;
            acceptor_.close(ignored);
            return;
        }
        std::promise<void> stopped;
        auto done = stopped.get_future();
        net::dispatch(acceptor_.get_executor(), [this, &stopped] {
            error_code ignored;
            acceptor_.close(ignored);
            stopped.set_value();
        });
        done.wait();
    }

private:
    void accept_next() {
        acceptor_.async_accept(net::make_strand(io_), [this](error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor_.is_open())
                return;
            try {
                if (!ec) {
                    auto s = session::make(std::move(socket), false, options_);
                    if (setup_)
                        setup_(*s);
                    s->start_server();
                }
            } catch (...) {
                // A setup that throws, or memory that runs out, refuses this
                // connection alone.
            }
            accept_next();
        });
    }

    net::io_context& io_;
    tcp::acceptor acceptor_;
    const tcp::endpoint endpoint_;
    const setup_t setup_;
    const options options_;
};

// An io_context run by a thread of its own until the object goes: the
// network thread of an application. Its destructor stops the io_context
// (close sessions and wait for them first, for a clean close) and joins.
// Servers and the application's session pointers must go before it: declare
// it first.
class network_thread {
public:
    network_thread() : work_(net::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~network_thread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    network_thread(const network_thread&) = delete;
    network_thread& operator=(const network_thread&) = delete;

    // The io_context the thread runs.
    net::io_context& io() { return io_; }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace kiv::websocket

#endif
