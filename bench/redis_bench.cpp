// Broadcasts past one process: 3 WebSocket servers in this process, each
// with its own kiv::redis::adapter on a redis-server of the benchmark's own,
// 100 clients on each, and server 0 broadcasting 1,000 events of about
// 100 B to all 300 clients; beside the same load on one server with the
// in-process adapter (300 clients), and a bare hiredis publish/subscribe of
// messages of the same size to 3 subscribers (the floor under the Redis
// path). The clients run on 3 network threads in every case. Each event
// carries the time it was broadcast; a delivery's latency is its arrival
// less that time. Burst (paced:0): the 1,000 events at once, for the
// deliveries a second; paced:1: each event once the one before has reached
// everyone, for the latency of a broadcast on its own, p50 and p99 over
// every delivery of the run.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <kiv/kiv_event.h>
#include <kiv/redis/adapter.h>
#include <kiv/websocket/session.h>
#include "redis_support.h"

namespace {

namespace ws = kiv::websocket;
using clock_type = std::chrono::steady_clock;

constexpr int clients_per_server = 100;
constexpr int batch = 1000;
// With the timestamp and the event's name, the text frame is 100 B.
const std::string filler(68, 'x');

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

// Every delivery's latency, in ns, and their count, which the benchmark
// thread waits on.
class latencies {
public:
    void add(std::int64_t ns) {
        const std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(ns);
        changed_.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return samples_.size() >= count; });
    }
    // p50 and p99 in µs, as counters.
    void report(benchmark::State& state) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (samples_.empty())
            return;
        std::sort(samples_.begin(), samples_.end());
        const auto at = [&](double q) {
            return static_cast<double>(
                       samples_[static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1))]) /
                   1e3;
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> samples_;
};

void count_deliveries(benchmark::State& state, long per_iteration) {
    state.counters["deliveries_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * per_iteration), benchmark::Counter::kIsRate);
}

// `servers` servers (with a Redis adapter each when `over_redis`), a
// network thread each, and 300 clients spread over them and over 3 client
// threads; server 0 broadcasts, paced or in a burst.
void run_broadcasts(benchmark::State& state, int servers, bool over_redis) {
    const bool paced = state.range(0) != 0;
    std::unique_ptr<kiv_test::redis_process> redis;
    if (over_redis)
        redis = std::make_unique<kiv_test::redis_process>();
    latencies got;
    std::array<ws::network_thread, 3> client_threads;
    struct process {
        ws::network_thread net;
        std::shared_ptr<kiv::redis::adapter> adapter;
        std::unique_ptr<ws::server> server;
    };
    std::vector<std::unique_ptr<process>> ps;
    std::vector<std::shared_ptr<ws::session>> clients;
    ws::options opts;
    opts.max_queued_bytes = std::size_t{64} << 20;  // a whole batch may wait for each client
    for (int i = 0; i < servers; ++i) {
        auto p = std::make_unique<process>();
        ws::server_options so;
        if (over_redis) {
            kiv::redis::options ro;
            ro.port = redis->port();
            ro.channel = "kiv-bench";
            p->adapter = std::make_shared<kiv::redis::adapter>(ro);
            so.broadcast_adapter = p->adapter;
        }
        p->server = std::make_unique<ws::server>(
            p->net.io(), ws::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0},
            [](ws::session& s) { s.on("/", "hello", [](kiv::received_event& ev) { ev.ack({}); }); }, opts, so);
        const std::string url = "ws://127.0.0.1:" + std::to_string(p->server->endpoint().port()) + "/";
        for (int c = 0; c < clients_per_server * 3 / servers; ++c)
            clients.push_back(ws::connect(
                client_threads[clients.size() % client_threads.size()].io(), url,
                [&got](ws::session& s) {
                    s.on("/", "news",
                         [&got](kiv::received_event& ev) { got.add(now_ns() - ev.arg(0).as_int().value_or(0)); });
                },
                opts));
        ps.push_back(std::move(p));
    }
    for (auto& c : clients)
        c->call("/", "hello").get();  // each is in "/" now
    if (over_redis && !kiv_test::eventually([&] {
            for (auto& p : ps)
                if (!p->adapter->connected())
                    return false;
            return true;
        })) {
        state.SkipWithError("the adapters did not connect");
        return;
    }

    const std::size_t per_event = clients.size();
    std::size_t expected = 0;
    for (auto _ : state) {
        bool arrived = true;
        for (int n = 0; n < batch && arrived; ++n) {
            ps[0]->server->broadcast(kiv::event("/", "news", {now_ns(), filler}));
            expected += per_event;
            if (paced)
                arrived = got.wait_for(expected);
        }
        if (!arrived || !got.wait_for(expected)) {
            state.SkipWithError("broadcasts did not all arrive");
            break;
        }
    }
    count_deliveries(state, static_cast<long>(per_event) * batch);
    got.report(state);
    for (auto& c : clients)
        c->close();
    for (auto& c : clients)
        c->wait_closed(std::chrono::seconds(5));
}

