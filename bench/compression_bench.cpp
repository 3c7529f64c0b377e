// What permessage-deflate costs and saves on a chat stream: a kiv client
// sends bursts of events to a kiv server on 127.0.0.1, with compression off
// and on (zlib levels 1 and 8, windows of 2^15 and 2^9 bytes, memory levels
// 4 and 8), through a relay that counts the bytes the TCP sockets carry
// each way. Three kinds of event, one kind a benchmark: a small chat event
// (about 114 B a frame), a 1 KiB text event and an upload with a 64 KiB
// binary attachment of random bytes (as a photo or an archive is: already
// compressed).
//
// Counters, a delivered event each:
// - wire_bytes: what the relay carried, both ways (WebSocket headers
//   included; the server's side is close to nothing);
// - frame_bytes: the packet's frames as encoded, before any compression;
// - cpu_us: the process's CPU time, every thread but the relay's, and of
//   it client_cpu_us and server_cpu_us, each end's network thread (the
//   client's compresses, the server's inflates);
// - items_per_second: events delivered a second (through the relay, the
//   same for every setting).
// Each benchmark checks, before it is timed, that every event of a burst
// arrives equal to what was sent and that the server's handshake answer
// agreed to permessage-deflate exactly when it was asked for.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/websocket/session.h>
#include "arrivals.h"
#include "fanout_peers.h"
#include "workloads.h"

