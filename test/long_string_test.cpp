// Strings and keys of 4 GiB and more: the reader keeps every byte, and the
// RapidJSON value mapping, whose sizes have 32 bits, refuses them. About
// 9 GiB of memory is needed; with less available the program says so and
// exits with 77, which ctest reports as skipped. `-c "a string"` runs the
// string alone, not the key as well.
#include <catch.hpp>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <kiv/kiv_packet.h>
#include "catch_session.h"

using namespace kiv;

namespace {

constexpr std::size_t length = (std::size_t{1} << 32) + 3;

std::size_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    const std::string field = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);)
        if (line.compare(0, field.size(), field) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(field.size()))) << 10;  // given in KiB
    return 0;
}

// Reads `length` bytes of 'a' between `before` and `after` in one frame.
void read_and_refuse(const char* before, const char* after) {
    std::shared_ptr<message> msg;
    {
        std::string frame;
        frame.reserve(length + 8);
        frame += before;
        frame.append(length, 'a');
        frame += after;
        packet p;
        CHECK_FALSE(p.parse(frame));
        msg = p.get_message();
    }
    REQUIRE(msg);
    REQUIRE(msg->get_vector().size() == 1);
    const message& element = *msg->get_vector()[0];
    const std::size_t read = element.get_flag() == message::flag_string ? element.get_string().size()
                             : element.get_map().empty()                ? 0
                                                                        : element.get_map().begin()->first.size();
    CHECK(read == length);

    rapidjson::Document doc;
    buffer_list buffers;
    CHECK_THROWS_AS(accept_message(*msg, doc, doc, buffers), const std::length_error&);
    CHECK(doc.IsNull());
}

}  // namespace

TEST_CASE("strings and keys past 32-bit lengths are read whole, and refused by the value mapping") {
    SECTION("a string") { read_and_refuse("42[\"", "\"]"); }
    SECTION("a key") { read_and_refuse("42[{\"", "\":1}]"); }
}

int main(int argc, char* argv[]) {
    if (available_memory() < 2 * length + (std::size_t{1} << 30)) {
        std::puts("skipped: needs about 9 GiB of available memory");
        return kiv_test::skipped_status;
    }
    return kiv_test::run_catch(argc, argv);
}
