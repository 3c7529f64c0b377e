// What a steady stream costs the compact path in allocations: once the
// manager's storage has grown, none a packet; and what the layers above it
// cost: routing a compact packet to a handler that reads its arguments
// builds no tree.
#include <catch.hpp>

#include <new>
#include <string>
#include <string_view>

#include <kiv/kiv_event.h>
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

TEST_CASE("routing a compact packet to a handler that reads its arguments builds no tree") {
    struct routed {
        const char* frame;
        kiv::route_outcome outcome;
        std::string_view text;  // what the handler reads at ev.arg(0)["text"]
        std::size_t arg_count;
    };
    const routed cases[] = {
        {R"(42["chat",{"user":"ann","text":"hello there, how is everyone doing today?","room":"lobby"}])",
         kiv::route_outcome::handled, "hello there, how is everyone doing today?", 1},
        {R"(42/chat,7["chat",{"text":"fine\nthanks \u00e9","tags":["a","b"]},3])", kiv::route_outcome::handled,
         "fine\nthanks \u00e9", 2},
        {R"(42["typing",{"text":"to the fallback"}])", kiv::route_outcome::fallback, "to the fallback", 1},
        {R"(42[17,{"text":"no string name"}])", kiv::route_outcome::fallback, "no string name", 1},
    };
    kiv::event_router router;
    std::string_view read;
    std::size_t count = 0;
    const auto handler = [&](kiv::received_event& ev) {
        read = ev.arg(0)["text"].get_string();
        count = ev.arg_count();
    };
    router.on("/", "chat", handler);
    router.on("/chat", "chat", handler);
    router.on_unknown(handler);
    const kiv::received_event::sender no_reply;

    kiv::packet_manager manager;
    manager.set_compact(true);
    for (const routed& c : cases) {
        CAPTURE(c.frame);
        kiv::route_outcome outcome = kiv::route_outcome::unhandled;
        std::size_t made_by_dispatch = 0;
        std::size_t made_by_tree = 0;
        manager.set_decode_callback([&](const kiv::packet& p) {
            REQUIRE(p.is_compact());
            const std::size_t before = blocks_made;
            outcome = router.dispatch(p, no_reply);
            made_by_dispatch = blocks_made - before;
            CHECK(read == c.text);  // read while the packet lives
            const std::size_t before_tree = blocks_made;
            CHECK(p.get_message() != nullptr);  // the counter sees a tree when one is built
            made_by_tree = blocks_made - before_tree;
        });
        REQUIRE(manager.put_text(std::string(c.frame)) == kiv::frame_outcome::delivered);
        CHECK(outcome == c.outcome);
        CHECK(count == c.arg_count);
        CHECK(made_by_dispatch == 0);
        CHECK(made_by_tree > 0);
    }
}
