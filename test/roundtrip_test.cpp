// Seeded, reproducible random message trees through two managers and a
// loopback transport: they arrive equal, and both encoders agree.
#include <catch.hpp>

#include <random>
#include <vector>

#include "roundtrip.h"

TEST_CASE("random trees make the round trip") {
    std::mt19937 random(424242);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 4096);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> input(length(random));
        for (auto& b : input)
            b = static_cast<std::uint8_t>(byte(random));
        const std::string mismatch = kiv_test::roundtrip_mismatch(input.data(), input.size());
        INFO("round " << round);
        REQUIRE(mismatch == "");
    }
}

TEST_CASE("a tree nested to the limit makes the round trip") {
    // kind 7 is an array of (byte % 8) elements: one element per level.
    std::vector<std::uint8_t> input = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t level = 0; level + 2 < kiv::max_json_depth; ++level) {
        input.push_back(7);
        input.push_back(1);
    }
    input.push_back(5);  // a binary at the bottom, whose placeholder is the deepest level
    input.push_back(0);
    input.push_back(3);
    input.insert(input.end(), {'e', 'n', 'd'});
    CHECK(kiv_test::roundtrip_mismatch(input.data(), input.size()) == "");
}
