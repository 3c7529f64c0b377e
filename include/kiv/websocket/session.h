// kiv over a WebSocket (Boost.Beast, in the library kiv::websocket; building
// against it needs libboost-dev, the same Boost as kiv was built with): a
// client that connects to ws://host:port/path, a server that runs a session
// for every accepted socket, and the session that carries packets, routes
// events to handlers and tracks the acks it waits for.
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

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/error.hpp>

#include <kiv/kiv_event.h>
#include <kiv/kiv_export.h>
#include <kiv/kiv_packet.h>

namespace kiv::websocket {

namespace net = boost::asio;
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
KIV_API const char* describe(error_kind kind);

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
KIV_API const char* describe(send_status status);

class session;

// What an application sets on a session before it starts: its handlers.
using setup_t = std::function<void(session&)>;

// One WebSocket connection that carries packets, as described above.
class KIV_API session : public std::enable_shared_from_this<session> {
public:
    // What on_packet, on_error, on_close and on_open take.
    using packet_handler = std::function<void(session&, const packet&)>;
    using error_handler = std::function<void(session&, const error&)>;
    using close_handler = std::function<void(session&, error_code)>;
    using open_handler = std::function<void(session&)>;

    // --- Set up, in the setup function, before the session starts -------

    // Events by namespace and name, and the fallback for the rest (see
    // event_router). The handler's received_event acks through this session.
    void on(const std::string& nsp, const std::string& name, event_router::handler h);
    // The handler of every event that no other handler takes.
    void on_unknown(event_router::handler h);
    // Packets that are neither events nor acks nor pings: connects, errors,
    // pongs.
    void on_packet(packet_handler h);
    // Once the handshake is done.
    void on_open(open_handler h);
    // Each error (see error_kind).
    void on_error(error_handler h);
    // Once, when the session has ended: boost::beast::websocket::error::closed
    // after a close handshake, otherwise what ended it. Every handler is
    // released after it.
    void on_close(close_handler h);

    // --- Any thread --------------------------------------------------------

    // Encodes `p` now and queues its frames. Throws std::invalid_argument for
    // a packet the codec refuses or whose text is not valid UTF-8 (what()
    // says where).
    send_status send(const packet& p);

    // An event without an ack.
    send_status emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args = {});
    // An event whose ack, timeout or cancellation goes to `on_ack`, exactly
    // once: an event refused with a status is cancelled at once, on the
    // calling thread; one that throws is not awaited.
    send_status emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args,
                     ack_tracker::callback on_ack);
    // The same, with arguments built beforehand.
    send_status emit(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
                     ack_tracker::callback on_ack);
    // The same, as a future; a refused event gives a cancelled result.
    std::future<ack_result> call(const std::string& nsp, std::string_view name, std::initializer_list<value> args = {});

    // Closes once what was queued before has been written, with a close
    // handshake; on_close follows.
    void close();
    // Waits until the session has ended; false when `timeout` passed first.
    // Not from the session's own strand.
    bool wait_closed(std::chrono::milliseconds timeout) const;

    // Whether the session has ended.
    bool is_closed() const;
    // The bytes queued to send.
    std::size_t queued_bytes() const;
    // The acks awaited.
    std::size_t outstanding_acks() const;
    // The options it was made with.
    const options& get_options() const;

    // --- Made by connect() and server --------------------------------------

    // A session on `socket`, as a client's or a server's; connect() and the
    // server start it.
    static std::shared_ptr<session> make(tcp::socket socket, bool is_client, const options& opts);
    // Client: connects to `host`:`port` and shakes hands for `path`.
    void start_client(std::string host, std::string port, std::string path);
    // Server: the socket is accepted; shakes hands.
    void start_server();

    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

private:
    // The WebSocket stream and everything the session keeps, in the library.
    class connection;

    session(tcp::socket socket, bool is_client, const options& opts);

    std::unique_ptr<connection> connection_;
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
KIV_API url_parts parse_url(std::string_view url);

// Connects to `url` (ws://host:port/path) on `io`. `setup` runs first, on the
// caller's thread, before anything can arrive. Returns at once; a server
// that is down is reported to on_error (error_kind::connect), then on_close.
// Packets sent before the handshake is done wait in the queue.
KIV_API std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup,
                                         const options& opts = {});

// Accepts connections on an endpoint and runs a session on each, set up by
// `setup` (on the network thread, before it starts). Threads: construct and
// destroy it off the network threads; stop() from any thread.
class KIV_API server {
public:
    // Listens on `endpoint` with sessions of `opts`, until stop() or its end.
    server(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts = {});
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Where it listens (port 0 asks the system for one).
    const tcp::endpoint& endpoint() const { return endpoint_; }
    // Accepts no more connections; running sessions go on. Waits until the
    // acceptor has closed.
    void stop();

private:
    void accept_next();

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
class KIV_API network_thread {
public:
    // Starts the thread.
    network_thread();
    ~network_thread();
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
