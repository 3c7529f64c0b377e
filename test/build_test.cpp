// Making trees from C++ values, and deep copies of trees.
#include <catch.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>

using kiv::message;

// Values that would silently become something else are refused when compiling.
static_assert(!std::is_constructible_v<kiv::value, char>, "'a' is not the integer 97");
// is_constructible looks at declarations alone, so each refusal has to come from overload
// resolution, by a deleted or constrained constructor. A static_assert inside a constructor's body
// would still count as constructible here.
static_assert(!std::is_constructible_v<kiv::value, char32_t>, "nor is U'a'");
// A pointer converts to bool implicitly, so a constructor with a plain bool parameter would take
// int* and store true for a non-null address.
static_assert(!std::is_constructible_v<kiv::value, int*>, "a pointer is not a bool");
static_assert(!std::is_constructible_v<kiv::value, std::initializer_list<int>>, "a braced list is not an array");

TEST_CASE("each C++ value makes a node of its kind and value") {
    const auto buffer = std::make_shared<const std::string>(std::string("a\0b", 3));
    // One row: the node made and what the getters must answer, those of other kinds included. An
    // integer also answers get_double, but a double is not cut to an integer: -2.25 gives get_int
    // 0, not -2.
    struct made {
        const char* name;
        std::shared_ptr<message> node;
        message::flag flag;
        std::int64_t integer;
        double number;
        std::string text;
    };
    // The strings with a NUL are built with their length, since a const char* ends at the first
    // NUL and would leave only "a". INT64_MAX has no exact double: 9223372036854775807.0 rounds to
    // 9223372036854775808.0, as the conversion of the integer does.
    const std::vector<made> cases = {
        {"nullptr", kiv::make(nullptr), message::flag_null, 0, 0, ""},
        {"true", kiv::make(true), message::flag_bool, 0, 0, ""},
        {"int8 min", kiv::make(std::int8_t{-128}), message::flag_int, -128, -128, ""},
        {"uint8 max", kiv::make(std::uint8_t{255}), message::flag_int, 255, 255, ""},
        {"short", kiv::make(short{-7}), message::flag_int, -7, -7, ""},
        {"unsigned", kiv::make(4294967295U), message::flag_int, 4294967295, 4294967295.0, ""},
        {"int64 min", kiv::make(std::numeric_limits<std::int64_t>::min()), message::flag_int,
         std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, ""},
        {"uint64 at INT64_MAX", kiv::make(std::uint64_t{9223372036854775807U}), message::flag_int, 9223372036854775807,
         9223372036854775807.0, ""},
        {"float", kiv::make(0.5F), message::flag_double, 0, 0.5, ""},
        {"double", kiv::make(-2.25), message::flag_double, 0, -2.25, ""},
        {"const char*", kiv::make("text"), message::flag_string, 0, 0, "text"},
        {"std::string", kiv::make(std::string("a\0b", 3)), message::flag_string, 0, 0, std::string("a\0b", 3)},
        {"std::string_view", kiv::make(std::string_view("a\0b", 3)), message::flag_string, 0, 0,
         std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        REQUIRE(c.node);
        CHECK(c.node->get_flag() == c.flag);
        CHECK(c.node->get_int() == c.integer);
        CHECK(c.node->get_double() == c.number);
        CHECK(c.node->get_string() == c.text);
    }
    // The table has no column for a bool's value, so both values are checked here.
    CHECK(kiv::make(true)->get_bool());
    CHECK_FALSE(kiv::make(false)->get_bool());
}

TEST_CASE("builders share buffers and nodes and move strings in") {
    SECTION("a binary shares the buffer") {
        const auto buffer = std::make_shared<const std::string>("bytes");
        const auto node = kiv::make(buffer);
        CHECK(node->get_flag() == message::flag_binary);
        CHECK(node->get_binary() == buffer);
        // One owner is the local pointer and the other the node; a copy of the bytes would leave
        // the count at 1.
        CHECK(buffer.use_count() == 2);
    }
    SECTION("a node is taken as it is") {
        const auto inner = kiv::array();
        const auto outer = kiv::array({inner, inner});
        CHECK(outer->get_vector()[0] == inner);
        // The same node may stand at two places of one tree, so a change made through one of them
        // shows at the other.
        CHECK(outer->get_vector()[1] == inner);
    }
    SECTION("an rvalue string is moved, not copied") {
        // Long enough to lie past the in-place buffer of the common std::string implementations,
        // so a move hands over the heap block and the address survives. A short string's bytes
        // would be copied even by a move.
        std::string text(1000, 'x');
        const char* bytes = text.data();
        const auto node = kiv::make(std::move(text));
        CHECK(node->get_string().data() == bytes);
        CHECK(node->get_string().size() == 1000);
    }
}

TEST_CASE("arrays and objects nest in one expression") {
    const auto buffer = std::make_shared<const std::string>("PNG");
    const auto args =
        kiv::array({"upload", kiv::object({{"name", "a.png"}, {"data", buffer}, {"tags", kiv::array({1, 2.5})}}),
                    kiv::object(), kiv::array(), nullptr});
    REQUIRE(args->get_flag() == message::flag_array);
    const auto& elements = args->get_vector();
    REQUIRE(elements.size() == 5);
    CHECK(elements[0]->get_string() == "upload");
    const auto& file = elements[1]->get_map();
    REQUIRE(file.size() == 3);
    CHECK(file.at("name")->get_string() == "a.png");
    CHECK(file.at("data")->get_binary() == buffer);
    REQUIRE(file.at("tags")->get_vector().size() == 2);
    CHECK(file.at("tags")->get_vector()[0]->get_flag() == message::flag_int);
    CHECK(file.at("tags")->get_vector()[1]->get_flag() == message::flag_double);
    CHECK(elements[2]->get_flag() == message::flag_object);
    CHECK(elements[2]->get_map().empty());
    CHECK(elements[3]->get_flag() == message::flag_array);
    CHECK(elements[3]->get_vector().empty());
    // A nullptr in a braced list becomes a node of kind null, which can be dereferenced, not an
    // empty pointer.
    CHECK(elements[4]->get_flag() == message::flag_null);
}

TEST_CASE("an array takes over a vector of nodes") {
    std::vector<std::shared_ptr<message>> nodes = {kiv::make(1), nullptr};
    const message* first = nodes[0].get();
    const auto node = kiv::array(std::move(nodes));
    REQUIRE(node->get_vector().size() == 2);
    CHECK(node->get_vector()[0].get() == first);
    // An empty pointer in a vector handed over stays empty, unlike the nullptr of a braced list,
    // so code that walks get_vector has to expect it.
    CHECK(node->get_vector()[1] == nullptr);
}

TEST_CASE("an object member given twice keeps the later value") {
    const auto node = kiv::object({{"a", 1}, {"a", 2}});
    REQUIRE(node->get_map().size() == 1);
    // A standard map's insert would keep the 1, so the builder has to overwrite.
    CHECK(node->get_map().at("a")->get_int() == 2);
}

TEST_CASE("builders refuse what they cannot make faithfully") {
    // One past INT64_MAX, the first value a signed 64-bit integer cannot hold; a wrapping cast
    // would give -9223372036854775808.
    CHECK_THROWS_AS(kiv::make(std::uint64_t{9223372036854775808U}), const std::out_of_range&);
    CHECK_THROWS_AS(kiv::make(std::numeric_limits<std::uint64_t>::max()), const std::out_of_range&);
    // The cast selects the string case; a bare nullptr would make a null node instead.
    CHECK_THROWS_AS(kiv::make(static_cast<const char*>(nullptr)), const std::invalid_argument&);
    CHECK_THROWS_AS(kiv::make(std::shared_ptr<const std::string>()), const std::invalid_argument&);
}

namespace {

// Whether any node of `copy` is also a node of `original`.
bool shares_a_node(const message* original, const message* copy) {
    // Two empty pointers share no node, and the code below dereferences both.
    if (!original || !copy)
        return false;
    if (original == copy)
        return true;
    // Elements are paired by index and members by key. Both walks run whatever the node's kind, so
    // they count on get_vector and get_map giving an empty container for a node of another kind.
    const auto& x = original->get_vector();
    const auto& y = copy->get_vector();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (shares_a_node(x[i].get(), y[i].get()))
            return true;
    for (const auto& member : copy->get_map()) {
        const auto& from = original->get_map();
        const auto found = from.find(member.first);
        if (found != from.end() && shares_a_node(found->second.get(), member.second.get()))
            return true;
    }
    return false;
}

}  // namespace

TEST_CASE("a deep copy has new nodes and shares only the binaries") {
    const auto buffer = std::make_shared<const std::string>(std::string(4096, 'b'));
    auto original = kiv::array(
        {nullptr, true, -3, 1.5, "text", buffer, kiv::object({{"inner", kiv::array({buffer, 7})}, {"gap", nullptr}})});
    original->get_vector()[0] = nullptr;  // an empty pointer in a container
    original->get_vector()[6]->get_map()["gap"] = nullptr;

    const auto copy = kiv::deep_copy(original);
    // Equality shows that the two shapes match, on which the walk by index and key in
    // shares_a_node depends.
    CHECK(kiv::equal(original, copy));
    CHECK_FALSE(shares_a_node(original.get(), copy.get()));
    CHECK(copy->get_vector()[0] == nullptr);
    CHECK(copy->get_vector()[5]->get_binary() == buffer);

    SECTION("a copied part outlives the tree it came from") {
        const auto part = kiv::deep_copy(original->get_vector()[6]);
        // Here the buffer has six owners: the local pointer, two nodes in original, two in copy
        // and one in part. Resetting original leaves four.
        const long holders = buffer.use_count();
        original.reset();
        CHECK(part->get_map().at("inner")->get_vector()[0]->get_binary() == buffer);
        CHECK(buffer.use_count() == holders - 2);  // the original's two binaries are gone
    }
    SECTION("an empty pointer copies as an empty pointer") { CHECK(kiv::deep_copy(nullptr) == nullptr); }
}
