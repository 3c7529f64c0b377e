// Packets over a WebSocket on 127.0.0.1: the load test's mixed stream sent
// through kiv and Beast (websocket_session.h at both ends, encoding and
// decoding every packet), beside the same frames, encoded once beforehand,
// through Beast alone with the same write queue and read loop: the
// transport's floor. Client and server each run their own network thread;
// the benchmark thread sends, as an application does, and waits for the
// server to have received the whole batch.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_packet.h>
#include "mixed_stream.h"
#include "websocket_session.h"

namespace {

using example::error_code;
using example::tcp;
using example::websocket_session;
using example::ws_stream;
namespace net = example::net;

struct frame {
    bool is_binary;
    std::shared_ptr<const std::string> bytes;
};

// A batch of the stream, and the frames kiv makes of each packet.
struct workload {
    static constexpr int batch = 1000;
    std::vector<kiv::packet> packets;
    std::vector<std::vector<frame>> frames;
    std::size_t bytes = 0;

    static const workload& get() {
        static const workload w;
        return w;
    }

private:
    workload() {
        kiv_test::mixed_stream stream(2024);
        const kiv::packet_manager encoder;
        for (int seq = 0; seq < batch; ++seq) {
            packets.push_back(stream.next(seq));
            kiv::packet copy = packets.back();
            auto& list = frames.emplace_back();
            encoder.encode(copy, [&](bool is_binary, const std::shared_ptr<const std::string>& bytes_of) {
                list.push_back({is_binary, bytes_of});
                bytes += bytes_of->size();
            });
        }
    }
};

// Counts arrivals on a network thread; the benchmark thread waits until a
// count is reached.
class arrivals {
public:
    void arrived() {
        if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 == target_.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            reached_.notify_one();
        }
    }
    void wait_for(long target) {
        target_.store(target, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex_);
        reached_.wait(lock, [&] { return count_.load(std::memory_order_acquire) >= target; });
    }

private:
    std::atomic<long> count_{0};
    std::atomic<long> target_{-1};
    std::mutex mutex_;
    std::condition_variable reached_;
};

// Two io_contexts with a network thread each, and a client stream connected
// to a server stream on loopback.
class link {
public:
    link() {
        for (auto* io : {&client_io_, &server_io_}) {
            guards_.emplace_back(net::make_work_guard(*io));
            threads_.emplace_back([io] { io->run(); });
        }
        tcp::acceptor acceptor(server_io_, {net::ip::make_address("127.0.0.1"), 0});
        std::thread accepting([&] {
            tcp::socket socket = example::strand_socket(server_io_);
            acceptor.accept(socket);
            socket.set_option(tcp::no_delay(true));
            server.emplace(std::move(socket));
            server->accept();
        });
        client.emplace(example::connect(client_io_, acceptor.local_endpoint()));
        accepting.join();
    }
    ~link() {
        for (auto* io : {&client_io_, &server_io_})
            io->stop();
        for (auto& thread : threads_)
            thread.join();
    }
    link(const link&) = delete;
    link& operator=(const link&) = delete;

private:
    net::io_context client_io_;
    net::io_context server_io_;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;

public:
    // Connected, to be moved into sessions.
    std::optional<ws_stream> client;
    std::optional<ws_stream> server;
};

// The frames through Beast alone: websocket_session's write queue and read
// loop, without a manager.
class raw_session : public std::enable_shared_from_this<raw_session> {
public:
    using on_message_t = std::function<void(std::string&& bytes)>;

    static std::shared_ptr<raw_session> start(ws_stream ws, on_message_t on_message) {
        std::shared_ptr<raw_session> session(new raw_session(std::move(ws), std::move(on_message)));
        net::dispatch(session->ws_.get_executor(), [session] { session->read_next(); });
        return session;
    }

    // The frames must outlive the session.
    void send(const std::vector<frame>& frames) {
        net::post(ws_.get_executor(), [self = shared_from_this(), &frames] {
            self->queue_.insert(self->queue_.end(), frames.begin(), frames.end());
            self->write_next();
        });
    }

private:
    raw_session(ws_stream ws, on_message_t on_message) : ws_(std::move(ws)), on_message_(std::move(on_message)) {}

