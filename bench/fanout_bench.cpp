// Fan-out on 127.0.0.1: one chat event broadcast by a server, on one
// network thread, to 1,000 connected clients, which read on threads of
// their own; deliveries a second. kiv's server (server::broadcast, which
// encodes the packet once and shares its frame among every recipient's
// queue) beside a plain Beast server that writes the same frame, encoded
// beforehand, to the same number of sockets (fanout_peers.h). The clients
// are the same raw Beast clients for both, so only the server side differs.
//
// kiv's server runs with permessage-deflate off, and on
// (BM_fanout_kiv_deflate, the clients offering it).
//
// Arguments: "bytes", the event's text frame length (a short chat event,
// and one of 1 KiB); "burst", the broadcasts sent before the benchmark
// thread waits for all their deliveries. Before it is timed, each
// benchmark checks that every client receives each of three distinct
// broadcasts exactly once, in order, with the frame's bytes; after, that
// every client received every broadcast exactly once.
//
// Counters: items_per_second is deliveries a second; server_cpu_ns is the
// CPU time a delivery costs the server side (its network thread, and the
// benchmark thread, which broadcasts), less noisy than the wall clock on a
// shared machine.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/websocket/session.h>
#include "fanout_peers.h"

namespace {

namespace ws = kiv::websocket;
using kiv_bench::client_crowd;

constexpr std::size_t client_count = 1000;
// Enough that the clients' reads keep up with one server thread's writes.
constexpr int client_threads = 3;
constexpr int checked_broadcasts = 3;

// Sends `checked_broadcasts` distinct events through `send` and checks that
// every client received each once, in order, with its frame's bytes.
template <typename Send>
bool deliveries_are_exact(client_crowd& clients, std::size_t frame_bytes, Send send) {
    std::vector<std::string> expected;
    clients.keep_messages(true);
    for (int seq = 0; seq < checked_broadcasts; ++seq) {
        const kiv::packet p = kiv_bench::chat_event(frame_bytes, seq);
        expected.push_back(kiv_bench::encoded_text(p));
        if (!send(p))
            return false;
    }
    const bool arrived = clients.wait_for(checked_broadcasts * clients.size());
    clients.keep_messages(false);
    if (!arrived)
        return false;
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (clients.kept(i) != expected)
            return false;
    return true;
}

// Every client received each broadcast once: none more, none less.
bool every_client_received(const client_crowd& clients, std::uint64_t broadcasts) {
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (clients.received(i) != broadcasts)
            return false;
    return true;
}

// Times `burst` broadcasts through `send_timed` and the wait for their
// deliveries, then sets the counters; `server_io` is the server's network
// thread's.
template <typename SendTimed>
void time_broadcasts(benchmark::State& state, client_crowd& clients, kiv_bench::net::io_context& server_io,
                     SendTimed send_timed) {
    const auto burst = static_cast<std::uint64_t>(state.range(1));
    std::uint64_t broadcasts = checked_broadcasts;
    const auto cpu_start = kiv_bench::thread_cpu_time(server_io) + kiv_bench::own_cpu_time();
    for (auto _ : state) {
        for (std::uint64_t b = 0; b < burst; ++b)
            send_timed();
        broadcasts += burst;
        if (!clients.wait_for(broadcasts * clients.size())) {
            state.SkipWithError("the deliveries did not all arrive");
            return;
        }
    }
    const auto cpu = kiv_bench::thread_cpu_time(server_io) + kiv_bench::own_cpu_time() - cpu_start;
    const auto deliveries = static_cast<std::int64_t>(state.iterations() * burst * clients.size());
    state.SetItemsProcessed(deliveries);
    state.counters["server_cpu_ns"] =
        static_cast<double>(cpu.count()) / static_cast<double>(deliveries > 0 ? deliveries : 1);
    // Let any delivery beyond the expected ones arrive before counting them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!every_client_received(clients, broadcasts))
        state.SkipWithError("a client received a broadcast other than once");
}

// kiv's server: server::broadcast() of the packet, from the benchmark
// thread, to every session in "/". `deflate_window_bits`, when not 0: the
// server accepts permessage-deflate at its other defaults and the clients
// offer it with that window.
void fanout_kiv(benchmark::State& state, int deflate_window_bits) {
    const auto frame_bytes = static_cast<std::size_t>(state.range(0));
    ws::options opts;
    opts.accept_compression = deflate_window_bits != 0;
    opts.compression_window_bits = deflate_window_bits != 0 ? deflate_window_bits : opts.compression_window_bits;
    std::atomic<std::size_t> opened{0};
    ws::network_thread server_thread;
    ws::server server(
        server_thread.io(), kiv_bench::loopback(),
        [&opened](ws::session& s) { s.on_open([&opened](ws::session&) { ++opened; }); }, opts);
    client_crowd clients(server.endpoint(), client_count, client_threads, deflate_window_bits);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (opened.load() < client_count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const bool exact = deliveries_are_exact(
        clients, frame_bytes, [&server](const kiv::packet& p) { return server.broadcast(p).queued == client_count; });
    if (!exact) {
        state.SkipWithError("a client missed a broadcast, got it twice or got other bytes");
        return;
    }
    const kiv::packet timed = kiv_bench::chat_event(frame_bytes, checked_broadcasts);
    time_broadcasts(state, clients, server_thread.io(), [&] { server.broadcast(timed); });
}

// The broadcasts kiv is timed with: 100 B and 1 KiB events, one at a time
// and in bursts of 16.
void kiv_fanout_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "burst"})
        ->Args({100, 1})
        ->Args({1024, 1})
        ->Args({100, 16})
        ->Args({1024, 16})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_fanout_kiv(benchmark::State& state) { fanout_kiv(state, 0); }
