// What the WebSocket suites share: a network thread per side, a peer that
// speaks raw Beast (to misbehave as kiv's session never would), and a
// recorder of a session's errors and end.
#ifndef KIV_TEST_WEBSOCKET_SUPPORT_H
#define KIV_TEST_WEBSOCKET_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <kiv/websocket/session.h>

namespace kiv_test {

namespace ws = kiv::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline tcp::endpoint loopback() { return {net::ip::make_address("127.0.0.1"), 0}; }

inline std::string url_of(const ws::server& server) {
    return "ws://127.0.0.1:" + std::to_string(server.endpoint().port()) + "/";
}

// The errors and the end of the sessions it is installed on, for a test
// thread to wait for.
class session_log {
public:
    void install(ws::session& s) {
        s.on_error([this](ws::session&, const ws::error& e) {
            const std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(e);

            changed_.notify_all();
        });
        s.on_close([this](ws::session&, const ws::close_info& info) {
            const std::lock_guard<std::mutex> lock(mutex_);
            ends_.push_back(info.ec);
            closes_.push_back(info);
            changed_.notify_all();
        });
    }

    // Waits until `count` sessions have ended; false after the timeout.
    bool wait_ends(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ends_.size() >= count; });
    }
    // Waits until an error of `kind` was reported; false after the timeout.
    bool wait_error(ws::error_kind kind, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(kind) > 0; });
    }
    std::size_t count(ws::error_kind kind) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return count_locked(kind);
    }
    std::vector<ws::error> errors() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::vector<ws::error_code> ends() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    // How each session ended, in order.
    std::vector<ws::close_info> closes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }

private:
    std::size_t count_locked(ws::error_kind kind) const {
        std::size_t n = 0;
        for (const auto& e : errors_)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ws::error> errors_;
    std::vector<ws::error_code> ends_;
    std::vector<ws::close_info> closes_;
};

// A client with blocking Beast calls on an io_context of its own, for
// frames and behaviour that a session never produces.
class raw_client {
public:
    explicit raw_client(const tcp::endpoint& server) : ws_(io_) { ws_.next_layer().connect(server); }
    void handshake() { ws_.handshake("127.0.0.1", "/"); }
    boost::system::error_code write(bool is_binary, const std::string& bytes) {
        ws_.binary(is_binary);
        boost::system::error_code ec;
        ws_.write(net::buffer(bytes), ec);
        return ec;
    }
    // The next message, or the error that ended reading.
    boost::system::error_code read(std::string& message) {
        message.clear();
        auto buffer = net::dynamic_buffer(message);
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        return ec;
    }
    bool got_text() const { return ws_.got_text(); }
    // Ends the connection without a close handshake.
    void vanish() {
        boost::system::error_code ignored;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }
    boost::beast::websocket::stream<tcp::socket>& stream() { return ws_; }

private:
    net::io_context io_;
    boost::beast::websocket::stream<tcp::socket> ws_;
};

}  // namespace kiv_test

#endif
