// A WebSocket server: accepts connections and runs a session
// (<kiv/websocket/session.h>) on each, keeps its sessions with their
// namespaces and rooms, broadcasts, and shuts down cleanly.
//
//     kiv::websocket::network_thread net;
//     kiv::websocket::server chat(net.io(), {boost::asio::ip::make_address("0.0.0.0"), 8080},
//                                 [](kiv::websocket::session& s) {
//         s.on("/", "join", [](kiv::websocket::session& s, kiv::received_event& ev) {
//             s.join(std::string(ev.arg(0).get_string()));
//         });
//         s.on("/", "say", [](kiv::websocket::session& s, kiv::received_event& ev) {
//             s.broadcast(kiv::event("/", "said", {ev.arg(0)}), {{"lobby"}});
//         });
//     });
//     chat.run_until_signal();   // SIGINT or SIGTERM: every session closes with 1001
//
// A broadcast is encoded once; every recipient's write queue shares its
// frames. A recipient whose queue is full, or that is closing, is skipped
// (and counted in broadcast_result); it never holds up the others. Then the
// broadcast goes to the server's adapter (<kiv/websocket/adapter.h>), for
// the other processes.
//
// Accepting: when the system refuses an accept (out of descriptors), the
// loop pauses, doubling up to max_accept_backoff, and reports it once per
// episode (error_kind::accept); at max_connections it waits for a
// connection to end.
//
// Threads: construct and destroy it off the network threads; every other
// member may be called from any thread, broadcast() from inside a handler
// too. shutdown() and run_until_signal() wait, so not from a network thread
// (there, shutdown() begins the shutdown and returns false).
#ifndef KIV_WEBSOCKET_SERVER_H
#define KIV_WEBSOCKET_SERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <kiv/kiv_export.h>
#include <kiv/kiv_packet_manager.h>
#include <kiv/websocket/session.h>

namespace kiv::websocket {

// Accepts connections on an endpoint and runs a session on each, set up by
// `setup` (on the network thread, before it starts).
class KIV_API server {
public:
    // Listens on `endpoint` with sessions of `opts`, until stop(), shutdown()
    // or its end. Throws boost::system::system_error when it cannot listen.
    server(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts = {},
           server_options server_opts = {});
    // shutdown(shutdown_timeout); it returns whether or not the io_context
    // ever ran.
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Where it listens (port 0 asks the system for one).
    const tcp::endpoint& endpoint() const { return endpoint_; }
    // This server's id among all processes; its sessions' ids begin with it.
    const std::string& id() const;

    // Accepts no more connections; running sessions go on.
    void stop();
    // Stops, closes every session with 1001 (going away), waits up to
    // `timeout` for their close handshakes, then cuts the connections left.
    // True when every session closed in time.
    bool shutdown(std::chrono::milliseconds timeout);
    bool shutdown();  // with server_options::shutdown_timeout
    // Waits for SIGINT or SIGTERM (or another shutdown), then shuts down.
    void run_until_signal();

    // Broadcasts `p` to the sessions of its namespace in `to` (to.nsp is the
    // packet's), here and through the adapter. Throws std::invalid_argument
    // where send() would.
    broadcast_result broadcast(const packet& p, const audience& to = {});

    // How many of its sessions are in `room` of `nsp`.
    std::size_t room_size(const std::string& room, const std::string& nsp = "/") const;
    // The sessions open now, and their number.
    std::vector<std::shared_ptr<session>> sessions() const;
    std::size_t session_count() const;

private:
    std::shared_ptr<detail::hub> hub_;
    const tcp::endpoint endpoint_;
};

}  // namespace kiv::websocket

#endif
