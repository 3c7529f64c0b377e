// A server for the foreign peers' tests: "echo" acks with its arguments,
// "size" with the byte count of its first (a string or binary). Options
// from the command line; prints "listening on PORT", ends on SIGTERM.
//
//     peer_server [--compression] [--max-pending BYTES]
#include <cstdio>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/websocket/server.h>

namespace ws = kiv::websocket;

int main(int argc, char* argv[]) {
    ws::options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compression")
            opts.accept_compression = true;
        else if (arg == "--max-pending" && i + 1 < argc)
            opts.max_pending_bytes = std::stoul(argv[++i]);
    }
    ws::network_thread network;
    ws::server server(
        network.io(), {boost::asio::ip::make_address("127.0.0.1"), 0},
        [](ws::session& s) {
            s.on("/", "echo", [](kiv::received_event& ev) {
                std::vector<std::shared_ptr<kiv::message>> args;
                for (std::size_t i = 0; i < ev.arg_count(); ++i)
                    args.push_back(ev.get_packet().get_message()->get_vector().at(i + 1));
                ev.ack(std::move(args));
            });
            s.on("/", "size", [](kiv::received_event& ev) {
                const auto& binary = ev.arg(0).get_binary();
                ev.ack({binary ? binary->size() : ev.arg(0).get_string().size()});
            });
        },
        opts);
    std::printf("listening on %u\n", server.endpoint().port());
    std::fflush(stdout);
    server.run_until_signal();
}
