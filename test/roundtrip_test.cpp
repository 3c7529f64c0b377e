// Seeded, reproducible random packets through the encoder, the decoder and
// a packet manager behind a loopback transport: each is refused by the
// rules or arrives equal, and both encoders agree.
#include <catch.hpp>

#include <random>
#include <vector>

#include "roundtrip.h"

TEST_CASE("random packets are refused by the rules or make the round trip") {
    std::mt19937 random(424242);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 4096);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> input(length(random));
        for (auto& b : input)
            b = static_cast<std::uint8_t>(byte(random));
        const std::string mismatch = kiv_test::roundtrip(input.data(), input.size()).mismatch;
        INFO("round " << round);
        REQUIRE(mismatch == "");
    }
}

namespace {

// An event to "/" without ack id whose message is an array holding a chain
// of `levels` arrays around a binary: the JSON nests levels + 2 deep.
std::vector<std::uint8_t> chain_around_binary(std::size_t levels) {
    // frame, type (event, undetermined), namespace "/", no ack id, no old
    // entries, a message: an array of one element
    std::vector<std::uint8_t> input = {0, 2 | 8, 1, 0, 2, 1, 7, 1};
    for (std::size_t level = 0; level < levels; ++level)
        input.insert(input.end(), {7, 1});
    input.insert(input.end(), {5, 0, 3, 'e', 'n', 'd'});  // a new binary of three bytes
    return input;
}

}  // namespace

TEST_CASE("a tree nested to the limit makes the round trip; one level more is refused") {
    std::vector<std::uint8_t> input = chain_around_binary(kiv::max_json_depth - 2);
    kiv_test::roundtrip_outcome outcome = kiv_test::roundtrip(input.data(), input.size());
    CHECK(outcome.mismatch == "");
    CHECK_FALSE(outcome.refused);

    input = chain_around_binary(kiv::max_json_depth - 1);
    outcome = kiv_test::roundtrip(input.data(), input.size());
    CHECK(outcome.mismatch == "");
    CHECK(outcome.refused);
}
