// What TLS and reconnection cost a kiv client talking to a kiv server on
// 127.0.0.1, each on a network thread of its own, over ws:// and wss://
// (argument tls:0 and tls:1):
// - BM_connection: one connection after another, each connected, shaken
//   hands with (TCP, TLS, WebSocket), one call answered, and closed;
// - BM_small_events: batches of 1,000 small events, each asking for an
//   ack, all in flight at once;
// - BM_first_event_after_restart: the server destroyed and made again on
//   its port at once, 10 times under one client with the default
//   reconnection; the time from the new server's start to the arrival of an
//   event the client emitted while the server was down (manual time, one
//   restart an iteration).
// The certificates are made at start by the openssl command, in a
// directory of their own that goes at the end: an authority, and the
// server's certificate for 127.0.0.1 (RSA 2048) that the client verifies.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <kiv/kiv_event.h>
#include <kiv/websocket/session.h>
#include "arrivals.h"

namespace {

namespace ws = kiv::websocket;
namespace net = boost::asio;
using clock_type = std::chrono::steady_clock;

// The authority and the server's certificate, in a temporary directory.
class certificates {
public:
    certificates() {
        char pattern[] = "/tmp/kiv-tls-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary directory for the certificates");
        dir_ = pattern;
        run("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kiv-bench-ca");
        run("req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=kiv-bench-server");
        std::ofstream(path("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
        run("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile server.ext");
    }
    ~certificates() { std::system(("rm -rf " + dir_).c_str()); }
    certificates(const certificates&) = delete;
    certificates& operator=(const certificates&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    void run(const std::string& args) const {
        const std::string command = "cd " + dir_ + " && " KIV_OPENSSL " " + args + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl failed: " + args);
    }

    std::string dir_;
};

// Made by main() before any benchmark runs.
const certificates* the_certificates = nullptr;

// The server's options: with its certificate for wss://.
ws::server_options server_options_for(bool tls) {
    ws::server_options so;
    if (tls) {
        so.tls.cert_chain_file = the_certificates->path("server.pem");
        so.tls.key_file = the_certificates->path("server.key");
    }
    return so;
}

// The client's options: trusting the authority for wss://.
ws::options client_options_for(bool tls) {
    ws::options opts;
    if (tls)
        opts.tls.ca_file = the_certificates->path("ca.pem");
    return opts;
}

// 127.0.0.1, on a port the system picks.
ws::tcp::endpoint loopback() { return {net::ip::make_address("127.0.0.1"), 0}; }

// The URL of `server`, plain or TLS.
std::string url_of(const ws::server& server, bool tls) {
    return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.endpoint().port()) + "/";
}

// A server that acks every "chat" and "hello" with "ok".
void acking(ws::session& s) {
    s.on("/", "chat", [](kiv::received_event& ev) { ev.ack({"ok"}); });
    s.on("/", "hello", [](kiv::received_event& ev) { ev.ack({"ok"}); });
}

using kiv_bench::arrivals;

// The process's CPU time (both ends, every thread), in microseconds per
// item, since the network threads' work hides behind the waits.
double cpu_us_per(std::clock_t cpu, double items) { return static_cast<double>(cpu) * 1e6 / CLOCKS_PER_SEC / items; }

// Connections a second: each a new client session that connects, shakes
// hands, has one call answered and closes.
void BM_connection(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    ws::network_thread server_thread;
    ws::network_thread client_thread;
    ws::server server(server_thread.io(), loopback(), acking, {}, server_options_for(tls));
    ws::options opts = client_options_for(tls);
    opts.reconnect.enabled = false;
    const std::string url = url_of(server, tls);

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state) {
        const auto client = ws::connect(client_thread.io(), url, {}, opts);
        const kiv::ack_result r = client->call("/", "hello").get();
        if (r.outcome != kiv::ack_outcome::answered) {
            state.SkipWithError("a call went unanswered");
            return;
        }
        client->close();
        if (!client->wait_closed(std::chrono::seconds(5))) {
            state.SkipWithError("a close did not end");
            return;
        }
    }
    const auto connections = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_us_per_connection"] = cpu_us_per(std::clock() - cpu_start, connections);
}
BENCHMARK(BM_connection)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packets a second: 1,000 small events in flight, each acked by the server,
// the batch done when the client has every ack.
void BM_small_events(benchmark::State& state) {
    constexpr long batch = 1000;
    const bool tls = state.range(0) != 0;
    ws::network_thread server_thread;
    ws::network_thread client_thread;
    ws::server server(server_thread.io(), loopback(), acking, {}, server_options_for(tls));
    const auto client = ws::connect(client_thread.io(), url_of(server, tls), {}, client_options_for(tls));
    arrivals acks;
    std::atomic<long> wrong{0};
    const kiv::ack_tracker::callback on_ack = [&](const kiv::ack_result& r) {
        if (r.outcome != kiv::ack_outcome::answered || r.arg(0).get_string() != "ok")
            ++wrong;
        acks.arrived();
    };

    long sent = 0;
    const auto send_batch = [&] {
        for (long i = 0; i < batch; ++i)
            client->emit("/", "chat", {"ana", "see you at noon", i}, on_ack);
        return acks.wait_for(sent += batch, std::chrono::seconds(30)) && wrong == 0;
    };
    if (!send_batch()) {  // the connection, and a first check, untimed
        state.SkipWithError("an ack arrived wrong or not at all");
        return;
    }

    const std::clock_t cpu_start = std::clock();
    for (auto _ : state) {
        if (!send_batch()) {
            state.SkipWithError("an ack arrived wrong or not at all");
            return;
        }
    }
    const auto packets = static_cast<double>(state.iterations()) * batch;
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["cpu_us_per_packet"] = cpu_us_per(std::clock() - cpu_start, packets);
    client->close();
    client->wait_closed(std::chrono::seconds(5));
}
BENCHMARK(BM_small_events)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The milliseconds in the middle of `values` and at its ends.
void count_spread(benchmark::State& state, const std::string& name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    state.counters[name + "_median_ms"] = n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    state.counters[name + "_min_ms"] = values.front();
    state.counters[name + "_max_ms"] = values.back();
}

// The time from the new server's start to the first event it receives from
// the client, which emitted it while the server was down; the client's
// reconnection left at its defaults. One client sees 10 restarts a run, so
// that its delays go through the jitter's turns: the manual time is their
// mean, the counters their median and ends (first_event_*), and those of
// the delay the client chose before its first attempt each time (delay_*,
// from on_reconnecting).
void BM_first_event_after_restart(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    ws::network_thread server_thread;
    ws::network_thread client_thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<clock_type::time_point> arrived;  // the event's arrival at the new server
    bool away = false;                              // the client has seen the connection go
    bool reconnected = false;
    std::chrono::milliseconds chosen_delay{0};
    const ws::setup_t recording = [&](ws::session& s) {
        acking(s);
        s.on("/", "tick", [&](kiv::received_event&) {
            const auto now = clock_type::now();
            const std::lock_guard<std::mutex> lock(mutex);
            if (!arrived)
                arrived = now;
            changed.notify_all();
        });
    };
    std::optional<ws::server> server;
    server.emplace(server_thread.io(), loopback(), recording, ws::options{}, server_options_for(tls));
    const ws::tcp::endpoint endpoint = server->endpoint();
    const auto client = ws::connect(
        client_thread.io(), url_of(*server, tls),
        [&](ws::session& s) {
            s.on_reconnecting([&](ws::session&, std::size_t attempt, std::chrono::milliseconds delay) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (attempt == 1)
                    chosen_delay = delay;
                away = true;
                changed.notify_all();
            });
            s.on_reconnect([&](ws::session&, std::size_t) {
                const std::lock_guard<std::mutex> lock(mutex);
                reconnected = true;
                changed.notify_all();
            });
        },
        client_options_for(tls));
    if (client->call("/", "hello").get().outcome != kiv::ack_outcome::answered) {
        state.SkipWithError("the client did not connect");
        return;
    }

