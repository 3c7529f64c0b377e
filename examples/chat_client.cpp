// The chat server's client (chat_server.cpp): joins a room with a name,
// uploads a photo and says its line, prints what the room says until it
// has heard as many messages as it waits for, then closes.
//
//     chat_client URL NAME ROOM [LINE] [--wait N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <kiv/kiv_event.h>
#include <kiv/kiv_print.h>
#include <kiv/websocket/client.h>

namespace ws = kiv::websocket;

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: chat_client URL NAME ROOM [LINE] [--wait N]\n");
        return 2;
    }
    const std::string name = argv[2];
    const bool says = argc > 4 && std::strcmp(argv[4], "--wait") != 0;
    const int wait_for = argc > 5 && std::strcmp(argv[argc - 2], "--wait") == 0 ? std::stoi(argv[argc - 1]) : 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a line at a time, for whoever watches
    std::atomic<int> heard{0};
    ws::network_thread network;
    const auto chat = ws::connect(network.io(), argv[1], [&](ws::session& s) {
        s.on("/chat", "message", [&](kiv::received_event& ev) {
            std::printf("%s heard %s: %s\n", name.c_str(), std::string(ev.arg(0).get_string()).c_str(),
                        std::string(ev.arg(1).get_string()).c_str());
            ++heard;
        });
        s.on_error([](ws::session&, const ws::error& e) { std::fprintf(stderr, "%s\n", e.what.c_str()); });
    });
    const kiv::ack_result joined =
        chat->call("/chat", "join", {kiv::object({{"name", name}, {"room", argv[3]}})}).get();
    std::printf("%s joined %s: %s in the room\n", name.c_str(), argv[3], kiv::to_string(joined.args).c_str());
    const auto photo = std::make_shared<const std::string>(std::size_t{300} << 10, '\xAB');
    std::printf("upload acked: %s\n", kiv::to_string(chat->call("/chat", "upload", {photo}).get().args).c_str());
    if (says)
        chat->emit("/chat", "message", {argv[4]});
    for (int i = 0; i < 1000 && heard < wait_for; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    chat->close();
    const bool closed = chat->wait_closed(std::chrono::seconds(5));
    return closed && joined.outcome == kiv::ack_outcome::answered && heard >= wait_for ? 0 : 1;
}
