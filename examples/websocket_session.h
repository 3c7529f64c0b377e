// Carries kiv packets over one Boost.Beast WebSocket, with the network on
// its own thread: the piece to copy into an application.
//
// A session owns the stream and a kiv::packet_manager and touches both only
// on the stream's strand. The application thread never calls them: it calls
// send() and close(), which post the work to the strand, and gets packets in
// the callbacks, which run on the strand and hand them on (see mailbox).
//
// On the wire, a packet's text frame is one WebSocket text message and each
// of its attachments one binary message, in order; incoming, text messages
// go to put_text and binary messages to put_binary, as they arrived.
#ifndef EXAMPLES_WEBSOCKET_SESSION_H
#define EXAMPLES_WEBSOCKET_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <kiv/kiv_packet.h>

namespace example {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::beast::error_code;

// A WebSocket on a socket whose handlers run on a strand, so that they never
// run at once even when several threads run the io_context.
using ws_stream = websocket::stream<tcp::socket>;
inline tcp::socket strand_socket(net::io_context& io) { return tcp::socket(net::make_strand(io)); }

class websocket_session : public std::enable_shared_from_this<websocket_session> {
public:
    struct handlers {
        // Each decoded packet, which lives until the call returns, with the
        // session it came on, to answer through.
        std::function<void(websocket_session&, const kiv::packet&)> on_packet;
        // What became of each incoming message (frame_outcome::delivered
        // after on_packet has run), so that a server can report a peer's
        // bad frames.
        std::function<void(kiv::frame_outcome)> on_frame;
        // Once, when the connection has ended: websocket::error::closed for
        // a close handshake, and the bytes of the packet that was still
        // waiting for attachments, dropped.
        std::function<void(error_code, std::size_t dropped_bytes)> on_closed;
    };

    // `ws` has completed its handshake. The callbacks run on the strand.
    static std::shared_ptr<websocket_session> start(
        ws_stream ws, handlers callbacks,
        std::size_t max_pending_bytes = kiv::packet_manager::default_max_pending_bytes) {
        std::shared_ptr<websocket_session> session(new websocket_session(std::move(ws), std::move(callbacks)));
        session->manager_.set_max_pending_bytes(max_pending_bytes);
        net::dispatch(session->ws_.get_executor(), [session] { session->read_next(); });
        return session;
    }

    // Any thread. The packet moves to the strand and is encoded there; its
    // message must not change until then (reading it is fine). Packets sent
    // after close() are dropped. One that accept() refuses throws its
    // std::invalid_argument out of io_context::run(), on the network thread.
    void send(kiv::packet pack) {
        net::post(ws_.get_executor(), [self = shared_from_this(), pack = std::move(pack)]() mutable {
            if (self->closing_)
                return;
            self->manager_.encode(pack);
            self->write_next();
        });
    }

    // Any thread. Closes once what was sent before has been written; the
    // peer's answer ends the read loop, which then calls on_closed.
    void close() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            self->write_next();
        });
    }

private:
    struct outgoing {
        bool is_binary;
        std::shared_ptr<const std::string> bytes;
    };

    websocket_session(ws_stream ws, handlers callbacks) : ws_(std::move(ws)), handlers_(std::move(callbacks)) {
        // The frames are kept as the manager hands them out (immutable,
        // shared with the message) until they are written.
        manager_.set_encode_callback([this](bool is_binary, const std::shared_ptr<const std::string>& frame) {
            queue_.push_back({is_binary, frame});
        });
        manager_.set_decode_callback([this](const kiv::packet& p) {
            if (handlers_.on_packet)
                handlers_.on_packet(*this, p);
        });
    }

    // One write at a time, as a WebSocket stream allows; the queue keeps the
    // rest in order.
    void write_next() {
        if (writing_ || ended_)
            return;
        if (queue_.empty()) {
            if (closing_ && !close_sent_) {
                close_sent_ = true;
                ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
            }
            return;
        }
        writing_ = true;
        ws_.binary(queue_.front().is_binary);
        ws_.async_write(net::buffer(*queue_.front().bytes), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            self->queue_.pop_front();
            if (ec)
                self->queue_.clear();  // the read loop sees the end of the connection too
            else
                self->write_next();
        });
    }

    // Reads each message straight into a std::string, which the manager
    // then takes over without a copy.
    void read_next() {
        incoming_.clear();
        incoming_buffer_.emplace(incoming_);
        ws_.async_read(*incoming_buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec)
                return self->end(ec);
            // The manager counts what a kept message holds: a read buffer
            // grown far past its message is given up first.
            if (self->incoming_.capacity() / 2 > self->incoming_.size())
                self->incoming_.shrink_to_fit();
            const kiv::frame_outcome outcome = self->ws_.got_text()
                                                   ? self->manager_.put_text(std::move(self->incoming_))
                                                   : self->manager_.put_binary(std::move(self->incoming_));
            if (self->handlers_.on_frame)
                self->handlers_.on_frame(outcome);
            self->read_next();
        });
    }

    // A packet half received when the connection ends never completes: the
    // manager drops it, and a new connection starts clean.
    void end(error_code ec) {
        ended_ = true;
        closing_ = true;
        const std::size_t dropped = manager_.get_pending_bytes();
        manager_.reset();
        if (handlers_.on_closed)
            handlers_.on_closed(ec, dropped);
    }

    ws_stream ws_;
    handlers handlers_;
    kiv::packet_manager manager_;
    std::deque<outgoing> queue_;
    bool writing_ = false;
    bool closing_ = false;
    bool close_sent_ = false;
    bool ended_ = false;
    std::string incoming_;
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer_;
};

// Connects to a server and completes the handshake, on the calling thread:
// nothing else uses the stream before it goes to a session.
inline ws_stream connect(net::io_context& io, const tcp::endpoint& server) {
    ws_stream ws(strand_socket(io));
    ws.next_layer().connect(server);
    ws.next_layer().set_option(tcp::no_delay(true));
    // A client masks what it sends, a chunk at a time: larger chunks than
    // Beast's 4 KiB take fewer system calls for an attachment.
    ws.write_buffer_bytes(std::size_t{64} << 10);
    ws.handshake(server.address().to_string() + ":" + std::to_string(server.port()), "/");
    return ws;
}

// Accepts connections until the acceptor closes, and starts a session on
// each once its handshake is done, with the callbacks that `make_handlers`
// gives it.
inline void accept_sessions(tcp::acceptor& acceptor, const std::function<websocket_session::handlers()>& make_handlers,
                            std::size_t max_pending_bytes = kiv::packet_manager::default_max_pending_bytes) {
    acceptor.async_accept(net::make_strand(acceptor.get_executor()),
                          [&acceptor, make_handlers, max_pending_bytes](error_code ec, tcp::socket socket) {
                              if (ec)
                                  return;
                              auto ws = std::make_shared<ws_stream>(std::move(socket));
                              ws->async_accept([ws, make_handlers, max_pending_bytes](error_code handshake_ec) {
                                  if (!handshake_ec)
                                      websocket_session::start(std::move(*ws), make_handlers(), max_pending_bytes);
                              });
                              accept_sessions(acceptor, make_handlers, max_pending_bytes);
                          });
}

// Hands items from the network thread to an application thread: push() on
// one, pop() on the other.
template <typename T>
class mailbox {
public:
    void push(T item) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // The next item, or nothing when none came within `timeout`.
    std::optional<T> pop(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

}  // namespace example

#endif