BENCHMARK(BM_fanout_kiv)->Apply(kiv_fanout_args);

// The same with permessage-deflate negotiated on every connection (window
// 2^15): Beast compresses the shared frame once for each recipient.
void BM_fanout_kiv_deflate(benchmark::State& state) { fanout_kiv(state, 15); }
BENCHMARK(BM_fanout_kiv_deflate)->Apply(kiv_fanout_args);

// Beast alone: the frame, encoded once beforehand, posted to every
// session's write queue. Argument "corked": the sessions cork their sockets
// while frames wait, as kiv's do (which only a burst engages).
void BM_fanout_beast_alone(benchmark::State& state) {
    const auto frame_bytes = static_cast<std::size_t>(state.range(0));
    ws::network_thread server_thread;
    const auto server =
        kiv_bench::plain_broadcast_server::start(server_thread.io(), kiv_bench::loopback(), state.range(2) != 0);
    {
        client_crowd clients(server->endpoint(), client_count, client_threads);
        server->wait_open(client_count);
        const bool exact = deliveries_are_exact(clients, frame_bytes, [&server](const kiv::packet& p) {
            server->broadcast(std::make_shared<const std::string>(kiv_bench::encoded_text(p)));
            return true;
        });
        if (exact) {
            const auto frame = std::make_shared<const std::string>(
                kiv_bench::encoded_text(kiv_bench::chat_event(frame_bytes, checked_broadcasts)));
            time_broadcasts(state, clients, server_thread.io(), [&] { server->broadcast(frame); });
        } else {
            state.SkipWithError("a client missed a broadcast, got it twice or got other bytes");
        }
        server->stop();
    }
}
BENCHMARK(BM_fanout_beast_alone)
    ->ArgNames({"bytes", "burst", "corked"})
    ->Args({100, 1, 0})
    ->Args({1024, 1, 0})
    ->Args({100, 16, 0})
    ->Args({1024, 16, 0})
    ->Args({100, 16, 1})
    ->Args({1024, 16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    kiv_bench::raise_descriptor_limit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
