// What a steady stream costs the compact path in allocations: once the
// manager's storage has grown, none a packet.
#include <catch.hpp>

#include <new>
#include <string>

#include <kiv/kiv_packet.h>
#include "allocation_counter.h"

TEST_CASE("a compact manager allocates nothing per packet of a steady stream") {
    kiv::packet_manager manager;
    manager.set_compact(true);
    std::size_t read = 0;
    manager.set_decode_callback([&](const kiv::packet& p) { read += p.view()[1]["text"].get_string().size(); });
    const std::string frames[] = {
        R"(42["chat",{"user":"ann","text":"hello there, how is everyone doing today?","room":"lobby"}])",
        R"(42/chat,7["chat",{"user":"bob","text":"fine\nthanks \u00e9","tags":["a","b",{"c":[1,2.5]}]}])",
        R"(43/chat,7[{"ok":true}])",
    };
    for (const std::string& frame : frames)  // the storage grows to what the stream needs
        REQUIRE(manager.put_text(frame) == kiv::frame_outcome::delivered);
    const std::size_t blocks = live_blocks;
    const std::size_t made = blocks_made;
    const std::size_t read_before = read;
    for (int round = 0; round < 100; ++round)
        for (const std::string& frame : frames)
            manager.put_text(frame);
    CHECK(blocks_made == made);  // not even one that is freed again
    CHECK(live_blocks == blocks);
    CHECK(read > read_before);
    CHECK(read > 0);
}
