// What a server holds for its connections: the memory of 2,000 idle
// connected sessions, kiv's server beside a plain Beast server
// (fanout_peers.h); of 500 sessions with permessage-deflate negotiated,
// idle and after one message each way; and what a broadcast of one 1 KiB
// event to 1,000 clients allocates, to show that its frame is held once.
//
// The clients run in a child process (this program, started again with
// --clients), so that everything this process allocates is the server's.
// This process counts what it holds three ways, each a difference from
// before the clients connected, divided by the connections:
// - heap_bytes: glibc's mallinfo2() in-use bytes, every arena, and the
//   blocks it mapped on their own (a compressor's 128 KiB and more): the
//   blocks with their allocator overhead, what the sessions cost the heap;
// - new_bytes and new_blocks: what operator new handed out (usable sizes,
//   counted below without a header of its own, so that the heap's figure
//   stays the real one), and how many blocks;
// - rss_bytes: the resident set after malloc_trim(0), which includes
//   fragmentation; the kernel's socket buffers are not in it.
// Each benchmark measures once, before its (empty) timed loop.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/websocket/session.h>
#include "fanout_peers.h"

extern char** environ;

namespace {

// --- Every operator new of this process, counted ----------------------------

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> live_blocks{0};
std::atomic<std::size_t> blocks_made{0};
// Blocks of at least large_block bytes made so far, and those of exactly
// watched_size bytes (what a frame's string asks for: its length and the
// terminating zero).
constexpr std::size_t large_block = 1024;
std::atomic<std::size_t> large_blocks_made{0};
std::atomic<std::size_t> watched_size{0};
std::atomic<std::size_t> watched_blocks_made{0};

void* counted(void* p, std::size_t size) {
    if (!p)
        throw std::bad_alloc();
    const std::size_t now = live_bytes += ::malloc_usable_size(p);
    ++live_blocks;
    ++blocks_made;
    if (size >= large_block)
        ++large_blocks_made;
    if (size == watched_size.load(std::memory_order_relaxed))
        ++watched_blocks_made;
    std::size_t peak = peak_bytes;
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void released(void* p) noexcept {
    if (!p)
        return;
    live_bytes -= ::malloc_usable_size(p);
    --live_blocks;
    std::free(p);
}

std::size_t aligned_size(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    return (size + a - 1) / a * a;
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1), size); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1), size); }
void* operator new(std::size_t size, std::align_val_t align) {
    return counted(std::aligned_alloc(static_cast<std::size_t>(align), aligned_size(size ? size : 1, align)), size);
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::align_val_t) noexcept { released(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { released(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { released(p); }

namespace {

namespace ws = kiv::websocket;
using kiv_bench::tcp;

constexpr std::size_t idle_connections = 2000;
constexpr std::size_t broadcast_recipients = 1000;
// Fewer, since a compressor may hold a few hundred KB: 500 of them, and as
// many clients' in the child, stay well within the machine's memory.
constexpr std::size_t deflate_connections = 500;

// --- The clients, in a child process ------------------------------------------

// The chat event each client sends when asked.
const std::string& client_event() {
    static const std::string frame = kiv_bench::encoded_text(kiv_bench::chat_event(100, 1));
    return frame;
}

// The child's side: connects `count` clients to 127.0.0.1:`port`, offering
// permessage-deflate with a window of 2^`deflate_window_bits` bytes (0: not
// offered), writes "r" once all are open, then reads its input until it
// ends: for "send", each client sends client_event() and "s" is written;
// for a total of deliveries, "d" once they have arrived ("f" after a
// timeout).
int run_clients(unsigned short port, std::size_t count, int deflate_window_bits) {
    kiv_bench::client_crowd crowd({kiv_bench::net::ip::make_address("127.0.0.1"), port}, count, 1, deflate_window_bits);
    std::cout << 'r' << std::flush;
    const auto event = std::make_shared<const std::string>(client_event());
    for (std::string command; std::cin >> command;) {
        if (command == "send") {
            crowd.write_each(event);
            std::cout << 's' << std::flush;
        } else {
            std::cout << (crowd.wait_for(std::stoull(command)) ? 'd' : 'f') << std::flush;
        }
    }
    return 0;
}

// The parent's side: this program started again as the clients of `server`.
class client_process {
public:
    client_process(const tcp::endpoint& server, std::size_t count, int deflate_window_bits = 0) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, to_child[1]);
        ::posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::string port = std::to_string(server.port());
        std::string clients = std::to_string(count);
        std::string window = std::to_string(deflate_window_bits);
        char name[] = "connection_memory_bench";
        char mode[] = "--clients";
        char* argv[] = {name, mode, port.data(), clients.data(), window.data(), nullptr};
        const int spawned = ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start the clients");
    }
    ~client_process() {
        ::close(to_child_);  // the child's input ends: it cuts its connections and exits
        ::close(from_child_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    client_process(const client_process&) = delete;
    client_process& operator=(const client_process&) = delete;

    // Whether every client connected.
    bool ready() { return answer() == 'r'; }
    // Whether `total` messages arrived in all, since the start.
    bool received(std::uint64_t total) { return ask(std::to_string(total)) == 'd'; }
    // Has each client send client_event(); whether they all started to.
    bool send_each() { return ask("send") == 's'; }

private:
    char ask(const std::string& command) {
        const std::string line = command + "\n";
        return ::write(to_child_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? answer() : 0;
    }
    char answer() const {
        char c = 0;
        return ::read(from_child_, &c, 1) == 1 ? c : 0;
    }

    pid_t pid_ = 0;
    int to_child_ = -1;
    int from_child_ = -1;
};

// --- Measuring ---------------------------------------------------------------------

struct held {
    double heap = 0;
    double new_bytes = 0;
    double new_blocks = 0;
    double rss = 0;
};

held held_now() {
    ::malloc_trim(0);
    const struct mallinfo2 heap = ::mallinfo2();
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return {static_cast<double>(heap.uordblks + heap.hblkhd), static_cast<double>(live_bytes.load()),
            static_cast<double>(live_blocks.load()), static_cast<double>(resident) * ::sysconf(_SC_PAGESIZE)};
}

void report_per_connection(benchmark::State& state, const held& before, const held& after, std::size_t count) {
    const auto n = static_cast<double>(count);
    state.counters["heap_bytes"] = (after.heap - before.heap) / n;
    state.counters["new_bytes"] = (after.new_bytes - before.new_bytes) / n;
    state.counters["new_blocks"] = (after.new_blocks - before.new_blocks) / n;
    state.counters["rss_bytes"] = (after.rss - before.rss) / n;
}

// Waits until `count()` reaches `target`; false after a minute.
template <typename Count>
bool wait_until(Count count, std::size_t target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// kiv's server with 2,000 idle sessions, each open (handshake done, in
// "/") and reading.
void BM_idle_connection_memory_kiv(benchmark::State& state) {
    std::atomic<std::size_t> opened{0};
    ws::network_thread server_thread;
    ws::server server(server_thread.io(), kiv_bench::loopback(),
                      [&opened](ws::session& s) { s.on_open([&opened](ws::session&) { ++opened; }); });
    const held before = held_now();
    client_process clients(server.endpoint(), idle_connections);
    if (!clients.ready() || !wait_until([&] { return opened.load(); }, idle_connections)) {
        state.SkipWithError("the clients did not all connect");
        return;
    }
    report_per_connection(state, before, held_now(), idle_connections);
    for (auto _ : state) {
    }
}
BENCHMARK(BM_idle_connection_memory_kiv)->Iterations(1);

// kiv's server with 500 sessions whose clients offered permessage-deflate,
// each open and reading: idle (messages 0), or after one chat event each
// way (messages 1), the server's broadcast to all and each client's event
// received, for the compressor and decompressor that a first message may
// make. Arguments: the window bits (0: compression off, the same clients
// offering nothing) and zlib's memory level, the server's options.
void BM_deflate_connection_memory(benchmark::State& state) {
    const int window_bits = static_cast<int>(state.range(0));
    const bool exchanges = state.range(2) != 0;
    ws::options opts;
    opts.accept_compression = window_bits != 0;
    opts.compression_window_bits = window_bits != 0 ? window_bits : opts.compression_window_bits;
    opts.compression_memory_level = static_cast<int>(state.range(1));
    std::atomic<std::size_t> opened{0};
    std::atomic<std::size_t> arrived{0};
    ws::network_thread server_thread;
    ws::server server(
        server_thread.io(), kiv_bench::loopback(),
        [&](ws::session& s) {
            s.on_open([&opened](ws::session&) { ++opened; });
            s.on_unknown([&arrived](kiv::received_event&) { ++arrived; });
        },
        opts);
    const held before = held_now();
    client_process clients(server.endpoint(), deflate_connections, window_bits);
    if (!clients.ready() || !wait_until([&] { return opened.load(); }, deflate_connections)) {
        state.SkipWithError("the clients did not all connect");
        return;
    }
    if (exchanges) {
        server.broadcast(kiv_bench::chat_event(100, 0));
        if (!clients.received(deflate_connections) || !clients.send_each() ||
            !wait_until([&] { return arrived.load(); }, deflate_connections)) {
            state.SkipWithError("a message did not arrive");
            return;
        }
    }
    report_per_connection(state, before, held_now(), deflate_connections);
    for (auto _ : state) {
    }
}
BENCHMARK(BM_deflate_connection_memory)
    ->ArgNames({"window", "memory", "messages"})
    ->ArgsProduct({{0}, {4}, {0, 1}})
    ->ArgsProduct({{15, 9}, {4, 8}, {0, 1}})
    ->Iterations(1);

// The plain Beast server with as many idle sessions: the floor, a stream
// on a strand, a read pending, an empty write queue.
void BM_idle_connection_memory_beast_alone(benchmark::State& state) {
    ws::network_thread server_thread;
    const auto server = kiv_bench::plain_broadcast_server::start(server_thread.io(), kiv_bench::loopback(), false);
    const held before = held_now();
    {
        client_process clients(server->endpoint(), idle_connections);
        if (clients.ready() && server->wait_open(idle_connections))
            report_per_connection(state, before, held_now(), idle_connections);
        else
            state.SkipWithError("the clients did not all connect");
        server->stop();
    }
    for (auto _ : state) {
    }
}
BENCHMARK(BM_idle_connection_memory_beast_alone)->Iterations(1);

// One 1 KiB event to 1,000 clients, from the call until every client has
// it: the blocks made of the frame's size (frames_made), all blocks of
// 1 KiB or more, and per recipient the blocks made and the most held at
// once beyond before.
// Argument "way": 0, kiv's server::broadcast(); 1, the same event sent to
// every session by its own send(), which encodes it for each: what the
// counts show when a frame is copied per recipient; 2, the plain Beast
// server given the frame encoded beforehand: what the writes alone cost.
void BM_broadcast_memory(benchmark::State& state) {
    const auto way = state.range(0);
    const kiv::packet event = kiv_bench::chat_event(1024, 0);
    // The encoder's storage, which its thread keeps, is grown here, before
    // the count.
    const auto frame = std::make_shared<const std::string>(kiv_bench::encoded_text(event));
    std::atomic<std::size_t> opened{0};
    ws::network_thread server_thread;
    std::optional<ws::server> kiv_server;
    std::shared_ptr<kiv_bench::plain_broadcast_server> plain_server;
    if (way == 2) {
        plain_server = kiv_bench::plain_broadcast_server::start(server_thread.io(), kiv_bench::loopback(), false);
    } else {
        kiv_server.emplace(server_thread.io(), kiv_bench::loopback(),
                           [&opened](ws::session& s) { s.on_open([&opened](ws::session&) { ++opened; }); });
    }
    {
        client_process clients(plain_server ? plain_server->endpoint() : kiv_server->endpoint(), broadcast_recipients);
        const bool open =
            clients.ready() && (plain_server ? plain_server->wait_open(broadcast_recipients)
                                             : wait_until([&] { return opened.load(); }, broadcast_recipients));
        if (open) {
            const std::vector<std::shared_ptr<ws::session>> sessions =
                kiv_server ? kiv_server->sessions() : std::vector<std::shared_ptr<ws::session>>{};
            watched_size = frame->size() + 1;
            const std::size_t frames_before = watched_blocks_made.load();
            const std::size_t large_before = large_blocks_made.load();
            const std::size_t blocks_before = blocks_made.load();
            const std::size_t bytes_before = live_bytes.load();
            peak_bytes = bytes_before;
            if (way == 0)
                kiv_server->broadcast(event);
            else if (way == 1)
                for (const auto& s : sessions)
                    s->send(event);
            else
                plain_server->broadcast(frame);
            if (clients.received(broadcast_recipients)) {
                state.counters["frames_made"] = static_cast<double>(watched_blocks_made.load() - frames_before);
                state.counters["blocks_of_1KiB"] = static_cast<double>(large_blocks_made.load() - large_before);
                state.counters["blocks_per_recipient"] =
                    static_cast<double>(blocks_made.load() - blocks_before) / static_cast<double>(broadcast_recipients);
                state.counters["peak_bytes_per_recipient"] =
                    static_cast<double>(peak_bytes.load() - bytes_before) / static_cast<double>(broadcast_recipients);
                state.counters["frame_bytes"] = static_cast<double>(frame->size());
            } else {
                state.SkipWithError("the event did not reach every client");
            }
            watched_size = 0;
        } else {
            state.SkipWithError("the clients did not all connect");
        }
        if (plain_server)
            plain_server->stop();
    }
    for (auto _ : state) {
    }
}
BENCHMARK(BM_broadcast_memory)->ArgName("way")->Arg(0)->Arg(1)->Arg(2)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    kiv_bench::raise_descriptor_limit();
    if (argc == 5 && std::strcmp(argv[1], "--clients") == 0)
        return run_clients(static_cast<unsigned short>(std::stoul(argv[2])), std::stoul(argv[3]), std::stoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
