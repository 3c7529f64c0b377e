// Inputs that announce much but send little cost little: the memory the
// decoder takes stays proportional to the bytes it was given, and nothing is
// reserved in advance from a number in a frame.
#include <catch.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "kiv_packet.h"
#include "test_support.h"

// Every allocation of this executable is counted, so that a test can see the
// peak of the bytes held at once while it decodes.
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

struct alignas(std::max_align_t) allocation_header {
    std::size_t size;
};

void* counted_allocation(std::size_t size) {
    auto* header = static_cast<allocation_header*>(std::malloc(sizeof(allocation_header) + size));
    if (!header)
        throw std::bad_alloc();
    header->size = size;
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes;
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return header + 1;
}

void counted_release(void* p) noexcept {
    if (!p)
        return;
    auto* header = static_cast<allocation_header*>(p) - 1;
    live_bytes -= header->size;
    std::free(header);
}

// The most bytes held at once while `work` ran, beyond those held before.
template <typename Work>
std::size_t peak_while(Work work) {
    const std::size_t before = live_bytes;
    peak_bytes = before;
    work();
    return peak_bytes - before;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

using namespace kiv;

namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;
constexpr std::size_t small = std::size_t{64} << 10;  // a bound for work that should cost next to nothing

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    while (times--)
        out += s;
    return out;
}

}  // namespace

TEST_CASE("an announced count of 4294967295 attachments reserves nothing") {
    packet p;
    std::size_t peak = peak_while([&] {
        REQUIRE(p.parse("454294967295-[{\"_placeholder\":true,\"num\":0}]"));
        for (int i = 0; i < 100; ++i)
            REQUIRE(p.parse_buffer("\x04small"));
    });
    CHECK(peak < small);

    packet_manager manager;
    peak = peak_while([&] {
        manager.put_payload("464294967295-[]");
        for (int i = 0; i < 100; ++i)
            manager.put_payload("\x04small");
    });
    CHECK(peak < small);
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
