// Packets over a WebSocket on 127.0.0.1: the load test's mixed stream sent
// through kiv's session (kiv::websocket, at both ends: encoding, routing,
// acks through the tracker, decoding every packet), beside the same frames,
// encoded once beforehand, through Beast alone with the same stream
// configuration, write queue and read loop, the server answering the same
// events with ack frames made beforehand: the transport's floor, plain and
// corked as the session corks. Client and
// server each run their own network thread; the benchmark thread sends, as
// an application does, and waits until the server has received the whole
// batch and the client every ack.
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/websocket/session.h>
#include "arrivals.h"
#include "mixed_stream.h"

namespace {

namespace ws = kiv::websocket;
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct frame {
    bool is_binary;
    std::shared_ptr<const std::string> bytes;
};

// A batch of the stream as the application sends it: events that ask for
// an ack (the stream's chats, and its acks turned into events) and uploads
// that do not; and the frames of each, with the ack frame that answers it.
struct workload {
    static constexpr int batch = 1000;
    struct item {
        std::string nsp;
        std::string name;
        std::vector<std::shared_ptr<kiv::message>> args;
        bool wants_ack;
        std::vector<frame> frames;
        std::shared_ptr<const std::string> ack_frame;
    };
    std::vector<item> items;
    long acks = 0;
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
            const kiv::packet p = stream.next(seq);
            item it;
            it.nsp = p.get_nsp();
            it.args = p.get_message()->get_vector();
            it.name = it.args.front()->get_string();
            it.args.erase(it.args.begin());
            it.wants_ack = p.has_pack_id();
            kiv::packet sent =
                kiv::event(it.nsp, it.name, it.args, it.wants_ack ? std::optional<kiv::ack_id>(seq) : std::nullopt);
            encoder.encode(sent, [&](bool is_binary, const std::shared_ptr<const std::string>& bytes_of) {
                it.frames.push_back({is_binary, bytes_of});
                bytes += bytes_of->size();
            });
            if (it.wants_ack) {
                kiv::packet ack = kiv::ack_for(sent, {"ok"});
                encoder.encode(
                    ack, [&](bool, const std::shared_ptr<const std::string>& bytes_of) { it.ack_frame = bytes_of; });
                ++acks;
            }
            items.push_back(std::move(it));
        }
    }
};

using kiv_bench::arrivals;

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

// Each event emitted by the client's session (an ack awaited through its
// tracker when asked for), routed by the server's router, which acks it.
// Argument 1: both sessions read packets into compact documents
// (options::compact), as for handlers that read through views.
void BM_websocket_kiv(benchmark::State& state) {
    const workload& w = workload::get();
    arrivals server_got;
    arrivals client_got;
    std::atomic<bool> checking{true};
    std::atomic<long> wrong{0};
    std::mutex kept_mutex;
    std::vector<std::shared_ptr<kiv::message>> kept;  // during the check only

    ws::network_thread server_thread;
    ws::network_thread client_thread;
    ws::options opts;
    opts.max_queued_bytes = std::size_t{64} << 20;  // a whole batch may wait
    opts.compact = state.range(0) != 0;
    ws::server server(
        server_thread.io(), {net::ip::make_address("127.0.0.1"), 0},
        [&](ws::session& s) {
            s.on_unknown([&](kiv::received_event& ev) {
                if (checking) {
                    const std::lock_guard<std::mutex> lock(kept_mutex);
                    kept.push_back(ev.get_packet().get_message());
                }
                ev.ack({"ok"});
                server_got.arrived();
            });
        },
        opts);
    const auto client =
        ws::connect(client_thread.io(), "ws://127.0.0.1:" + std::to_string(server.endpoint().port()) + "/", {}, opts);
    const kiv::ack_tracker::callback on_ack = [&](const kiv::ack_result& r) {
        if (r.outcome != kiv::ack_outcome::answered || r.arg(0).get_string() != "ok")
            ++wrong;
        client_got.arrived();
    };

    long packets = 0;
    long acks = 0;
    const auto send_batch = [&] {
        for (const auto& it : w.items) {
            if (it.wants_ack)
                client->emit(it.nsp, it.name, it.args, on_ack);
            else
                client->send(kiv::event(it.nsp, it.name, it.args));
        }
        server_got.wait_for(packets += workload::batch);
        client_got.wait_for(acks += w.acks);
    };
    send_batch();
    checking = false;  // the network thread's last write to it came before the wait ended
    for (std::size_t i = 0; i < w.items.size(); ++i) {
        const auto sent = kiv::event(w.items[i].nsp, w.items[i].name, w.items[i].args);
        if (kept.size() != w.items.size() || !kiv::equal(kept[i], sent.get_message()) || wrong != 0) {
            state.SkipWithError("a packet or an ack arrived different or not at all");
            return;
        }
    }

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state)
        send_batch();
    count_throughput(state, std::clock() - cpu_start);
    client->close();
    client->wait_closed(std::chrono::seconds(5));
}
BENCHMARK(BM_websocket_kiv)->ArgName("compact")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frames through Beast alone, configured as the session configures it:
// one write at a time from a queue, a read loop into a string.
class raw_session : public std::enable_shared_from_this<raw_session> {
public:
    using stream = beast::websocket::stream<beast::tcp_stream>;
    using on_message_t = std::function<void(raw_session&, std::string&& bytes)>;

    // `corks`: holds partial segments back while frames wait, as kiv's
    // session does.
    static std::shared_ptr<raw_session> start(stream ws, bool corks, on_message_t on_message) {
        std::shared_ptr<raw_session> session(new raw_session(std::move(ws), corks, std::move(on_message)));
        net::dispatch(session->ws_.get_executor(), [session] { session->read_next(); });
        return session;
    }

