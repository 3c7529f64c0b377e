// Inputs that announce much but send little cost little: the memory the
// decoder takes stays proportional to the bytes it was given, nothing is
// reserved in advance from a number in a frame, a manager holds no more than
// its byte limit, and an allocation that fails while a packet completes
// leaves it waiting as it was.
#include <catch.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include <kiv/kiv_packet.h>
#include "allocation_counter.h"
#include "test_support.h"

using namespace kiv;

namespace {

// Feeds frames to packet and packet_manager while counting allocations, and holds the peak against
// a bound taken from the input's size, a small constant or the manager's limit. peak_while()
// returns the peak for the work in its lambda. One case sets the shared counter allocations_left
// to make an allocation fail partway through decoding; it has to go back to -1 before assertions
// or retries run, since those allocate too.
constexpr std::size_t megabyte = std::size_t{1} << 20;
constexpr std::size_t small = std::size_t{64} << 10;  // a bound for work that should cost next to nothing

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    while (times--)
        out += s;
    return out;
}

}  // namespace

TEST_CASE("the most attachments a frame may announce reserve nothing") {
    packet p;
    const std::size_t peak = peak_while([&] {
        REQUIRE(p.parse("451000-[{\"_placeholder\":true,\"num\":0}]"));
        for (int i = 0; i < 100; ++i)
            REQUIRE(p.parse_buffer("\x04small"));
    });
    CHECK(peak < small);
}

TEST_CASE("a flood of attachments leaves a manager holding no more than its byte limit") {
    const std::string flood_frame = '\x04' + std::string(std::size_t{64} << 10, 'f');
    const std::string flood_bytes = flood_frame.substr(1);
    // The first header announces 4294967295 attachments, the second 1000 and the third one, the
    // last two without a placeholder in their JSON. Only the third has '1' and then '-' at places
    // 2 and 3, which is how the delivery check below picks it out.
    for (const char* header : {"454294967295-[{\"_placeholder\":true,\"num\":0}]", "451000-[]", "461-[]"}) {
        for (bool through_binary_entry : {false, true}) {
            INFO(header << (through_binary_entry ? " through put_binary" : " through put_payload"));
            packet_manager manager;
            int delivered = 0;
            manager.set_decode_callback([&](const packet&) { ++delivered; });
            std::size_t most_pending = 0;
            const std::size_t peak = peak_while([&] {
                // A refused header does not end the test: the flood is sent all the same, 20000
                // attachments of 64 KiB, or about 1.3 GB in all.
                try {
                    manager.put_payload(header);
                } catch (const std::out_of_range&) {
                }
                for (int i = 0; i < 20000; ++i) {
                    if (through_binary_entry)
                        manager.put_binary(flood_bytes);
                    else
                        manager.put_payload(flood_frame);
                    most_pending = std::max(most_pending, manager.get_pending_bytes());
                }
            });
            CHECK(most_pending <= manager.get_max_pending_bytes());
            // On top of the limit the bound leaves room for one incoming frame and 64 KiB of
            // bookkeeping.
            CHECK(peak < manager.get_max_pending_bytes() + flood_frame.size() + small);
            // "461-[]" names no attachment: the stream entry delivers it as
            // it reads, the binary entry, which delivers only what a peer's
            // encoder writes, reports it.
            CHECK(delivered == (header[2] == '1' && header[3] == '-' && !through_binary_entry ? 1 : 0));
        }
    }
}

