// Sends an event with a photo from a client to a server over a WebSocket on
// loopback (Boost.Beast, synchronous calls), and prints the server's ack.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "kiv_build.h"
#include "kiv_packet.h"
#include "kiv_view.h"

namespace {

namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using ws_stream = websocket::stream<tcp::socket>;

// Each frame the manager hands out becomes one WebSocket message: the text
// frame a text message, every binary a binary message.
void send_through(ws_stream& ws, kiv::packet_manager& manager) {
    manager.set_encode_callback([&ws](bool is_binary, const std::shared_ptr<const std::string>& frame) {
        if (is_binary)
            ws.binary(true);
        else
            ws.text(true);
        ws.write(boost::asio::buffer(*frame));
    });
}

// Reads messages until the manager has delivered a packet to its decode
// callback. A WebSocket tells text from binary messages itself, so a binary
// message goes to put_binary with its bytes as they arrived: no marker byte
// to strip, unlike a transport that carries every frame in one stream.
void receive_packet(ws_stream& ws, kiv::packet_manager& manager) {
    for (;;) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        std::string bytes = boost::beast::buffers_to_string(buffer.data());
        const kiv::frame_outcome outcome =
            ws.got_text() ? manager.put_text(std::move(bytes)) : manager.put_binary(std::move(bytes));
        if (outcome == kiv::frame_outcome::delivered)
            return;
        if (outcome != kiv::frame_outcome::waiting)  // a peer's bad frame ends this short conversation
            throw std::runtime_error(std::string("frame ") + kiv::describe(outcome));
    }
}

// Answers one "share" event with an ack that tells how many photo bytes came.
void serve(tcp::acceptor& acceptor) {
    ws_stream ws(acceptor.accept());
    ws.accept();
    kiv::packet_manager manager;
    send_through(ws, manager);
    manager.set_decode_callback([&manager](const kiv::packet& p) {
        // A peer may send any shape: the view reads what is missing or of
        // another kind as empty instead of failing.
        const auto& photo = kiv::message_view(p.get_message())[1]["photo"].get_binary();
        if (!p.is_event() || p.event_name() != "share" || !p.has_pack_id())
            throw std::runtime_error("expected a \"share\" event with an ack id");
        // The ack repeats the event's ack id, so that the client can tell
        // which of its events it answers.
        kiv::packet ack(p.get_nsp(), kiv::array({photo ? photo->size() : 0}), static_cast<int>(p.get_pack_id()), true);
        manager.encode(ack);
    });
    receive_packet(ws, manager);
    // The client closes; reading on answers its close frame.
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws.read(buffer, ec);
    if (ec != websocket::error::closed)
        throw std::runtime_error("expected the client to close, got: " + ec.message());
}

// Sends the event on a connected socket and prints the ack.
void chat(tcp::socket socket) {
    const std::string host = "127.0.0.1:" + std::to_string(socket.remote_endpoint().port());
    ws_stream ws(std::move(socket));
    ws.handshake(host, "/");
    kiv::packet_manager manager;
    send_through(ws, manager);

    constexpr int ack_id = 1;
    const auto photo = std::make_shared<const std::string>(4096, '\xAB');
    kiv::packet event("/chat", kiv::array({"share", kiv::object({{"user", "ann"}, {"photo", photo}})}), ack_id, false);
    manager.encode(event);

    // A throw here leaves receive_packet and ends the client with an error.
    manager.set_decode_callback([](const kiv::packet& p) {
        if (!p.is_ack() || !p.has_pack_id() || p.get_pack_id() != ack_id)
            throw std::runtime_error("expected the ack of event 1");
        const std::int64_t bytes = kiv::message_view(p.get_message())[0].get_int();
        std::printf("ack %u for \"share\": photo of %lld bytes received\n", p.get_pack_id(),
                    static_cast<long long>(bytes));
    });
    receive_packet(ws, manager);
    ws.close(websocket::close_code::normal);
}

}  // namespace

int main() {
    // Setting up can fail too: the socket, the connection, the thread.
    try {
        boost::asio::io_context io;
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));  // port 0: OS picks
        // The client connects before the server thread starts: the listening
        // socket completes the connection by itself, and a failed connect
        // leaves no server waiting in accept.
        tcp::socket client_socket(io);
        client_socket.connect(acceptor.local_endpoint());

        // Each side reports its own failure; either side's failure closes its
        // socket, which ends the other side's blocking read with an error.
        bool server_ok = false;
        std::thread server([&acceptor, &server_ok] {
            try {
                serve(acceptor);
                server_ok = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "server: %s\n", e.what());
            }
        });
        bool client_ok = false;
        try {
            chat(std::move(client_socket));
            client_ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "client: %s\n", e.what());
        }
        server.join();
        return server_ok && client_ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
