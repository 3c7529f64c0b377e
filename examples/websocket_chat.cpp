// A chat server and its client over a WebSocket, each in a function of its
// own as two programs would have them; main runs both on loopback. The
// client sends a chat message and a 300 KiB photo, each asking for an ack,
// and prints the answers: the server acks the message, and the photo with
// its byte count. Built on the installed session, <kiv/websocket/session.h>
// (CMake target kiv::websocket, needs libboost-dev).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/kiv_print.h>
#include <kiv/websocket/session.h>

namespace ws = kiv::websocket;

// The server: each connection's session is set up with these handlers,
// which run on the network thread (short work that never blocks).
void serve_chat(ws::session& session) {
    session.on("/chat", "message", [](kiv::received_event& ev) {
        const std::string_view user = ev.arg(0).value("user", "someone");
        const std::string_view text = ev.arg(0).value("text", "");
        std::printf("server: \"%.*s\" from %.*s\n", static_cast<int>(text.size()), text.data(),
                    static_cast<int>(user.size()), user.data());
        ev.ack({"delivered"});
    });
    session.on("/chat", "upload", [](kiv::received_event& ev) {
        const auto& data = ev.arg(0)["data"].get_binary();
        ev.ack({"stored", data ? data->size() : 0});
    });
    session.on_error([](ws::session&, const ws::error& e) {
        std::printf("server: %s: %s\n", ws::describe(e.kind), e.what.c_str());
    });
}

// The client: connects, sends both events and waits for their acks on the
// application's thread.
int chat_client(const std::string& url) {
    ws::network_thread network;
    const auto session = ws::connect(network.io(), url, [](ws::session& s) {
        s.on_error([](ws::session&, const ws::error& e) {
            std::fprintf(stderr, "client: %s: %s\n", ws::describe(e.kind), e.what.c_str());
        });
    });
    auto message = session->call("/chat", "message", {kiv::object({{"user", "ann"}, {"text", "hello"}})});
    const auto photo = std::make_shared<const std::string>(std::size_t{300} << 10, '\xAB');
    auto upload = session->call("/chat", "upload", {kiv::object({{"name", "photo.jpg"}, {"data", photo}})});
    int failed = 0;
    for (auto* reply : {&message, &upload}) {
        const kiv::ack_result r = reply->get();
        std::printf("client: ack %s: %s\n", kiv::describe(r.outcome), kiv::to_string(r.args).c_str());
        failed += r.outcome == kiv::ack_outcome::answered ? 0 : 1;
    }
    session->close();
    const bool closed = session->wait_closed(std::chrono::seconds(5));
    std::printf("client: %s\n", closed && failed == 0 ? "both acks arrived, connection closed" : "failed");
    return closed && failed == 0 ? 0 : 1;
}

int main(int argc, char* argv[]) {
    // With a URL, the client alone; without, a server on loopback and the
    // client against it.
    try {
        if (argc > 1)
            return chat_client(argv[1]);
        ws::network_thread network;
        ws::server server(network.io(), {boost::asio::ip::make_address("127.0.0.1"), 0}, serve_chat);
        return chat_client("ws://127.0.0.1:" + std::to_string(server.endpoint().port()) + "/");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