void BM_broadcast_three_processes_over_redis(benchmark::State& state) { run_broadcasts(state, 3, true); }
void BM_broadcast_one_process_in_process(benchmark::State& state) { run_broadcasts(state, 1, false); }

// A raw publish of messages of the channel message's size (what kiv
// publishes for one of the events above), to 3 subscribers, each on its own
// blocking connection and thread: Redis' own round trip.
void BM_hiredis_publish_subscribe_floor(benchmark::State& state) {
    kiv_test::redis_process redis;
    const std::size_t message_bytes = 160;  // the events above, as the adapter publishes them
    latencies got;
    std::vector<std::thread> subscribers;
    std::atomic<int> subscribed{0};
    for (int i = 0; i < 3; ++i)
        subscribers.emplace_back([&] {
            redisContext* c = redisConnect("127.0.0.1", redis.port());
            freeReplyObject(redisCommand(c, "SUBSCRIBE floor"));
            ++subscribed;
            for (;;) {
                void* r = nullptr;
                if (redisGetReply(c, &r) != REDIS_OK)
                    break;
                auto* reply = static_cast<redisReply*>(r);
                std::int64_t sent = 0;
                if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3) {
                    const std::string payload(reply->element[2]->str, reply->element[2]->len);
                    if (payload == "end") {
                        freeReplyObject(reply);
                        break;
                    }
                    sent = std::stoll(payload.substr(0, payload.find(' ')));
                    got.add(now_ns() - sent);
                }
                freeReplyObject(reply);
            }
            redisFree(c);
        });
    kiv_test::eventually([&] { return subscribed == 3; });
    redisContext* publisher = redisConnect("127.0.0.1", redis.port());
    const bool paced = state.range(0) != 0;
    const auto publish = [&] {
        std::string message = std::to_string(now_ns()) + " ";
        message.resize(message_bytes, 'x');
        redisAppendCommand(publisher, "PUBLISH floor %b", message.data(), message.size());
    };
    const auto acknowledged = [&](int count) {
        for (int n = 0; n < count; ++n) {
            void* r = nullptr;
            redisGetReply(publisher, &r);
            freeReplyObject(r);
        }
    };
    const std::size_t per_iteration = std::size_t{batch} * 3;
    std::size_t expected = 0;
    for (auto _ : state) {
        for (int n = 0; n < batch; ++n) {
            publish();
            if (paced) {
                acknowledged(1);
                got.wait_for(expected += 3);
            }
        }
        if (!paced) {
            acknowledged(batch);
            got.wait_for(expected += per_iteration);
        }
    }
    count_deliveries(state, static_cast<long>(per_iteration));
    got.report(state);
    freeReplyObject(redisCommand(publisher, "PUBLISH floor end"));
    for (auto& t : subscribers)
        t.join();
    redisFree(publisher);
}

}  // namespace

BENCHMARK(BM_broadcast_three_processes_over_redis)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_broadcast_one_process_in_process)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_hiredis_publish_subscribe_floor)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