    // Any thread; the frames must outlive the session.
    void send(const std::vector<frame>& frames) {
        net::post(ws_.get_executor(), [self = shared_from_this(), &frames] {
            self->queue_.insert(self->queue_.end(), frames.begin(), frames.end());
            self->write_next();
        });
    }
    // On the session's strand.
    void send_here(const frame& f) {
        queue_.push_back(f);
        write_next();
    }
    void stop() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

    static void configure(stream& ws) {
        beast::websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(10);
        timeouts.idle_timeout = std::chrono::seconds(60);
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        ws.read_message_max(kiv::packet_manager::default_max_pending_bytes);
    }

private:
    raw_session(stream ws, bool corks, on_message_t on_message)
        : ws_(std::move(ws)), corks_(corks), on_message_(std::move(on_message)) {}

    void set_corked(bool on) {
        if (!corks_ || corked_ == on)
            return;
        corked_ = on;
        const int value = on ? 1 : 0;
        ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                     sizeof value);
    }

    void write_next() {
        if (writing_)
            return;
        if (queue_.empty())
            return set_corked(false);
        if (queue_.size() > 1)
            set_corked(true);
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
        incoming_buffer_.emplace(incoming_);
        ws_.async_read(*incoming_buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec)
                return;
            std::string message = std::move(self->incoming_);
            self->incoming_ = std::string();
            if (self->on_message_)
                self->on_message_(*self, std::move(message));
            self->read_next();
        });
    }

    stream ws_;
    const bool corks_;
    bool corked_ = false;
    on_message_t on_message_;
    std::deque<frame> queue_;
    bool writing_ = false;
    std::string incoming_;
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_buffer_;
};

// The same frames, encoded once beforehand, written and read by Beast
// alone; the server answers each event that asks for an ack with its ack
// frame, made beforehand. Argument 1: corked as kiv's session corks, which
// leaves kiv's own work as the difference. Argument 2: the benchmark thread
// makes and encodes each event as it sends it (kiv::event and a
// packet_manager, as kiv's sender does), so that the frames reach the
// client's queue at the pace an application makes them rather than all at
// once.
void BM_websocket_beast_alone(benchmark::State& state) {
    const workload& w = workload::get();
    const bool corks = state.range(0) != 0;
    const bool encodes_at_send = state.range(1) != 0;
    // The server's replies, in the order it receives the frames: after an
    // event's last frame, its ack frame, if it asks for one.
    std::vector<std::shared_ptr<const std::string>> reply_after;
    std::vector<std::string> expected;
    for (const auto& it : w.items) {
        for (std::size_t k = 0; k < it.frames.size(); ++k) {
            reply_after.push_back(k + 1 == it.frames.size() ? it.ack_frame : nullptr);
            expected.push_back(*it.frames[k].bytes);
        }
    }
    const long frame_count = static_cast<long>(reply_after.size());

    arrivals server_got;
    arrivals client_got;
    std::atomic<bool> checking{true};
    std::vector<std::string> kept;  // during the check only
    long server_seen = 0;           // the server's network thread's alone

    ws::network_thread server_thread;
    ws::network_thread client_thread;
    tcp::acceptor acceptor(server_thread.io(), {net::ip::make_address("127.0.0.1"), 0});
    std::shared_ptr<raw_session> server;
    std::thread accepting([&] {
        tcp::socket socket(net::make_strand(server_thread.io()));
        acceptor.accept(socket);
        socket.set_option(tcp::no_delay(true));
        raw_session::stream ws(std::move(socket));
        raw_session::configure(ws);
        ws.accept();
        server = raw_session::start(std::move(ws), corks, [&](raw_session& self, std::string&& bytes) {
            if (checking)
                kept.push_back(std::move(bytes));
            const auto& reply = reply_after[static_cast<std::size_t>(server_seen++ % frame_count)];
            if (reply)
                self.send_here({false, reply});
            server_got.arrived();
        });
    });
    tcp::socket socket(net::make_strand(client_thread.io()));
    socket.connect(acceptor.local_endpoint());
    socket.set_option(tcp::no_delay(true));
    raw_session::stream client_ws(std::move(socket));
    client_ws.write_buffer_bytes(std::size_t{64} << 10);
    raw_session::configure(client_ws);
    client_ws.handshake("127.0.0.1", "/");
    accepting.join();
    const auto client =
        raw_session::start(std::move(client_ws), corks, [&](raw_session&, std::string&&) { client_got.arrived(); });

    long frames = 0;
    long acks = 0;
    // Encoded at send: each batch's frames, which the client's queue holds
    // until they are written, kept until the next batch.
    const kiv::packet_manager encoder;
    std::vector<std::vector<frame>> made(w.items.size());
    const auto send_batch = [&] {
        for (std::size_t seq = 0; seq < w.items.size(); ++seq) {
            const auto& it = w.items[seq];
            if (!encodes_at_send) {
                client->send(it.frames);
                continue;
            }
            kiv::packet p =
                kiv::event(it.nsp, it.name, it.args, it.wants_ack ? std::optional<kiv::ack_id>(seq) : std::nullopt);
            made[seq].clear();
            encoder.encode(p, [&](bool is_binary, const std::shared_ptr<const std::string>& bytes_of) {
                made[seq].push_back({is_binary, bytes_of});
            });
            client->send(made[seq]);
        }
        server_got.wait_for(frames += frame_count);
        client_got.wait_for(acks += w.acks);
    };
    send_batch();
    checking = false;
    if (kept != expected) {
        state.SkipWithError("a frame arrived different or not at all");
        return;
    }

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state)
        send_batch();
    count_throughput(state, std::clock() - cpu_start);
    client->stop();
    server->stop();
}
BENCHMARK(BM_websocket_beast_alone)
    ->ArgNames({"corked", "encoded_at_send"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