    const auto wait_until = [&](const auto& done, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, done);
    };
    std::vector<double> first_event_ms;
    std::vector<double> delay_ms;
    for (auto _ : state) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            arrived.reset();
            away = false;
            reconnected = false;
        }
        server.reset();  // closes every session with 1001 (going away): the client reconnects
        // The event goes once the client knows the server has gone: one
        // emitted before that, over wss://, can be lost (see the README).
        if (!wait_until([&] { return away; }, std::chrono::seconds(5))) {
            state.SkipWithError("the client did not see the server go");
            return;
        }
        client->emit("/", "tick");
        server.emplace(server_thread.io(), endpoint, recording, ws::options{}, server_options_for(tls));
        const auto restarted = clock_type::now();
        if (!wait_until([&] { return arrived && reconnected; }, std::chrono::seconds(20))) {
            state.SkipWithError("the event emitted while the server was down never arrived");
            return;
        }
        const double seconds = std::chrono::duration<double>(*arrived - restarted).count();
        state.SetIterationTime(seconds);
        first_event_ms.push_back(seconds * 1e3);
        delay_ms.push_back(static_cast<double>(chosen_delay.count()));
    }
    count_spread(state, "first_event", first_event_ms);
    count_spread(state, "delay", delay_ms);
    client->close();
    client->wait_closed(std::chrono::seconds(5));
}
BENCHMARK(BM_first_event_after_restart)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const certificates made;
    the_certificates = &made;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
