// What the fan-out, connection-memory and compression benchmarks share: the
// chat events they broadcast, a crowd of raw Beast clients that count (and,
// when asked, keep) the messages they receive and may offer
// permessage-deflate, and the plain Beast server that kiv's is measured
// against, which writes one frame encoded beforehand to every socket it
// accepted. The clients are the same against both servers, so
// that only the server side differs.
#ifndef KIV_BENCH_FANOUT_PEERS_H
#define KIV_BENCH_FANOUT_PEERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <kiv/kiv_build.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>

namespace kiv_bench {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Raises the soft limit on open descriptors to the hard one: a thousand
// connections on loopback are two thousand sockets in one process.
inline void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

inline tcp::endpoint loopback() { return {net::ip::make_address("127.0.0.1"), 0}; }

// The packet's text frame, as a server sends it.
inline std::string encoded_text(kiv::packet p) {
    std::string text;
    const kiv::packet_manager encoder;
    encoder.encode(p, [&text](bool, const std::shared_ptr<const std::string>& frame) {
        if (text.empty())
            text = *frame;
    });
    return text;
}

// A chat event whose text frame is `frame_bytes` long (at least its ~90
// bytes without text); `seq` sets its timestamp, so that events differ.
inline kiv::packet chat_event(std::size_t frame_bytes, int seq) {
    const auto with_text = [seq](std::string text) {
        return kiv::event("/", "chat",
                          {kiv::object({{"user", "alice"},
                                        {"text", std::move(text)},
                                        {"room", "general"},
                                        {"ts", 1703203200123LL + seq},
                                        {"read", false}})});
    };
    const std::string sentence = "hello there, how is everyone doing today? ";
    std::string text;
    kiv::packet p = with_text(text);
    const std::size_t bare = encoded_text(p).size();
    while (bare + text.size() < frame_bytes)
        text += sentence[text.size() % sentence.size()];
    return with_text(text);
}

// The stream options kiv's session sets on a server's stream: Beast's
// keep-alive pings at half of a 60 s idle timeout, no Nagle delay.
template <typename Stream>
void configure_like_kiv(Stream& ws) {
    beast::websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
}

// The calling thread's CPU time.
inline std::chrono::nanoseconds own_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The CPU time of the one thread that runs `io`, read on that thread.
inline std::chrono::nanoseconds thread_cpu_time(net::io_context& io) {
    std::promise<std::chrono::nanoseconds> read;
    net::post(io, [&read] { read.set_value(own_cpu_time()); });
    return read.get_future().get();
}

// Raw Beast clients on threads of their own, each reading message after
// message; every arrival is counted, and kept while keep_messages(true).
class client_crowd {
public:
    // Connects `count` clients to `server` and shakes hands with each, then
    // starts their reads on `threads` threads. `deflate_window_bits`, when
    // not 0: each client offers permessage-deflate with that window each
    // way. Throws on a failure.
    client_crowd(const tcp::endpoint& server, std::size_t count, int threads, int deflate_window_bits = 0)
        : work_(net::make_work_guard(io_)), threads_count_(threads) {
        clients_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto c = std::make_unique<client>(io_);
            c->ws.next_layer().connect(server);
            c->ws.next_layer().set_option(tcp::no_delay(true));
            if (deflate_window_bits != 0) {
                beast::websocket::permessage_deflate offer;
                offer.client_enable = true;
                offer.client_max_window_bits = deflate_window_bits;
                offer.server_max_window_bits = deflate_window_bits;
                c->ws.set_option(offer);
            }
            c->ws.handshake("127.0.0.1", "/");
            clients_.push_back(std::move(c));
        }
        for (auto& c : clients_)
            net::post(io_, [this, c = c.get()] { read_next(*c); });
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this] { io_.run(); });
    }
    // Cuts every connection (no close handshake) and joins the threads.
    ~client_crowd() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_)
            t.join();
        for (auto& c : clients_) {
            error_code ignored;
            c->ws.next_layer().close(ignored);
        }
    }
    client_crowd(const client_crowd&) = delete;
    client_crowd& operator=(const client_crowd&) = delete;

    std::size_t size() const { return clients_.size(); }

    // Each client sends `text` once, as a text message. Only on a crowd of
    // one thread, on which a client's write and its read never run at once.
    void write_each(const std::shared_ptr<const std::string>& text) {
        if (threads_count_ != 1)
            throw std::logic_error("write_each() needs a crowd on one thread");
        for (auto& c : clients_)
            net::post(io_, [c = c.get(), text] {
                c->ws.text(true);
                c->ws.async_write(net::buffer(*text), [text](error_code, std::size_t) {});
            });
    }

    // While on, each client keeps what it receives (for a check, not timed).
    void keep_messages(bool on) { keeping_.store(on, std::memory_order_release); }

    // Waits until `total` messages have arrived in all, since the start;
    // false after `timeout`.
    bool wait_for(std::uint64_t total, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        target_.store(total, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex_);
        return reached_.wait_for(lock, timeout, [&] { return delivered_.load(std::memory_order_acquire) >= total; });
    }
    std::uint64_t delivered() const { return delivered_.load(std::memory_order_acquire); }

    // What client `i` has received: how many, and those it kept. Read once
    // wait_for() has seen them arrive.
    std::uint64_t received(std::size_t i) const { return clients_[i]->received.load(std::memory_order_relaxed); }
    const std::vector<std::string>& kept(std::size_t i) const { return clients_[i]->kept; }

