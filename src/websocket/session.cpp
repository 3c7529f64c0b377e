// The WebSocket session over Boost.Beast. All of Beast's stream machinery is
// instantiated here, once, rather than in every program that talks over it.
#include <kiv/websocket/session.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kiv::websocket {

namespace beast = boost::beast;

// Carries packets over WebSocket connections, for clients through connect() and for servers
// through an accept loop. Senders encode on their own thread and leave frames in a locked inbox;
// the session's strand moves them to a queue and writes them one at a time. Incoming messages go
// through the packet manager to deliver(), which answers pings, settles acks and routes events.
// Handlers are set before the session starts, because the strand reads them without a lock.
// Failures are reported, and end() finishes the session once, settling waits and releasing
// handlers.
const char* describe(error_kind kind) {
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

const char* describe(send_status status) {
    switch (status) {
    case send_status::queued: return "queued";
    case send_status::queue_full: return "queue full";
    case send_status::too_many_acks: return "too many acks";
    case send_status::closed: return "closed";
    }
    return "unknown";
}

// Everything a session keeps. Its asynchronous operations hold the session
// (and with it the connection) alive through `keep()`.
class session::connection {
public:
    // The decode callback captures this, which is sound because the manager is a member and goes
    // when the connection goes. Nothing is started here: keep() needs a shared_ptr that already
    // owns the session, and none exists during construction.
    connection(session& owner, tcp::socket socket, bool is_client, const options& opts)
        : owner_(owner),
          options_(opts),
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

    // Each asynchronous handler captures the result, so the session lives at least as long as an
    // operation is pending, even when the application has dropped its own pointer.
    std::shared_ptr<session> keep() { return owner_.shared_from_this(); }

    // --- Sending, on the caller's thread -----------------------------------

    send_status emit_with_ack(const packet& ev, const std::string& nsp, ack_tracker::callback on_ack) {
        // Settles the callback with an empty result, on the caller's thread, so that a refused
        // event does not leave its sender waiting.
        const auto refused = [&on_ack](send_status status) {
            if (on_ack)
                on_ack(ack_result{});
            return status;
        };
        if (closed_.load() || closing_.load())
            return refused(send_status::closed);
        const auto deadline = ack_tracker::clock::now() + options_.ack_timeout;
        // The wait is registered before the packet is queued, since the packet has to carry the id
        // and the answer could otherwise arrive before anyone expects it.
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
            // Encoding can throw, for example on invalid UTF-8. The caller learns of that from the
            // exception, so the wait is dropped here.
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
        // An early refusal that spares the encoding. The session can still end after this test;
        // drain_inbox() deals with frames that arrive too late.
        if (closed_.load() || closing_.load())
            return send_status::closed;
        std::vector<outgoing> frames;
        // Encoding comes before the reservation and before the lock, so a packet that throws
        // leaves the byte counters and the inbox as they were, and other senders do not wait for
        // it.
        const std::size_t bytes = encode_into(p, frames);
        if (!reserve(bytes)) {
            // A caller can act on queue_full, but a reply has no caller to tell. A peer that makes
            // the session answer without reading the answers therefore loses the connection.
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
            // One lock covers the connect, the event and the flags, so that another thread's event
            // in the same namespace cannot slip in ahead of the connect.
            const std::lock_guard<std::mutex> lock(inbox_mutex_);
            const std::string& nsp = p.get_nsp();
            // insert() tells whether the namespace is new, so the connect goes out with the first
            // event and not again with later ones.
            if (is_client_ && p.is_event() && !nsp.empty() && nsp != "/" && connected_.insert(nsp).second) {
                const std::size_t connect_bytes = encode_into(connect_packet(nsp), inbox_);
                // The connect is counted without asking reserve(): the event it precedes has
                // already been admitted. Both counters must grow by the same amount, since the
                // drain moves inbox_bytes_ on and the writes later take it off queued_bytes_.
                queued_bytes_ += connect_bytes;
                inbox_bytes_ += connect_bytes;
            }
            inbox_.insert(inbox_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
            inbox_bytes_ += bytes;
            inbox_awaits_ack_ = inbox_awaits_ack_ || id.has_value();
            // Only the sender that finds no drain pending posts one. If three threads send before
            // the strand runs, the first posts and the frames of all three leave in a single
            // drain.
            post = !drain_posted_;
            drain_posted_ = true;
        }
        if (post)
            net::post(strand_, [self = keep(), this] { drain_inbox(); });
        return send_status::queued;
    }

    void close() {
        // Set on the caller's thread, so that sends are refused from here on, before the strand
        // gets to the close itself.
        closing_ = true;
        net::dispatch(strand_, [self = keep(), this] { begin_close(false); });
    }

    // Waits for end() to finish, not merely for the close to begin. Called from one of the
    // session's handlers it holds up the strand that end() needs, so an open session would just
    // run into the timeout.
    bool wait_closed(std::chrono::milliseconds timeout) const {
        return ended_future_.wait_for(timeout) == std::future_status::ready;
    }

    // The strings are moved into the handler because it may run after this call has returned.
    void start_client(std::string host, std::string port, std::string path) {
        net::dispatch(strand_, [self = keep(), this, host = std::move(host), port = std::move(port),
                                path = std::move(path)] { resolve(host, port, path); });
    }

    void start_server() {
        net::dispatch(strand_, [self = keep(), this] { accept_handshake(); });
    }

private:
    // The session's own functions read its state.
    friend class session;

    using ws_stream = beast::websocket::stream<beast::tcp_stream>;
    // One WebSocket message ready to write. The shared pointer keeps the bytes at a fixed address
    // while the entry moves from the inbox to the queue and while a write reads them.
    struct outgoing {
        bool is_binary;
        std::shared_ptr<const std::string> bytes;
    };

    // A manager of its own for each call: encoding takes nothing from the
    // session's, which belongs to the strand.
    static std::size_t encode_into(packet p, std::vector<outgoing>& frames) {
        std::size_t bytes = 0;
        // The vector may already hold other packets' frames, as the inbox does, so this packet's
        // first frame is found by its position.
        const std::size_t first = frames.size();
        const packet_manager encoder;
        encoder.encode(p, [&](bool is_binary, const std::shared_ptr<const std::string>& frame) {
            frames.push_back({is_binary, frame});
            bytes += frame->size();
        });
        // Checks the first frame this packet produced. The second, slower search runs only on
        // failure, to name the place in the message, or the header when the message itself is
        // fine.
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
            // An empty queue takes a packet of any size, since otherwise one larger than the limit
            // could never be sent. With a limit of 100, a packet of 150 bytes passes at 0 queued,
            // and then even 1 more byte is refused until it has been written.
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
            // Swapping keeps the lock short: senders are held up for a few assignments, not for
            // the queueing or the write.
            frames.swap(inbox_);
            bytes = inbox_bytes_;
            awaits_ack = inbox_awaits_ack_;
            inbox_bytes_ = 0;
            inbox_awaits_ack_ = false;
            // Cleared under the same lock as the swap, so a sender that comes afterwards finds no
            // drain pending and posts a new one. Cleared before the lock, its frames could be left
            // without a drain.
            drain_posted_ = false;
        }
        // These frames were accepted just as the session ended and never reached queue_, so
        // drop_queue() has not counted them; their bytes are given back here.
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
        // Counts what is in queue_ alone, while queued_bytes_ also includes the inbox.
        // drop_queue() relies on the difference to leave the inbox's share untouched.
        pending_bytes_in_queue_ += bytes;
        for (auto& f : frames)
            queue_.push_back(std::move(f));
    }

    // A packet the session itself sends back (an ack from a handler, a pong).
    void reply(packet&& p) { queue_packet(p, std::nullopt, true); }

    void resolve(const std::string& host, const std::string& port, const std::string& path) {
        resolver_.async_resolve(
            host, port, [self = keep(), this, host, path](error_code ec, const tcp::resolver::results_type& results) {
                if (ec)
                    return end_before_open(error_kind::connect, ec, "cannot resolve " + host);
                connect_to(results, host, path);
            });
    }

    void connect_to(const tcp::resolver::results_type& results, const std::string& host, const std::string& path) {
        // This timer belongs to the TCP stream and limits the connect. It is switched off once
        // connected, because the WebSocket stream then applies its own timeouts, and the two must
        // not run together.
        beast::get_lowest_layer(ws_).expires_after(options_.handshake_timeout);
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = keep(), this, host, path](error_code ec, const tcp::endpoint& endpoint) {
                if (ec)
                    return end_before_open(error_kind::connect, ec, "cannot connect to " + host);
                beast::get_lowest_layer(ws_).expires_never();
                ws_.next_layer().socket().set_option(tcp::no_delay(true), ec);
                // A client masks what it sends a chunk at a time: larger
                // chunks than Beast's 4 KiB take fewer system calls.
                ws_.write_buffer_bytes(std::size_t{64} << 10);
                set_stream_options();
                // The host sent in the handshake carries the port actually connected to, so a
                // default port is written out too, as in "host:80".
                ws_.async_handshake(host + ":" + std::to_string(endpoint.port()), path,
                                    [self, this](error_code handshake_ec) { opened(handshake_ec); });
            });
    }

    void accept_handshake() {
        error_code ignored;
        ws_.next_layer().socket().set_option(tcp::no_delay(true), ignored);
        set_stream_options();
        ws_.async_accept([self = keep(), this](error_code ec) { opened(ec); });
    }

    void set_stream_options() {
        beast::websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options_.handshake_timeout;
        timeouts.idle_timeout = options_.idle_timeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // Beast refuses a message above this size during the read, before the manager sees it;
        // received() reports that case separately.
        ws_.read_message_max(options_.max_pending_bytes);
    }

    void opened(error_code ec) {
        if (ec)
            return end_before_open(error_kind::handshake, ec, "the WebSocket handshake failed");
        // Set before on_open_ runs. Frames queued while connecting stay in queue_ until now, as
        // write_next() does nothing on a session that is not open.
        open_ = true;
        if (on_open_)
            guarded([this] { on_open_(owner_); });
        // The handler may have brought the session to its end, and then no read or write may
        // start.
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
        // Every path that adds frames or finishes a write may call this freely: it does nothing
        // while a write is running, before the handshake, after the end, or once a close frame has
        // been sent.
        if (writing_ || !open_ || ended_flag_ || close_sent_)
            return;
        if (queue_.empty()) {
            set_corked(false);
            // A normal close waits for this point, so that the frames in queue_ go out ahead of
            // the close frame.
            if (closing_)
                send_close(beast::websocket::close_code::normal);
            return;
        }
        // With three frames queued, the cork goes on before the first write and stays through the
        // last, until the call that finds the queue empty takes it off.
        if (queue_.size() > 1)
            set_corked(true);
        writing_ = true;
        ws_.binary(queue_.front().is_binary);
        // The frame stays at the front of the queue until the handler runs, because async_write
        // reads its bytes without copying them.
        ws_.async_write(net::buffer(*queue_.front().bytes), [self = keep(), this](error_code ec, std::size_t) {
            writing_ = false;
            if (queue_.empty())
                return;  // dropped by a forced close
            const std::size_t size = queue_.front().bytes->size();
            queue_.pop_front();
            // Both counters drop only when the write has completed, so the limit on queued bytes
            // includes the frame in flight.
            pending_bytes_in_queue_ -= size;
            queued_bytes_ -= size;
            if (ec)
                return drop_queue();  // the read loop sees the end too
            write_next();
        });
    }

    // While more frames wait, the socket holds back partial segments, so that
    // a burst of small messages leaves in full segments instead of one each;
    // the queue's end lets them go.
    void set_corked(bool on) {
        // Remembers the last setting to save a system call per frame. TCP_CORK is a Linux socket
        // option.
        if (corked_ == on)
            return;
        corked_ = on;
        const int value = on ? 1 : 0;
        ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                     sizeof value);
    }

    void drop_queue() {
        // Takes off just the strand's share. Bytes still in the inbox are settled by the drain
        // that is already posted for them.
        queued_bytes_ -= pending_bytes_in_queue_;
        pending_bytes_in_queue_ = 0;
        queue_.clear();
    }

    void send_close(beast::websocket::close_code code) {
        // Uncorked first, so that the close frame is not held back as a partial segment.
        set_corked(false);
        close_sent_ = true;
        ws_.async_close(code, [self = keep()](error_code) {});
    }

    // `forced`: for an error of this side; what is queued is dropped.
    void begin_close(bool forced, beast::websocket::close_code code = beast::websocket::close_code::normal) {
        closing_ = true;
        if (ended_flag_)
            return;
        // Closing the socket makes the pending connect or handshake fail, and cancelling does the
        // same for a lookup. Their handlers then reach end_before_open(), which calls end().
        if (!open_) {
            // Still connecting: stop that; its handler ends the session.
            resolver_.cancel();
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        if (forced) {
            // Moving the entry moves the shared pointer and not the bytes, so the running write
            // still reads valid memory.
            if (writing_) {
                // The write in flight finishes or fails; the rest goes.
                outgoing current = std::move(queue_.front());
                const std::size_t keep = current.bytes->size();
                // With 900 bytes pending and 300 in flight, 600 are given back now, and the
                // write's handler takes off the last 300.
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
        // A fresh adapter over incoming_ for each message. It refers to the string, so received()
        // drops it before moving the string away.
        incoming_buffer_.emplace(incoming_);
        ws_.async_read(*incoming_buffer_, [self = keep(), this](error_code ec, std::size_t) { received(ec); });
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
        // Reading goes on after a close has begun, because a failed read is what finally calls
        // end() on an open session.
        if (!ended_flag_)
            read_next();
    }

    // Each packet the manager finishes, on the strand.
    void deliver(const packet& p) {
        // Runs inside the manager's put_text() or put_binary(), so an exception from a handler
        // travels back through the manager to the guarded() call in received().
        if (p.get_frame() == packet::frame_ping) {
            reply(pong());
            return;
        }
        if (p.is_ack()) {
            // An ack that matches no wait, perhaps because its deadline has passed, is reported
            // but does not close the session.
            if (tracker_.answer(p) == ack_match::unexpected)
                report(error{error_kind::unexpected_ack,
                             {},
                             frame_outcome::delivered,
                             "an ack that nobody waits for: id " + std::to_string(p.get_pack_id())});
            return;
        }
        // The router gets the first chance at the packet; on_packet_ sees it only when the router
        // says it is not an event.
        const route_outcome routed = router_.dispatch(p, reply_sender_);
        if (routed == route_outcome::not_an_event && on_packet_)
            on_packet_(owner_, p);
    }

    void arm_ack_timer() {
        // One timer serves all waits by following the nearest deadline. Armed for second 10, it
        // stays as it is when the next deadline is 12 and is moved when that is 5.
        const auto next = tracker_.next_deadline();
        if (!next || (ack_timer_armed_ && ack_timer_.expiry() <= *next))
            return;
        ack_timer_armed_ = true;
        // Moving the expiry cancels the earlier wait, whose handler then returns on its error and
        // leaves ack_timer_armed_ to the new wait.
        ack_timer_.expires_at(*next);
        ack_timer_.async_wait([self = keep(), this](error_code ec) {
            if (ec)
                return;  // re-armed earlier, or the session ended
            ack_timer_armed_ = false;
            // The ack this was armed for may have come in the meantime. Then there may be nothing
            // to expire, and the timer is simply armed again for the next deadline, if there is
            // one.
            guarded([this] { tracker_.expire(ack_tracker::clock::now()); });
            if (!ended_flag_)
                arm_ack_timer();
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
        // Reported before the close begins, so the application hears the cause first.
        report(e);
        begin_close(true,
                    full ? beast::websocket::close_code::policy_error : beast::websocket::close_code::internal_error);
    }

    void report(const error& e) {
        if (!on_error_)
            return;
        // Nothing may escape from here: guarded() calls this through fail() in its catch blocks,
        // where another exception would leave the strand's handler.
        try {
            on_error_(owner_, e);
        } catch (...) {
            // The error handler's own failure has nowhere left to go.
        }
    }

    void end(error_code ec) {
        // Several paths can arrive here, and ended_ may be set just once: a second set_value()
        // would throw.
        if (ended_flag_)
            return;
        // The flags come before the callbacks, so a handler called below already finds the session
        // closed, and its sends are refused.
        ended_flag_ = true;
        closed_ = true;
        closing_ = true;
        ack_timer_.cancel();
        manager_.reset();
        drop_queue();
        // Waiting callers are settled before on_close_ runs. Should one of their callbacks throw,
        // on_error_ is still in place to report it, and begin_close() returns at once because the
        // session has ended.
        guarded([this] { tracker_.cancel_all(); });
        if (on_close_) {
            try {
                on_close_(owner_, ec);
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
        // Comes last, so that when wait_closed() returns true the close handler has run and the
        // handlers are released.
        ended_.set_value();
    }

    session& owner_;
    const options options_;
    const bool is_client_;
    // The socket's strand, on which every handler of the session runs.
    net::any_io_executor strand_;
    // Declared after strand_, since members are built in the order of declaration and the executor
    // must be read from the socket before the socket is moved in here.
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
    // Turns true before closed_ does: from the request to close, while queued frames and the close
    // frame may still be on their way.
    std::atomic<bool> closing_{false};
    // Bytes in the inbox and in queue_ together, including the frame being written. Senders on
    // several threads reserve against it without a lock.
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

session::session(tcp::socket socket, bool is_client, const options& opts)
    : connection_(std::make_unique<connection>(*this, std::move(socket), is_client, opts)) {}

session::~session() = default;

// Sessions have to be owned by a shared_ptr from the start, as keep() relies on
// shared_from_this().
std::shared_ptr<session> session::make(tcp::socket socket, bool is_client, const options& opts) {
    return std::shared_ptr<session>(new session(std::move(socket), is_client, opts));
}

// This and the setters below write directly to what the strand reads, with no lock or dispatch, so
// they belong in the setup function, which runs before the session starts.
void session::on(const std::string& nsp, const std::string& name, event_router::handler h) {
    connection_->router_.on(nsp, name, std::move(h));
}
void session::on_unknown(event_router::handler h) { connection_->router_.on_unknown(std::move(h)); }
void session::on_packet(packet_handler h) { connection_->on_packet_ = std::move(h); }
void session::on_open(open_handler h) { connection_->on_open_ = std::move(h); }
void session::on_error(error_handler h) { connection_->on_error_ = std::move(h); }
void session::on_close(close_handler h) { connection_->on_close_ = std::move(h); }

send_status session::send(const packet& p) { return connection_->queue_packet(p, std::nullopt, false); }

send_status session::emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args) {
    return send(event(nsp, name, args));
}
send_status session::emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args,
                          ack_tracker::callback on_ack) {
    return connection_->emit_with_ack(event(nsp, name, args), nsp, std::move(on_ack));
}
send_status session::emit(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
                          ack_tracker::callback on_ack) {
    return connection_->emit_with_ack(event(nsp, name, std::move(args)), nsp, std::move(on_ack));
}

std::future<ack_result> session::call(const std::string& nsp, std::string_view name,
                                      std::initializer_list<value> args) {
    // A promise can be moved but not copied, so the callback shares it and can itself be copied. A
    // refused event settles the future as well, because emit_with_ack() then calls the callback
    // with an empty result.
    auto promise = std::make_shared<std::promise<ack_result>>();
    std::future<ack_result> result = promise->get_future();
    emit(nsp, name, args, [promise](const ack_result& r) { promise->set_value(r); });
    return result;
}

void session::close() { connection_->close(); }
bool session::wait_closed(std::chrono::milliseconds timeout) const { return connection_->wait_closed(timeout); }
bool session::is_closed() const { return connection_->closed_.load(); }
std::size_t session::queued_bytes() const { return connection_->queued_bytes_.load(); }
std::size_t session::outstanding_acks() const { return connection_->tracker_.outstanding(); }
const options& session::get_options() const { return connection_->options_; }

void session::start_client(std::string host, std::string port, std::string path) {
    connection_->start_client(std::move(host), std::move(port), std::move(path));
}
void session::start_server() { connection_->start_server(); }

url_parts parse_url(std::string_view url) {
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

std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup, const options& opts) {
    // Parsed first, so a bad URL throws before a session exists or setup has run.
    url_parts parts = parse_url(url);
    // Each session gets a strand of its own, so its handlers do not overlap even when several
    // threads run the io_context.
    auto s = session::make(tcp::socket(net::make_strand(io)), true, opts);
    if (setup)
        setup(*s);
    s->start_client(std::move(parts.host), std::move(parts.port), std::move(parts.path));
    return s;
}

// The endpoint is read back from the acceptor, so that with port 0 it holds the port the system
// picked.
server::server(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts)
    : io_(io),
      acceptor_(net::make_strand(io), endpoint),
      endpoint_(acceptor_.local_endpoint()),
      setup_(std::move(setup)),
      options_(opts) {
    net::dispatch(acceptor_.get_executor(), [this] { accept_next(); });
}

server::~server() { stop(); }

void server::stop() {
    // Nothing runs handlers on a stopped io_context, so waiting for one would never finish; the
    // acceptor is closed directly instead.
    if (io_.stopped()) {
        error_code ignored;
        acceptor_.close(ignored);
        return;
    }
    std::promise<void> stopped;
    auto done = stopped.get_future();
    // The close happens on the acceptor's strand, apart from accept_next(). A thread must be
    // running the io_context for the wait below to end, and that wait keeps the promise alive for
    // the handler. Sessions already accepted go on.
    net::dispatch(acceptor_.get_executor(), [this, &stopped] {
        error_code ignored;
        acceptor_.close(ignored);
        stopped.set_value();
    });
    done.wait();
}

void server::accept_next() {
    acceptor_.async_accept(net::make_strand(io_), [this](error_code ec, tcp::socket socket) {
        // A closed acceptor ends the chain of accepts. After another error, such as a failed
        // single connection, the next accept still starts.
        if (ec == net::error::operation_aborted || !acceptor_.is_open())
            return;
        try {
            if (!ec) {
                auto s = session::make(std::move(socket), false, options_);
                // The handlers are in place before start_server(), so that the first packet finds
                // them.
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

// The work guard keeps run() from returning while there is nothing to do yet, so the thread is
// ready for sessions created later.
network_thread::network_thread() : work_(net::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

network_thread::~network_thread() {
    work_.reset();
    // Stops without running the handlers still pending, so sessions that should close in order
    // must be closed and waited for beforehand. The join means this must not run on the network
    // thread itself.
    io_.stop();
    thread_.join();
}

}  // namespace kiv::websocket
