// kiv over a WebSocket (Boost.Beast, in the library kiv::websocket; building
// against it needs libboost-dev, the same Boost as kiv was built with): the
// session, which carries the packets of one connection, routes events to
// handlers and tracks the acks it waits for. A client makes one with
// connect() (<kiv/websocket/client.h>); a server (<kiv/websocket/server.h>)
// makes one for every accepted socket. This header includes both, and the
// network thread.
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
// - answers a ping "2" with a pong "3" (pongs owed collapse into one);
// - as a client, sends connect_packet(nsp) before its first event in a
//   namespace other than "/", unless connect_namespace() sent one;
// - as a server's, answers a connect "40/nsp" (or "40/nsp,", or
//   "40/nsp,{auth}") with "40/nsp,{"sid":id}" when on_connect admits it,
//   or with an error packet "44/nsp,{"message":reason}"; "/" is open from
//   the start. An event in a namespace not admitted is not routed: the
//   sender gets an error packet for the namespace, and on_error
//   namespace_refused. A disconnect "41/nsp" leaves the namespace and its
//   rooms;
// - hands acks to its ack_tracker, events to its router, and every other
//   packet (connects, errors, pongs) to on_packet;
// - keeps WebSocket pings going while the connection is idle (Beast's
//   keep-alive), and closes it when nothing arrives for idle_timeout.
//
// Threads: a session's network work and every callback (handlers, ack
// callbacks, on_open, on_error, on_close) run on its strand, one at a time,
// on whichever thread runs the io_context. send(), emit(), call(), close(),
// join(), leave(), broadcast() and the getters may be called from any
// thread; data() belongs to the strand (or to whoever locks it). A packet is
// encoded on the calling thread, so a packet the codec refuses, or whose
// text is not valid UTF-8, throws std::invalid_argument where it was sent.
// Nothing ever throws out of io_context::run(): an exception of a callback
// is reported to on_error (error_kind::handler_threw) and that session
// closes.
//
// Limits (see <kiv/websocket/options.h> for the rules):
// - A message above the read limit ends the connection with 1009; a kiv
//   peer reports it as error_kind::message_too_big with error::by_peer.
// - A send that would pass the write bound is refused with
//   send_status::queue_full and nothing is queued: back-pressure for the
//   caller, who may retry. A reply from the session's own strand (an ack
//   from a handler) that finds the queue full means a peer that sends but
//   does not read: the session reports error_kind::write_queue_full and
//   closes.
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

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <kiv/kiv_event.h>
#include <kiv/kiv_export.h>
#include <kiv/kiv_packet_manager.h>
#include <kiv/kiv_view.h>
#include <kiv/websocket/adapter.h>
#include <kiv/websocket/error.h>
#include <kiv/websocket/options.h>

namespace kiv::websocket {

namespace net = boost::asio;
// The Boost.Asio names the API below takes.
using tcp = net::ip::tcp;

class session;
namespace detail {
class hub;
struct tls_context;
}  // namespace detail

// What an application sets on a session before it starts: its handlers.
using setup_t = std::function<void(session&)>;

// A server's answer to a client's connect to a namespace.
struct admission {
    bool admitted = true;  // whether the session may send events in the namespace
    std::string reason;    // for a refusal: the error packet's "message"

    // Admits the connect.
    static admission admit() { return {}; }
    // Refuses it, telling the client `why`.
    static admission refuse(std::string why) { return {false, std::move(why)}; }
};

// How a client's connect to a namespace was answered.
struct connect_result {
    // Whether the server admitted it.
    bool admitted = false;
    // The answer's message: {"sid":...} when admitted, the error packet's
    // {"message":...} when refused; empty when the session ended first.
    std::shared_ptr<message> answer;

    // The refusal's reason, or why there was no answer.
    std::string reason() const;
};

// What became of a broadcast.
struct broadcast_result {
    std::size_t queued = 0;   // local sessions it was queued for
    std::size_t skipped = 0;  // local sessions skipped: their write queue was full, or they were closing
    publish_status carried = publish_status::local_only;  // beyond this process
};

// One WebSocket connection that carries packets, as described above.
class KIV_API session : public std::enable_shared_from_this<session> {
public:
    // What on_packet, on_error, on_close and on_open take.
    using packet_handler = std::function<void(session&, const packet&)>;
    using error_handler = std::function<void(session&, const error&)>;
    using close_handler = std::function<void(session&, error_code)>;
    using closed_handler = std::function<void(session&, const close_info&)>;
    using open_handler = std::function<void(session&)>;
    // An event handler that is handed its session as well.
    using session_handler = std::function<void(session&, received_event&)>;
    // Decides on a client's connect to `nsp` with its auth payload (absent
    // when none came).
    using connect_handler = std::function<admission(session&, const std::string& nsp, message_view auth)>;
    // Told how a connect_namespace() was answered.
    using connect_callback = std::function<void(const connect_result&)>;