private:
    struct client {
        explicit client(net::io_context& io) : ws(io) {}
        beast::websocket::stream<tcp::socket> ws;
        beast::flat_buffer incoming;
        std::atomic<std::uint64_t> received{0};  // written by its reads alone
        std::vector<std::string> kept;
    };

    void read_next(client& c) {
        c.ws.async_read(c.incoming, [this, &c](error_code ec, std::size_t) {
            if (ec)
                return;
            c.received.fetch_add(1, std::memory_order_relaxed);
            if (keeping_.load(std::memory_order_acquire))
                c.kept.push_back(beast::buffers_to_string(c.incoming.data()));
            c.incoming.consume(c.incoming.size());
            arrived();
            read_next(c);
        });
    }

    void arrived() {
        if (delivered_.fetch_add(1, std::memory_order_acq_rel) + 1 >= target_.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            reached_.notify_one();
        }
    }

    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    const int threads_count_;
    std::vector<std::unique_ptr<client>> clients_;
    std::vector<std::thread> threads_;
    std::atomic<bool> keeping_{false};
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> target_{std::numeric_limits<std::uint64_t>::max()};
    std::mutex mutex_;
    std::condition_variable reached_;
};

// A WebSocket server in Beast alone that a broadcast is measured against:
// each accepted socket gets a session on a strand of its own with the
// stream options kiv sets, a read loop and a write queue; broadcast() posts
// the same shared frame to every session's queue. `corks`: a session holds
// partial segments back while more frames wait, as kiv's session does.
// Made by start(); its pending operations hold it.
class plain_broadcast_server : public std::enable_shared_from_this<plain_broadcast_server> {
public:
    static std::shared_ptr<plain_broadcast_server> start(net::io_context& io, const tcp::endpoint& endpoint,
                                                         bool corks) {
        std::shared_ptr<plain_broadcast_server> server(new plain_broadcast_server(io, endpoint, corks));
        net::post(server->acceptor_.get_executor(), [server] { server->accept_next(); });
        return server;
    }

    tcp::endpoint endpoint() const { return endpoint_; }

    // Waits until `count` sessions have shaken hands; false after `timeout`.
    bool wait_open(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
    }

    // Any thread: queues `frame` as a text message on every open session.
    void broadcast(const std::shared_ptr<const std::string>& frame) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& s : sessions_)
            s->send(frame);
    }

    // Stops accepting and cuts every session; any thread.
    void stop() {
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            error_code ignored;
            self->acceptor_.close(ignored);
        });
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& s : sessions_)
            s->cut();
        sessions_.clear();
    }

private:
    class session : public std::enable_shared_from_this<session> {
    public:
        session(tcp::socket socket, bool corks) : ws_(std::move(socket)), corks_(corks) {}

        template <typename OnOpen>
        void start(OnOpen on_open) {
            net::post(ws_.get_executor(), [self = shared_from_this(), on_open] {
                error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
                configure_like_kiv(self->ws_);
                self->ws_.async_accept([self, on_open](error_code ec) {
                    if (ec)
                        return;
                    on_open(self);
                    self->read_next();
                });
            });
        }
        void send(const std::shared_ptr<const std::string>& frame) {
            net::post(ws_.get_executor(), [self = shared_from_this(), frame] {
                self->queue_.push_back(frame);
                self->write_next();
            });
        }
        void cut() {
            net::post(ws_.get_executor(), [self = shared_from_this()] {
                error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
            });
        }

    private:
        void read_next() {
            ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec)
                    return;
                self->incoming_.consume(self->incoming_.size());
                self->read_next();
            });
        }
        void write_next() {
            if (writing_)
                return;
            if (queue_.empty())
                return set_corked(false);
            if (queue_.size() > 1)
                set_corked(true);
            writing_ = true;
            ws_.text(true);
            ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
                self->writing_ = false;
                self->queue_.pop_front();
                if (!ec)
                    self->write_next();
            });
        }

        void set_corked(bool on) {
            if (!corks_ || corked_ == on)
                return;
            corked_ = on;
            const int value = on ? 1 : 0;
            ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                         sizeof value);
        }

        beast::websocket::stream<beast::tcp_stream> ws_;
        const bool corks_;
        bool corked_ = false;
        beast::flat_buffer incoming_;
        std::deque<std::shared_ptr<const std::string>> queue_;
        bool writing_ = false;
    };

    plain_broadcast_server(net::io_context& io, const tcp::endpoint& endpoint, bool corks)
        : io_(io), acceptor_(net::make_strand(io), endpoint), endpoint_(acceptor_.local_endpoint()), corks_(corks) {}

    void accept_next() {
        acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted)
                return;
            if (!ec) {
                auto s = std::make_shared<session>(std::move(socket), self->corks_);
                s->start([self](const std::shared_ptr<session>& opened) {
                    const std::lock_guard<std::mutex> lock(self->mutex_);
                    self->sessions_.push_back(opened);
                    self->opened_.notify_all();
                });
            }
            self->accept_next();
        });
    }

    net::io_context& io_;
    tcp::acceptor acceptor_;
    const tcp::endpoint endpoint_;
    const bool corks_;
    std::mutex mutex_;
    std::condition_variable opened_;
    std::vector<std::shared_ptr<session>> sessions_;
};

}  // namespace kiv_bench

#endif
