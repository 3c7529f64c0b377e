// Comparing trees by value, and finding where they first differ.
#include <catch.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>

using kiv::message;

namespace {

// Pairs of trees go through first_difference in both argument orders and through equal, and the
// answers must agree. The result is a JSON Pointer to the first mismatch, an empty string when the
// roots themselves differ, and nullopt when nothing does. A table covers built trees; a second
// case writes empty pointers into arrays after they are built.
std::shared_ptr<const std::string> bytes(const char* text) { return std::make_shared<const std::string>(text); }

}  // namespace

TEST_CASE("trees compare by value") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct pair_of_trees {
        const char* name;
        std::shared_ptr<message> a;
        std::shared_ptr<message> b;
        std::optional<std::string> difference;
    };
    // Object keys are compared in sorted order, so {a, b} against {b, c} first differs at /a,
    // whichever side lacks the key. The two "ab" binaries live in separate buffers, so only their
    // content can make them equal.
    const std::vector<pair_of_trees> cases = {
        {"equal nested trees", kiv::array({1, kiv::object({{"k", "v"}})}), kiv::array({1, kiv::object({{"k", "v"}})}),
         std::nullopt},
        {"two empty pointers", nullptr, nullptr, std::nullopt},
        {"empty pointer and null", nullptr, kiv::make(nullptr), ""},
        {"int and double of one value", kiv::make(1), kiv::make(1.0), ""},
        {"NaN and NaN", kiv::make(nan), kiv::make(-nan), std::nullopt},
        {"0.0 and -0.0", kiv::make(0.0), kiv::make(-0.0), std::nullopt},
        {"NaN and a number", kiv::make(nan), kiv::make(1.0), ""},
        {"binaries by bytes", kiv::make(bytes("ab")), kiv::make(bytes("ab")), std::nullopt},
        {"binaries of other bytes", kiv::make(bytes("ab")), kiv::make(bytes("ac")), ""},
        {"strings with zero bytes", kiv::make(std::string("a\0b", 3)), kiv::make(std::string("a\0c", 3)), ""},
        {"bool", kiv::make(true), kiv::make(false), ""},
        {"arrays in order", kiv::array({1, 2}), kiv::array({2, 1}), "/0"},
        {"longer array", kiv::array({1}), kiv::array({1, 2}), "/1"},
        {"deep element", kiv::array({0, kiv::array({1, kiv::object({{"x", 1}})})}),
         kiv::array({0, kiv::array({1, kiv::object({{"x", 2}})})}), "/1/1/x"},
        {"key only on the left", kiv::object({{"a", 1}, {"b", 2}}), kiv::object({{"b", 2}, {"c", 3}}), "/a"},
        {"key only on the right", kiv::object({{"b", 2}}), kiv::object({{"a", 1}, {"b", 2}}), "/a"},
        {"key past the end", kiv::object({{"a", 1}}), kiv::object({{"a", 1}, {"b", 2}}), "/b"},
        {"keys with ~ and /", kiv::object({{"a/b~", 1}}), kiv::object({{"a/b~", 2}}), "/a~1b~0"},
        {"empty key", kiv::object({{"", 1}}), kiv::object({{"", 2}}), "/"},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        CHECK(kiv::first_difference(c.a, c.b) == c.difference);
        // Swapping the arguments must not move the place, even where one side has an element or
        // key the other lacks.
        CHECK(kiv::first_difference(c.b, c.a) == c.difference);
        // This asks whether a path is present, not whether it has text: "" still counts as a
        // difference.
        CHECK(kiv::equal(c.a, c.b) == !c.difference);
    }
}

TEST_CASE("an empty pointer inside a container equals only an empty pointer") {
    auto a = kiv::array({1});
    auto b = kiv::array({1});
    // With one slot emptied, [empty] against [1] differs at /0; emptying the other slot as well
    // makes the trees equal again.
    a->get_vector()[0] = nullptr;
    CHECK(kiv::first_difference(a, b) == std::optional<std::string>("/0"));
    b->get_vector()[0] = nullptr;
    CHECK(kiv::equal(a, b));
}