    // --- Set up, in the setup function, before the session starts -------

    // Events by namespace and name, and the fallback for the rest (see
    // event_router). The handler's received_event acks through this session.
    void on(const std::string& nsp, const std::string& name, event_router::handler h);
    void on(const std::string& nsp, const std::string& name, session_handler h);
    // The handler of every event that no other handler takes.
    void on_unknown(event_router::handler h);
    // Packets that are neither events nor acks nor pings: connects, errors,
    // pongs.
    void on_packet(packet_handler h);
    // Once the handshake is done.
    void on_open(open_handler h);
    // Each error (see error_kind).
    void on_error(error_handler h);
    // Once, when the session has ended: how (see close_info). The form
    // that takes an error_code gets close_info::ec. Every handler is
    // released after it.
    void on_close(closed_handler h);
    void on_close(close_handler h);
    // What the reconnection hooks take: the attempt and its delay, or how
    // many attempts there were.
    using reconnecting_handler = std::function<void(session&, std::size_t attempt, std::chrono::milliseconds delay)>;
    using reconnect_handler = std::function<void(session&, std::size_t attempts)>;
    // A client that lost its connection (see options::reconnection), before
    // each attempt.
    void on_reconnecting(reconnecting_handler h);
    // Once it is back.
    void on_reconnect(reconnect_handler h);
    // Once the attempts are spent; on_close follows.
    void on_reconnect_failed(reconnect_handler h);
    // A server's session: decides on each client's connect to a namespace
    // other than "/" (without one, every namespace is admitted).
    void on_connect(connect_handler h);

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

    // A client: connects to `nsp` with an auth payload (nullptr: none) and
    // tells `on_answer` how the server answered, once (not admitted, with
    // an empty answer, when the session ends first).
    send_status connect_namespace(const std::string& nsp, const value& auth, connect_callback on_answer);
    // The same, as a future.
    std::future<connect_result> connect_namespace(const std::string& nsp, const value& auth = nullptr);

    // Closes once what was queued before has been written, with a close
    // handshake with `code` and `reason`; on_close follows.
    void close(std::uint16_t code = 1000, std::string reason = {});
    // Waits until the session has ended; false when `timeout` passed first.
    // Not from the session's own strand.
    bool wait_closed(std::chrono::milliseconds timeout) const;

    // --- A server's session: rooms and broadcast (a client's refuses) ---

    // The session's id, unique across every server process (empty for a
    // client's session). It is in the room of that name in every namespace
    // it is admitted to.
    const std::string& id() const;
    // Joins or leaves `room` in `nsp`, which the session must be admitted
    // to; false when it is not (or for a client's session).
    bool join(const std::string& room, const std::string& nsp = "/");
    bool leave(const std::string& room, const std::string& nsp = "/");
    // The rooms it is in, in `nsp`.
    std::vector<std::string> rooms(const std::string& nsp = "/") const;
    // How many of its server's sessions are in `room` of `nsp` (0 for a
    // client's session).
    std::size_t room_size(const std::string& room, const std::string& nsp = "/") const;
    // Broadcasts `p` through the server to the sessions of its namespace
    // in `to` (to.nsp is the packet's), leaving this session out.
    broadcast_result broadcast(const packet& p, audience to = {});

    // The application's own data for this session (a user name, say).
    std::any& data();

    // Whether the session has ended.
    bool is_closed() const;
    // The cost queued to send (bytes and queued_frame_cost per frame).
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
    friend class detail::hub;

    session(tcp::socket socket, bool is_client, const options& opts, std::shared_ptr<detail::hub> hub, std::string id,
            std::shared_ptr<detail::tls_context> tls);
    friend std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup,
                                            const options& opts);

    std::unique_ptr<connection> connection_;
};

}  // namespace kiv::websocket

// What this header offered before the server and the client had headers of
// their own.
#include <kiv/websocket/client.h>
#include <kiv/websocket/network_thread.h>
#include <kiv/websocket/server.h>

#endif