namespace {

namespace ws = kiv::websocket;
namespace net = kiv_bench::net;
using kiv_bench::error_code;
using kiv_bench::tcp;

// The CPU time of every thread of this process.
std::chrono::nanoseconds process_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A TCP relay for one connection, on a thread of its own: accepts one
// client, connects it to `server`, and copies bytes both ways, counting
// them. It keeps the start of what the server sent, to read the handshake's
// answer.
class counting_relay {
public:
    explicit counting_relay(const tcp::endpoint& server)
        : acceptor_(io_, kiv_bench::loopback()), to_client_socket_(io_), to_server_socket_(io_) {
        acceptor_.async_accept(to_client_socket_, [this, server](error_code ec) {
            if (ec)
                return;
            to_server_socket_.connect(server, ec);
            if (ec)
                return;
            to_client_socket_.set_option(tcp::no_delay(true));
            to_server_socket_.set_option(tcp::no_delay(true));
            pump(to_client_socket_, to_server_socket_, upstream_, to_server_, false);
            pump(to_server_socket_, to_client_socket_, downstream_, to_client_, true);
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~counting_relay() {
        io_.stop();
        thread_.join();
    }
    counting_relay(const counting_relay&) = delete;
    counting_relay& operator=(const counting_relay&) = delete;

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    std::uint64_t carried() const { return to_server_.load() + to_client_.load(); }
    // The server's first bytes, its handshake's answer among them.
    std::string server_head() {
        const std::lock_guard<std::mutex> lock(head_mutex_);
        return server_head_;
    }
    // The relay thread's own CPU time, read on that thread.
    std::chrono::nanoseconds cpu_time() { return kiv_bench::thread_cpu_time(io_); }

private:
    static constexpr std::size_t kept_head = 4096;

    void pump(tcp::socket& from, tcp::socket& to, std::vector<char>& buffer, std::atomic<std::uint64_t>& count,
              bool keeps_head) {
        buffer.resize(std::size_t{64} << 10);
        from.async_read_some(
            net::buffer(buffer), [this, &from, &to, &buffer, &count, keeps_head](error_code ec, std::size_t n) {
                if (ec) {
                    error_code ignored;
                    to.shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                count += n;
                if (keeps_head) {
                    const std::lock_guard<std::mutex> lock(head_mutex_);
                    if (server_head_.size() < kept_head)
                        server_head_.append(buffer.data(), std::min(n, kept_head - server_head_.size()));
                }
                net::async_write(to, net::buffer(buffer.data(), n),
                                 [this, &from, &to, &buffer, &count, keeps_head](error_code write_ec, std::size_t) {
                                     if (!write_ec)
                                         pump(from, to, buffer, count, keeps_head);
                                 });
            });
    }

    net::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket to_client_socket_;
    tcp::socket to_server_socket_;
    std::vector<char> upstream_;
    std::vector<char> downstream_;
    std::atomic<std::uint64_t> to_server_{0};
    std::atomic<std::uint64_t> to_client_{0};
    std::mutex head_mutex_;
    std::string server_head_;
    std::thread thread_;
};

// --- The events ---------------------------------------------------------------------

enum class event_kind { chat = 0, text_1kib = 1, binary_64kib = 2 };

// Words for the 1 KiB texts, drawn at random, so that a text repeats words
// as prose does but no text repeats another.
const std::vector<std::string>& prose_words() {
    static const std::vector<std::string> words = [] {
        std::istringstream text(
            "the a to and of in is it you that we for on with this be are have not at meeting project release "
            "review tomorrow today morning evening team build server client message update question answer "
            "problem solution weekend coffee think maybe sure thanks sorry great really probably already later "
            "could would should because before after again still never always "
            "Gr\xC3\xBC\xC3\x9F"
            "e M\xC3\xBCnchen caf\xC3\xA9 na\xC3\xAFve \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xAE "
            "\xE4\xBB\x8A\xE6\x97\xA5 \xF0\x9F\x98\x80 \xF0\x9F\x9A\xB2");
        std::vector<std::string> split;
        for (std::string word; text >> word;)
            split.push_back(word);
        return split;
    }();
    return words;
}

kiv::packet chat_event(int i, std::string text) {
    return kiv::event("/", "chat",
                      {kiv::object({{"user", kiv_bench::chat_users[i % 5]},
                                    {"text", std::move(text)},
                                    {"room", "general"},
                                    {"ts", 1703203200123LL + 1717LL * i},
                                    {"read", i % 3 == 0}})});
}

std::string prose(std::mt19937& random, std::size_t length) {
    std::string text;
    while (text.size() < length) {
        if (!text.empty())
            text += random() % 9 ? " " : ". ";
        text += prose_words()[random() % prose_words().size()];
    }
    return text;
}

// A burst of events of `kind`, each unlike the others.
std::vector<kiv::packet> burst_of(event_kind kind) {
    std::vector<kiv::packet> events;
    std::mt19937 random(17);
    std::mt19937_64 bytes(29);
    switch (kind) {
    case event_kind::chat:
        for (int i = 0; i < 500; ++i)
            events.push_back(chat_event(i, kiv_bench::chat_texts[(i * 7 + i / 5) % 5]));
        break;
    case event_kind::text_1kib:
        // About 920 bytes of text, a frame of about 1 KiB.
        for (int i = 0; i < 250; ++i)
            events.push_back(chat_event(i, prose(random, 920)));
        break;
    case event_kind::binary_64kib:
        for (int i = 0; i < 20; ++i) {
            std::string data(std::size_t{64} << 10, '\0');
            for (char& c : data)
                c = static_cast<char>(bytes());
            events.push_back(
                kiv::event("/", "upload",
                           {kiv::object({{"name", "photo" + std::to_string(i) + ".jpg"},
                                         {"data", std::make_shared<const std::string>(std::move(data))}})}));
        }
        break;
    }
    return events;
}

const char* label_of(event_kind kind) {
    switch (kind) {
    case event_kind::chat: return "chat";
    case event_kind::text_1kib: return "text 1 KiB";
    case event_kind::binary_64kib: return "binary 64 KiB";
    }
    return "";
}

// The bytes of a packet's frames, as encoded, before compression.
std::size_t frame_bytes(kiv::packet p) {
    std::size_t bytes = 0;
    const kiv::packet_manager encoder;
    encoder.encode(p, [&bytes](bool, const std::shared_ptr<const std::string>& frame) { bytes += frame->size(); });
    return bytes;
}

using kiv_bench::arrivals;

// Arguments: the event kind, zlib's level (0: compression off), the window
// bits and zlib's memory level, the same at both ends and each way.
void BM_chat_stream(benchmark::State& state) {
    const auto kind = static_cast<event_kind>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    const std::vector<kiv::packet> events = burst_of(kind);
    std::size_t burst_frame_bytes = 0;
    for (const auto& p : events)
        burst_frame_bytes += frame_bytes(p);

    ws::options opts;
    opts.offer_compression = level != 0;
    opts.accept_compression = level != 0;
    opts.compression_level = level != 0 ? level : opts.compression_level;
    opts.compression_window_bits = static_cast<int>(state.range(2));
    opts.compression_memory_level = static_cast<int>(state.range(3));

    arrivals server_got;
    std::atomic<bool> checking{true};
    std::mutex kept_mutex;
    std::vector<std::shared_ptr<kiv::message>> kept;  // during the check only
    ws::network_thread server_thread;
    ws::network_thread client_thread;
    ws::server server(
        server_thread.io(), kiv_bench::loopback(),
        [&](ws::session& s) {
            s.on_unknown([&](kiv::received_event& ev) {
                if (checking) {
                    const std::lock_guard<std::mutex> lock(kept_mutex);
                    kept.push_back(ev.get_packet().get_message());
                }
                server_got.arrived();
            });
        },
        opts);
    counting_relay relay(server.endpoint());
    const auto client =
        ws::connect(client_thread.io(), "ws://127.0.0.1:" + std::to_string(relay.endpoint().port()) + "/", {}, opts);

    long delivered = 0;
    const auto send_burst = [&] {
        for (const auto& p : events)
            client->send(p);
        delivered += static_cast<long>(events.size());
        return server_got.wait_for(delivered, std::chrono::seconds(60));
    };
    if (!send_burst()) {
        state.SkipWithError("the burst did not arrive");
        return;
    }
    checking = false;  // the server's last write to it came before the wait ended
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (kept.size() != events.size() || !kiv::equal(kept[i], events[i].get_message())) {
            state.SkipWithError("an event arrived different or not at all");
            return;
        }
    }
    const bool negotiated = relay.server_head().find("permessage-deflate") != std::string::npos;
    if (negotiated != opts.offer_compression) {
        state.SkipWithError("permessage-deflate was not negotiated as asked");
        return;
    }

    const std::uint64_t wire_before = relay.carried();
    const auto relay_cpu_before = relay.cpu_time();
    const auto client_cpu_before = kiv_bench::thread_cpu_time(client_thread.io());
    const auto server_cpu_before = kiv_bench::thread_cpu_time(server_thread.io());
    const auto cpu_before = process_cpu_time();
    for (auto _ : state) {
        if (!send_burst()) {
            state.SkipWithError("a burst did not arrive");
            return;
        }
    }
    const auto cpu = (process_cpu_time() - cpu_before) - (relay.cpu_time() - relay_cpu_before);
    const auto client_cpu = kiv_bench::thread_cpu_time(client_thread.io()) - client_cpu_before;
    const auto server_cpu = kiv_bench::thread_cpu_time(server_thread.io()) - server_cpu_before;
    const auto count = static_cast<double>(state.iterations() * events.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
    state.counters["wire_bytes"] = static_cast<double>(relay.carried() - wire_before) / count;
    state.counters["frame_bytes"] = static_cast<double>(burst_frame_bytes) / static_cast<double>(events.size());
    const auto per_event_us = [count](std::chrono::nanoseconds t) {
        return std::chrono::duration<double, std::micro>(t).count() / count;
    };
    state.counters["cpu_us"] = per_event_us(cpu);
    state.counters["client_cpu_us"] = per_event_us(client_cpu);
    state.counters["server_cpu_us"] = per_event_us(server_cpu);
    state.SetLabel(label_of(kind));
    client->close();
    client->wait_closed(std::chrono::seconds(5));
}

void settings(benchmark::internal::Benchmark* b) {
    b->ArgNames({"event", "level", "window", "memory"});
    for (int kind = 0; kind < 3; ++kind) {
        b->Args({kind, 0, 15, 4});
        for (int window : {15, 9})
            for (int level : {1, 8})
                b->Args({kind, level, window, 4});
        for (int level : {1, 8})
            b->Args({kind, level, 15, 8});
    }
}
BENCHMARK(BM_chat_stream)->Apply(settings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