    void write_next() {
        if (writing_ || queue_.empty())
            return;
        writing_ = true;
        ws_.binary(queue_.front().is_binary);
        ws_.async_write(net::buffer(*queue_.front().bytes), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            self->queue_.pop_front();
            if (!ec)
                self->write_next();
        });
    }

    void read_next() {
        incoming_.clear();
        incoming_buffer_.emplace(incoming_);
        ws_.async_read(*incoming_buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec)
                return;
            if (self->on_message_)
                self->on_message_(std::move(self->incoming_));
            self->read_next();
        });
    }

    ws_stream ws_;
    on_message_t on_message_;
    std::deque<frame> queue_;
    bool writing_ = false;
    std::string incoming_;
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer_;
};

// Packets and bytes a second; and, since the transport's waits hide work on
// the network threads, the CPU time of the whole process (every thread) a
// packet.
void count_throughput(benchmark::State& state, std::clock_t cpu) {
    const workload& w = workload::get();
    const auto packets = static_cast<double>(state.iterations()) * workload::batch;
    state.SetItemsProcessed(state.iterations() * workload::batch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
    state.counters["cpu_us_per_packet"] = static_cast<double>(cpu) * 1e6 / CLOCKS_PER_SEC / packets;
}

// Each packet encoded by the client's manager, written, read and decoded by
// the server's manager.
void BM_websocket_kiv(benchmark::State& state) {
    const workload& w = workload::get();
    link connection;
    arrivals server_got;
    std::vector<kiv::packet> kept;  // during the check only
    std::atomic<bool> keeping{true};
    websocket_session::handlers server_handlers;
    server_handlers.on_packet = [&](websocket_session&, const kiv::packet& p) {
        if (keeping)
            kept.push_back(p);
        server_got.arrived();
    };
    const auto server = websocket_session::start(std::move(*connection.server), server_handlers);
    const auto client = websocket_session::start(std::move(*connection.client), {});

    long expected = 0;
    const auto send_batch = [&] {
        for (const auto& p : w.packets)
            client->send(p);
        server_got.wait_for(expected += workload::batch);
    };
    send_batch();
    keeping = false;  // the network thread's last write to it came before the wait ended
    for (std::size_t i = 0; i < w.packets.size(); ++i) {
        if (kept.size() != w.packets.size() || !kiv::equal(kept[i].get_message(), w.packets[i].get_message()) ||
            kept[i].get_pack_id() != w.packets[i].get_pack_id()) {
            state.SkipWithError("a packet arrived different or not at all");
            return;
        }
    }

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state)
        send_batch();
    count_throughput(state, std::clock() - cpu_start);
}
BENCHMARK(BM_websocket_kiv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames, encoded once beforehand, written and read by Beast alone.
void BM_websocket_beast_alone(benchmark::State& state) {
    const workload& w = workload::get();
    link connection;
    arrivals server_got;
    std::vector<std::string> kept;  // during the check only
    std::atomic<bool> keeping{true};
    const auto server = raw_session::start(std::move(*connection.server), [&](std::string&& bytes) {
        if (keeping)
            kept.push_back(std::move(bytes));
        server_got.arrived();
    });
    const auto client = raw_session::start(std::move(*connection.client), {});

    // Every message counts: the batch has arrived with the last packet's
    // last attachment.
    long frame_count = 0;
    for (const auto& frames : w.frames)
        frame_count += static_cast<long>(frames.size());
    long expected = 0;
    const auto send_batch = [&] {
        for (const auto& frames : w.frames)
            client->send(frames);
        server_got.wait_for(expected += frame_count);
    };
    send_batch();
    keeping = false;
    std::size_t next = 0;
    for (const auto& frames : w.frames) {
        for (const auto& f : frames) {
            if (next >= kept.size() || kept[next++] != *f.bytes) {
                state.SkipWithError("a frame arrived different or not at all");
                return;
            }
        }
    }

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state)
        send_batch();
    count_throughput(state, std::clock() - cpu_start);
}
BENCHMARK(BM_websocket_beast_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
