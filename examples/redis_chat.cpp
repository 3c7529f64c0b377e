// A chat served by several server processes at once, over one Redis: each
// process is a WebSocket server whose broadcasts a kiv::redis::adapter
// carries to the others, so that a client on any process hears the clients
// on every other. Built on the installed adapter, <kiv/redis/adapter.h>
// (CMake target kiv::redis, needs libboost-dev and libhiredis-dev).
//
//     redis_chat serve 127.0.0.1:6379 8081      # a server process, behind the load balancer
//     redis_chat serve 127.0.0.1:6379 8082      # another
//     redis_chat client ws://127.0.0.1:8082/ bob 1                 # hears one message, then leaves
//     redis_chat client ws://127.0.0.1:8081/ ann 0 "hello, all"    # says one, hears none
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <kiv/kiv_event.h>
#include <kiv/redis/adapter.h>
#include <kiv/websocket/session.h>

namespace ws = kiv::websocket;

// A server process: "hello" joins the session to the lobby and is answered
// with the session's id; "say" {name, text} goes to the lobby's members on
// every process as "said", less the sender.
int serve(const std::string& redis, unsigned short port) {
    kiv::redis::options ro;
    ro.host = redis.substr(0, redis.rfind(':'));
    ro.port = static_cast<std::uint16_t>(std::stoi(redis.substr(redis.rfind(':') + 1)));
    ro.channel = "redis-chat";

    const auto redis_adapter = std::make_shared<kiv::redis::adapter>(ro);
    ws::server_options so;
    // The one line that takes a server past one process.
    so.broadcast_adapter = redis_adapter;
    so.on_error = [](const ws::error& e) {
        std::fprintf(stderr, "server: %s: %s\n", ws::describe(e.kind), e.what.c_str());
    };

    ws::network_thread network;
    ws::server server(
        network.io(), {boost::asio::ip::make_address("127.0.0.1"), port},
        [](ws::session& s) {
            s.on("/", "hello", [](ws::session& self, kiv::received_event& ev) {
                self.join("lobby");
                ev.ack({self.id()});
            });
            s.on("/", "say", [](ws::session& self, kiv::received_event& ev) {
                const auto result = self.broadcast(
                    kiv::event("/", "said", {std::string(ev.arg(0).get_string()), std::string(ev.arg(1).get_string())}),
                    {"/", {"lobby"}, {}});
                ev.ack({ws::describe(result.carried)});
            });
        },
        {}, so);
    std::printf("listening on ws://127.0.0.1:%u/\n", server.endpoint().port());
    // The adapter connects on its own threads; without Redis, the server
    // serves its own clients and retries.
    for (int wait = 0; wait < 500 && !redis_adapter->connected(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf(redis_adapter->connected() ? "broadcasts carried over Redis at %s\n"
                                           : "Redis at %s unreachable for now: broadcasts stay local\n",
                redis.c_str());
    std::fflush(stdout);
    server.run_until_signal();  // SIGINT or SIGTERM
    std::printf("server: stopped\n");
    return 0;
}

// A client: says `text` (when given) and waits to hear `hear` messages.
int client(const std::string& url, const std::string& name, int hear, const char* text) {
    std::mutex mutex;
    std::condition_variable heard_one;
    int heard = 0;
    ws::network_thread network;
    const auto session = ws::connect(network.io(), url, [&](ws::session& s) {
        s.on("/", "said", [&](kiv::received_event& ev) {
            const std::string who(ev.arg(0).get_string());
            const std::string what(ev.arg(1).get_string());
            std::printf("%s heard %s: %s\n", name.c_str(), who.c_str(), what.c_str());
            std::fflush(stdout);
            const std::lock_guard<std::mutex> lock(mutex);
            ++heard;
            heard_one.notify_all();
        });
    });
    const auto hello = session->call("/", "hello").get();
    const bool joined = hello.outcome == kiv::ack_outcome::answered;
    if (joined)
        std::printf("%s connected as %s\n", name.c_str(), std::string(hello.arg(0).get_string()).c_str());
    else
        std::printf("%s could not connect\n", name.c_str());
    std::fflush(stdout);
    if (joined && text) {
        const auto reply = session->call("/", "say", {name, text}).get();
        std::printf("%s said: %s (%s)\n", name.c_str(), text, std::string(reply.arg(0).get_string()).c_str());
    }
    std::unique_lock<std::mutex> lock(mutex);
    const bool all = heard_one.wait_for(lock, std::chrono::seconds(20), [&] { return heard >= hear; });
    lock.unlock();
    session->close();
    session->wait_closed(std::chrono::seconds(5));
    return joined && all ? 0 : 1;
}

int main(int argc, char* argv[]) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "serve" && argc >= 3)
            return serve(argv[2], static_cast<unsigned short>(argc > 3 ? std::atoi(argv[3]) : 0));
        if (mode == "client" && argc >= 5)
            return client(argv[2], argv[3], std::atoi(argv[4]), argc > 5 ? argv[5] : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: redis_chat serve REDIS_HOST:PORT [PORT]\n"
                 "       redis_chat client URL NAME HEAR [TEXT]\n");
    return 2;
}
