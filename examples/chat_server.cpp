// A chat server with rooms, on kiv's installed WebSocket server
// (<kiv/websocket/server.h>, CMake target kiv::websocket, needs
// libboost-dev). A client joins a room with a name and is told how many are
// in it; its messages go to the others in the room; an upload is acked with
// its size; the room hears when a member leaves. SIGINT or SIGTERM closes
// every connection with 1001 and ends the program.
//
//     chat_server [PORT]      (0, the default, asks the system for a port)
#include <any>
#include <cstdio>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/websocket/server.h>

namespace ws = kiv::websocket;

struct member {
    std::string name, room;
};

void serve(ws::session& s) {
    s.on("/chat", "join", [](ws::session& s, kiv::received_event& ev) {
        member me{std::string(ev.arg(0)["name"].get_string()), std::string(ev.arg(0)["room"].get_string())};
        s.join(me.room, "/chat");
        s.broadcast(kiv::event("/chat", "joined", {me.name}), {"/chat", {me.room}, {}});
        ev.ack({s.room_size(me.room, "/chat")});
        s.data() = me;
    });
    s.on("/chat", "message", [](ws::session& s, kiv::received_event& ev) {
        if (const auto* me = std::any_cast<member>(&s.data()))
            s.broadcast(kiv::event("/chat", "message", {me->name, ev.arg(0)}), {"/chat", {me->room}, {}});
    });
    s.on("/chat", "upload", [](kiv::received_event& ev) {
        const auto& data = ev.arg(0).get_binary();
        ev.ack({data ? data->size() : 0});
    });
    s.on_close([](ws::session& s, const ws::close_info&) {
        if (const auto* me = std::any_cast<member>(&s.data()))
            s.broadcast(kiv::event("/chat", "left", {me->name}), {"/chat", {me->room}, {}});
    });
}

int main(int argc, char* argv[]) {
    ws::network_thread network;
    const auto port = static_cast<unsigned short>(argc > 1 ? std::stoi(argv[1]) : 0);
    ws::server server(network.io(), {boost::asio::ip::make_address("127.0.0.1"), port}, serve);
    std::printf("listening on %u\n", server.endpoint().port());
    std::fflush(stdout);
    server.run_until_signal();
    std::printf("closed\n");
}
