// What a server keeps: its acceptor and accept loop, its sessions with the
// namespaces and rooms they are in, its broadcasts (here and through the
// adapter), and its shutdown. The server object is a handle to it; the
// sessions and the pending operations hold it too, so that it outlives
// whichever of them goes last.
#ifndef KIV_WEBSOCKET_HUB_H
#define KIV_WEBSOCKET_HUB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include <kiv/websocket/session.h>

namespace kiv::websocket::detail {

class hub : public std::enable_shared_from_this<hub> {
public:
    hub(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts,
        server_options server_opts);

    // Starts accepting and the adapter; once, right after construction.
    void start();
    const tcp::endpoint& endpoint() const { return endpoint_; }
    const std::string& id() const { return id_; }

    // --- The server's entries, from any thread --------------------------------
    void stop();
    bool shutdown(std::chrono::milliseconds timeout);
    void run_until_signal();
    broadcast_result broadcast(const packet& p, audience to);
    std::vector<std::shared_ptr<session>> sessions() const;
    std::size_t session_count() const;
    const server_options& get_server_options() const { return server_options_; }

    // --- A session's, from its strand or any thread ---------------------------
    void admitted(session& s, const std::string& nsp);
    void left(session& s, const std::string& nsp);
    void ended(session& s);
    bool join(session& s, const std::string& room, const std::string& nsp);
    bool leave(session& s, const std::string& room, const std::string& nsp);
    std::vector<std::string> rooms_of(const session& s, const std::string& nsp) const;
    std::size_t room_size(const std::string& room, const std::string& nsp) const;

private:
    // The sessions admitted to one namespace, and its rooms. The room of a
    // session's own id is not kept: its name finds the session (member_by_name).
    struct space {
        std::unordered_map<const session*, std::set<std::string>> members;  // each with its rooms
        std::unordered_map<std::string, std::unordered_set<const session*>> rooms;
    };
    // The member of `sp` whose id is `name`, if any; under sessions_mutex_.
    const session* member_by_name(const space& sp, const std::string& name) const;
    // Calls `f` with each member of room `name` in `sp`; under sessions_mutex_.
    template <typename F>
    void for_each_in_room(const space& sp, const std::string& name, F&& f) const;

    void accept_next();
    void accepted(error_code ec, tcp::socket socket);
    // Makes, registers, sets up and starts the session of an accepted socket.
    void serve(tcp::socket socket);
    void back_off(error_code ec);
    void report(const error& e) const;
    // Queues `frames` for the local members of `to`; the count queued and skipped.
    broadcast_result deliver_local(const audience& to, const encoded_packet& frames, std::size_t cost) const;
    void request_stop();

    net::io_context& io_;
    const setup_t setup_;
    const options options_;
    const server_options server_options_;
    const std::shared_ptr<adapter> adapter_;
    const std::string id_;
    std::atomic<std::uint64_t> next_session_{0};

    // The acceptor and the accept loop: every use holds accept_mutex_, so
    // that stop() closes it from any thread, running io_context or none.
    mutable std::mutex accept_mutex_;
    tcp::acceptor acceptor_;
    tcp::endpoint endpoint_;
    net::steady_timer backoff_timer_;
    std::chrono::milliseconds backoff_{0};
    bool accepting_ = true;
    bool paused_at_cap_ = false;

    // The sessions, their namespaces and rooms.
    mutable std::mutex sessions_mutex_;
    std::unordered_map<std::string, std::shared_ptr<session>> sessions_;  // by id
    std::unordered_map<std::string, space> spaces_;

    // A stop asked for (a signal, or shutdown()).
    std::mutex stop_mutex_;
    std::condition_variable stop_asked_;
    bool stop_requested_ = false;
    std::atomic<bool> adapter_stopped_{false};
};

}  // namespace kiv::websocket::detail

#endif
