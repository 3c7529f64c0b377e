// A message's JSON text without a packet, and messages from JSON text with
// the reason and place of an error.
#include <catch.hpp>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>

using kiv::json_error;

namespace {

// Tests the JSON functions against the packet encoder and against fixed texts. to_json() is
// compared with what accept() puts behind the header, parse_json() with the printed tree or with
// an error and its byte offset, and a last round trip joins the two through one buffer list.
// Buffers are shared pointers and compare by address, so equal lists mean the same buffers and not
// merely equal bytes.
std::shared_ptr<const std::string> bytes(std::string b) { return std::make_shared<const std::string>(std::move(b)); }

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST_CASE("to_json writes what accept writes after the header") {
    const auto buffer = bytes("PNG");
    auto with_gap = kiv::array({1, 2});
    // An empty pointer among the children is written as null, so this tree gives [1,null].
    with_gap->get_vector()[1] = nullptr;
    // The first tree holds the same buffer twice, and each place gets its own number and list
    // entry. The second gives its string a length of 7 because a NUL byte lies inside it, and
    // forms the lowest 64-bit integer by subtraction, since 9223372036854775808 does not fit a
    // signed 64-bit type.
    const std::vector<std::shared_ptr<kiv::message>> trees = {
        kiv::array({"upload", kiv::object({{"z", buffer}, {"a", kiv::array({buffer})}})}),
        kiv::array({std::string("a\0\"\\\x01\xFF/", 7), -9223372036854775807 - 1, 2.0, 1e30, -0.0}),
        kiv::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}),
        kiv::object({{std::string("k\n", 2), kiv::object()}}),
        with_gap,
        kiv::make("text"),
    };
    for (const auto& tree : trees) {
        kiv::packet out("/", tree, -1, false);
        std::string frame;
        kiv::buffer_list sent;
        out.accept(frame, sent);
        kiv::buffer_list written;
        const std::string json = kiv::to_json(tree, written);
        INFO(frame);
        // Compares the frame's tail, so the test need not know how long the header is: "42"
        // without binaries, "452-" for the first tree.
        CHECK(frame.substr(frame.size() - json.size()) == json);
        CHECK(written == sent);
    }
}

TEST_CASE("to_json numbers placeholders from the list's size and writes nothing for no message") {
    const auto old = bytes("old");
    const auto buffer = bytes("new");
    // One entry is there already, so the new binary gets number 1, the place it takes in the list.
    kiv::buffer_list buffers = {old};
    CHECK(kiv::to_json(kiv::array({buffer}), buffers) == R"([{"_placeholder":true,"num":1}])");
    CHECK((buffers == kiv::buffer_list{old, buffer}));
    CHECK(kiv::to_json(nullptr, buffers).empty());
    CHECK(buffers.size() == 2);
}

TEST_CASE("parse_json reads what the decoder reads") {
    struct read_case {
        std::string text;
        std::string tree;
    };
    const std::vector<read_case> cases = {
        {R"({"b":[1,2.5,"x\u0000y",true,null],"a":{}})", R"({"a":{},"b":[1,2.5,"x\u0000y",true,null]})"},
        {" \t\r\n[1] \t\r\n", "[1]"},
        {"-0", "0"},
        {"5.0", "5.0"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808.0"},  // above the signed range: the nearest double
        {"18446744073709551616", "18446744073709551616.0"},
        {"1e-400", "0.0"},
        {"\"\xFF\"", R"("\xff")"},  // bytes kept as they are
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"([{"_placeholder":true,"num":5}])", "[<none>]"},
        {nested(kiv::max_json_depth), nested(kiv::max_json_depth)},
    };
    for (const auto& c : cases) {
        INFO(c.text);
        const kiv::json_result result = kiv::parse_json(c.text);
        CHECK(result);
        CHECK(result.error == json_error::none);
        CHECK(kiv::to_string(result.value) == c.tree);
    }
}

TEST_CASE("parse_json tells why and where text does not parse") {
    struct error_case {
        std::string text;
        json_error error;
        std::size_t offset;
    };
    // Offsets count bytes from 0, and a number that is too big is reported at its first character.
    // For the depth, take a limit of 3: in "[[[[" the bracket at 3 is one too many, while behind
    // {"a": the object has used one level, so the failing bracket is at 5 + 3 - 1 = 7.
    const std::vector<error_case> cases = {
        {"", json_error::syntax, 0},
        {"  ", json_error::syntax, 2},
        {"[1,]", json_error::syntax, 3},
        {R"({"a" 1})", json_error::syntax, 5},
        {"[1", json_error::syntax, 2},
        {"nul", json_error::syntax, 3},
        {"\"\\x\"", json_error::syntax, 3},  // behind the escape
        {"01", json_error::trailing_text, 1},
        {"[1] x", json_error::trailing_text, 4},
        {std::string("[1]\0", 4), json_error::trailing_text, 3},  // a NUL byte is no end of the text
        {std::string("[\"a\0b\"]", 7), json_error::syntax, 3},
        {std::string("\0[1]", 4), json_error::syntax, 0},
        {"[1e400]", json_error::number_too_big, 1},
        {"[-" + std::string(400, '9') + "]", json_error::number_too_big, 1},
        {nested(kiv::max_json_depth + 1), json_error::too_deep, kiv::max_json_depth},
        {"{\"a\":" + std::string(100000, '['), json_error::too_deep, 5 + kiv::max_json_depth - 1},
    };
    for (const auto& c : cases) {
        INFO(c.text.substr(0, 40));
        const kiv::json_result result = kiv::parse_json(c.text);
        CHECK_FALSE(result);
        CHECK(result.error == c.error);
        CHECK(result.offset == c.offset);
        CHECK(result.value == nullptr);
    }
    CHECK(std::string(kiv::describe(json_error::none)) == "no error");
    CHECK(std::string(kiv::describe(json_error::syntax)) == "syntax error");
    CHECK(std::string(kiv::describe(json_error::too_deep)) == "nested too deep");
    CHECK(std::string(kiv::describe(json_error::number_too_big)) == "number too big");
    CHECK(std::string(kiv::describe(json_error::trailing_text)) == "text after the value");
}

TEST_CASE("parse_json resolves placeholders against the buffers, sharing them") {
    const kiv::buffer_list buffers = {bytes("A"), bytes("B")};
    // The numbers run against the order in the text, and the second object has its keys swapped:
    // neither may matter when a buffer is looked up.
    const auto result = kiv::parse_json(R"([{"_placeholder":true,"num":1},{"num":0,"_placeholder":true}])", buffers);
    REQUIRE(result);
    CHECK(result.value->get_vector()[0]->get_binary() == buffers[1]);
    CHECK(result.value->get_vector()[1]->get_binary() == buffers[0]);

    kiv::buffer_list written;
    const auto tree = kiv::array({"x", buffers[0], kiv::object({{"k", buffers[1]}})});
    const auto back = kiv::parse_json(kiv::to_json(tree, written), written);
    CHECK(kiv::equal(back.value, tree));
}