TEST_CASE("an allocation that fails while the last attachment is decoded leaves the packet waiting") {
    // The placeholders are in reverse order: "first!" with 6 bytes is number 0 and lands in the
    // nested object, "last!" with 5 bytes is number 1 and lands in front. The 100 letters exceed
    // the in-place storage of the usual string libraries, so that string needs an allocation as
    // well.
    const std::string announce = "452-/nsp,[{\"_placeholder\":true,\"num\":1},{\"s\":\"" + std::string(100, 's') +
                                 "\",\"b\":{\"_placeholder\":true,\"num\":0}}]";
    const std::string expected = "[<binary 5 bytes>,{\"b\":<binary 6 bytes>,\"s\":\"" + std::string(100, 's') + "\"}]";
    bool completed = false;
    // Fails the first allocation, then the second, and so on, with a fresh packet and manager in
    // each round, until the packet gets through its last attachment without running out.
    for (long failing = 0; !completed; ++failing) {
        INFO("allocations before the failure: " << failing);
        packet p;
        REQUIRE(p.parse(announce));
        REQUIRE(p.parse_buffer("first!"));

        packet_manager manager;
        std::shared_ptr<message> got;  // kept without allocating, so that only the decoding fails
        manager.set_decode_callback([&](const packet& q) { got = q.get_message(); });
        REQUIRE(manager.put_text(announce) == frame_outcome::waiting);
        REQUIRE(manager.put_binary("first!") == frame_outcome::waiting);
        const std::size_t pending = manager.get_pending_bytes();

        allocations_left = failing;
        try {
            // A throw skips the assignment, so completed stays false and another round follows.
            // The counter is reset on both paths before anything else allocates.
            completed = !p.parse_buffer("last!");
            allocations_left = -1;
        } catch (const std::bad_alloc&) {
            allocations_left = -1;
            CHECK(p.get_message() == nullptr);
            CHECK_FALSE(p.parse_buffer("last!"));  // the retry completes it
        }
        CHECK(kiv::to_string(p.get_message()) == expected);

        allocations_left = failing;
        try {
            const frame_outcome outcome = manager.put_binary("last!");
            allocations_left = -1;
            CHECK(outcome == frame_outcome::delivered);
        } catch (const std::bad_alloc&) {
            allocations_left = -1;
            // An unchanged count shows that the first attachment is still held and the failed one
            // was not added.
            CHECK(manager.get_pending_bytes() == pending);
            CHECK(got == nullptr);
            CHECK(manager.put_binary("last!") == frame_outcome::delivered);
        }
        CHECK(kiv::to_string(got) == expected);
    }
}

TEST_CASE("a binary packet's frame handed over keeps its JSON text without a copy") {
    const std::string json = "[\"" + std::string(megabyte, 'j') + "\",{\"_placeholder\":true,\"num\":0}]";
    std::string frame = "451-" + json;
    packet p;
    bool waits = false;
    // The frame is moved in, so a peak under 64 KiB shows that its text of over a megabyte was
    // taken over and not copied. The attachment comes after the measurement, which covers the
    // waiting state alone.
    const std::size_t peak = peak_while([&] { waits = p.parse(std::move(frame)); });
    REQUIRE(waits);
    CHECK(peak < small);
    CHECK_FALSE(p.parse_buffer("b"));
    CHECK(kiv::to_string(p.get_message()) == "[\"" + std::string(megabyte, 'j') + "\",<binary 1 byte>]");
}

TEST_CASE("long header fields cost about their own size") {
    struct row {
        const char* name;
        std::string frame;
    };
    const row rows[] = {
        {"a namespace of a megabyte", "42/" + std::string(megabyte, 'n') + ",[\"x\"]"},
        {"a namespace of a megabyte without JSON", "40/" + std::string(megabyte, 'n')},
        {"an ack id of a million digits", "42" + std::string(megabyte, '1') + "[\"x\"]"},
        {"an ack id of a million digits without JSON", "43/nsp," + std::string(megabyte, '7')},
        {"a count of a million digits", "45" + std::string(megabyte, '9') + "-[\"x\"]"},
        {"a million spaces before the count", "45" + std::string(megabyte, ' ') + "1-[\"x\"]"},
        {"a million nested brackets", "42" + std::string(megabyte, '[')},
        {"a million nested objects", "42" + repeat("{\"a\":", megabyte / 5)},
        {"a string of a megabyte that never ends", "42[\"" + std::string(megabyte, 's')},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        const std::size_t peak = peak_while([&] {
            packet p;
            try {
                // Frames may be accepted or refused here; the test is about memory, so both
                // exception types are swallowed and an attachment is sent when one is awaited.
                if (p.parse(r.frame))
                    p.parse_buffer("x");
            } catch (const std::invalid_argument&) {
            } catch (const std::out_of_range&) {
            }
        });
        CHECK(peak < 3 * r.frame.size() + small);
    }
}

TEST_CASE("a deep text stops at the depth limit, whatever its length") {
    // Both lengths get the same bound of 128 KiB, so text fifty times as long must not need more
    // memory. An exception would fail the case, so the depth limit has to stop the parser without
    // throwing.
    for (std::size_t depth : {2 * max_json_depth, 100 * max_json_depth}) {
        INFO(depth);
        const std::string frame = "42" + std::string(depth, '[');
        const std::size_t peak = peak_while([&] {
            packet p;
            p.parse(frame);
        });
        CHECK(peak < 2 * small);
    }
}
