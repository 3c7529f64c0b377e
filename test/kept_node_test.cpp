// What a decoded tree costs its holder: a node kept from a tree keeps little
// of the rest alive, and equal small leaves share one node.
#include <catch.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <kiv/kiv_packet.h>
#include "allocation_counter.h"

using namespace kiv;

namespace {

// A message of some 16 KB, as an application receives them: 200 records of
// a few members each, an int among them.
std::string records_frame(int seed) {
    std::string frame = "42[\"records\",[";
    for (int i = 0; i < 200; ++i)
        frame += (i ? "," : "") + std::string("{\"id\":") + std::to_string(seed * 1000 + i) +
                 ",\"name\":\"record number " + std::to_string(i) +
                 "\",\"active\":true,\"score\":" + std::to_string(i * 0.25) + "}";
    return frame + "]]";
}

}  // namespace

TEST_CASE("a node kept from each of many decoded messages keeps at most 4 KiB of its tree alive") {
    // Fewer where the long tests run shortened (sanitizer and unoptimised
    // builds): the bound is an average over the kept nodes all the same.
    constexpr int messages = KIV_LONG_TESTS ? 10000 : 1000;
    std::vector<std::shared_ptr<message>> kept;
    kept.reserve(messages);
    // No assertion runs while the bytes are counted: the test framework
    // allocates for its own records.
    int unread = 0;
    const std::size_t before = live_bytes;
    for (int m = 0; m < messages; ++m) {
        packet p;
        p.parse(records_frame(m % 7));
        const auto& records = p.get_message()->get_vector().at(1)->get_vector();
        const auto& id = records.at(static_cast<std::size_t>(m) % records.size())->get_map().at("id");
        unread += id->get_int() != m % 7 * 1000 + m % 200;
        kept.push_back(id);
    }
    const std::size_t per_node = (live_bytes - before) / messages;
    kept.clear();
    const std::size_t left = live_bytes - before;

    CHECK(unread == 0);
    INFO("bytes held per kept node: " << per_node);
    CHECK(per_node <= 4096 + sizeof(int_message) + 64);  // the node and at most one chunk
    CHECK(left == 0);                                    // the last node of a chunk frees it
}

TEST_CASE("equal small leaves of a decoded tree share one node") {
    std::string frame = "42[\"ints\",[";
    for (int i = 0; i < 5000; ++i)
        frame += (i ? "," : "") + std::to_string(i % 10);
    frame += "],[true,true,false,false,null,null]]";
    packet p;
    REQUIRE(p.parse(frame) == false);
    const auto& args = p.get_message()->get_vector();
    const auto& ints = args.at(1)->get_vector();
    const auto& leaves = args.at(2)->get_vector();
    REQUIRE(ints.size() == 5000);
    CHECK(ints[4990]->get_int() == 0);
    CHECK(ints[4990] == ints[4980]);  // past the first thousand small ints, one node a value
    CHECK(leaves[0] == leaves[1]);
    CHECK(leaves[2] == leaves[3]);
    CHECK(leaves[4] == leaves[5]);
    CHECK(leaves[0]->get_bool());
    CHECK_FALSE(leaves[2]->get_bool());
    CHECK(leaves[4]->get_flag() == message::flag_null);
}
