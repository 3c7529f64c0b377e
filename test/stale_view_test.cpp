// A view of a compact packet kept past its callback: built with
// KIV_CHECKED_VIEWS, the read through it once the manager has read the next
// packet into the same storage aborts, which this program turns into exit
// status 3 for ctest. Reads that are still valid, in the callback and
// through a kept copy of the packet, must not abort. The steps are the
// header's own, so that the check is this program's whether or not kiv was
// built with it.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <kiv/kiv_packet.h>

#ifndef KIV_CHECKED_VIEWS
#error "this program tests the checked views"
#endif

int main() {
    std::signal(SIGABRT, [](int) { std::_Exit(3); });
    kiv::packet_manager manager;
    manager.set_compact(true);
    kiv::message_view kept;
    std::optional<kiv::packet> copy;
    std::string read_in_callback;
    int packets = 0;
    manager.set_decode_callback([&](const kiv::packet& p) {
        const kiv::message_view user = p.view()[1];
        read_in_callback = std::string(user.get_string());
        if (++packets == 1)
            copy = p;  // holds its storage: the manager reads the next packet elsewhere
        else if (packets == 2)
            kept = user;
    });
    manager.put_text(R"(42["chat","ann"])");
    manager.put_text(R"(42["chat","bob"])");
    if (read_in_callback != "bob" || copy->view()[1] != "ann") {
        std::cerr << "a valid view read wrong\n";
        return 1;
    }
    copy.reset();
    kiv::message_view still_valid = kept;  // bob's storage, not read into yet
    if (still_valid.get_string() != "bob") {
        std::cerr << "a valid view read wrong\n";
        return 1;
    }
    manager.put_text(R"(42["chat",7])");  // into bob's storage
    const std::int64_t stale = kept.get_int();
    std::cerr << "the stale view read " << stale << " without aborting\n";
    return 1;
}
