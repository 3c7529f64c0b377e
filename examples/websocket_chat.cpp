// A chat client and its server in one program, over a WebSocket on loopback
// (Boost.Beast). The network runs on its own thread; the application, on the
// main thread, sends a chat message and a 1 MiB photo, each with an ack id,
// and prints the acks the server answers with. websocket_session.h is the
// glue between the two threads, Beast and kiv.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_view.h>
#include "websocket_session.h"

namespace {

using example::websocket_session;

// The server's application runs in the session's callbacks, on the network
// thread: short work that never blocks may run there.
websocket_session::handlers server_handlers() {
    websocket_session::handlers handlers;
    handlers.on_packet = [](websocket_session& session, const kiv::packet& p) {
        if (!p.is_event() || !p.has_pack_id())
            return;  // nothing to answer
        // A peer may send any shape: the view reads what is missing or of
        // another kind as empty instead of failing.
        const kiv::message_view args(p.get_message());
        std::shared_ptr<kiv::message> answer;
        if (p.event_name() == "chat") {
            const std::string_view user = args[1].value("user", "someone");
            const std::string_view text = args[1].value("text", "");
            std::printf("server: \"%.*s\" from %.*s (ack id %u)\n", static_cast<int>(text.size()), text.data(),
                        static_cast<int>(user.size()), user.data(), p.get_pack_id());
            answer = kiv::array({"delivered"});
        } else if (p.event_name() == "upload") {
            const auto& data = args[1]["data"].get_binary();
            const std::size_t size = data ? data->size() : 0;
            std::printf("server: upload of %zu bytes (ack id %u)\n", size, p.get_pack_id());
            answer = kiv::array({"stored", size});
        } else {
            answer = kiv::array({"unknown event"});
        }
        // The ack repeats the event's ack id, so that the client can tell
        // which of its events it answers.
        session.send(kiv::packet(p.get_nsp(), answer, static_cast<int>(p.get_pack_id()), true));
    };
    handlers.on_frame = [](kiv::frame_outcome outcome) {
        if (outcome != kiv::frame_outcome::delivered && outcome != kiv::frame_outcome::waiting)
            std::printf("server: dropped a frame: %s\n", kiv::describe(outcome));
    };
    return handlers;
}

}  // namespace

int main() {
    try {
        namespace net = example::net;
        net::io_context io;
        example::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});  // port 0: the OS picks
        const example::tcp::endpoint server = acceptor.local_endpoint();  // before the network thread owns it
        example::accept_sessions(acceptor, server_handlers);

        // The network thread runs every handler of both ends until the work
        // guard goes and nothing is left to do.
        auto work = net::make_work_guard(io);
        std::thread network([&io] {
            try {
                io.run();
            } catch (const std::exception& e) {  // a callback threw: the network thread ends
                std::fprintf(stderr, "network: %s\n", e.what());
            }
        });

        // A received packet crosses to this thread as a copy, which shares
        // its message (immutable once decoded); nothing means the connection
        // ended.
        example::mailbox<std::optional<kiv::packet>> inbox;
        websocket_session::handlers handlers;
        handlers.on_packet = [&inbox](websocket_session&, const kiv::packet& p) { inbox.push(p); };
        handlers.on_closed = [&inbox](example::error_code, std::size_t) { inbox.push(std::nullopt); };
        const auto session = websocket_session::start(example::connect(io, server), handlers);

        session->send(
            kiv::packet("/chat", kiv::array({"chat", kiv::object({{"user", "ann"}, {"text", "hello"}})}), 1, false));
        const auto photo = std::make_shared<const std::string>(std::size_t{1} << 20, '\xAB');
        session->send(kiv::packet(
            "/chat", kiv::array({"upload", kiv::object({{"name", "photo.jpg"}, {"data", photo}})}), 2, false));

        bool ok = true;
        for (int acks = 0; ok && acks < 2; ++acks) {
            const auto item = inbox.pop(std::chrono::seconds(10));
            ok = item && *item && (*item)->is_ack();
            if (ok)
                std::printf("client: ack %u: %s\n", (*item)->get_pack_id(),
                            kiv::to_string((*item)->get_message()).c_str());
        }
        session->close();
        const auto end = inbox.pop(std::chrono::seconds(10));
        ok = ok && end && !*end;

        // The acceptor belongs to the network thread; closing it there ends
        // the accept loop, and then run() returns.
        net::post(io, [&acceptor] { acceptor.close(); });
        work.reset();
        network.join();
        if (!ok) {
            std::fprintf(stderr, "client: the acks or the close did not arrive\n");
            return 1;
        }
        std::printf("client: both acks arrived, connection closed\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
