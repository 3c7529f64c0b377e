// Converting C++ values and structs to trees and back: the standard types,
// structs by their field lists and by their own functions, and the errors
// that say where a peer's message did not fit.
#include <catch.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_convert.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_view.h>

namespace app {

// ts is the one member that may be absent. An empty ts leaves no "ts" in the object, while a
// missing "text" is an error at /text.
struct chat {
    std::string user;
    std::string text;
    std::optional<std::int64_t> ts;
    bool read = false;

    // round_trip compares whole values with this, and so does the comparison of two history
    // vectors in the room test.
    bool operator==(const chat& o) const { return user == o.user && text == o.text && ts == o.ts && read == o.read; }
};
// Members are matched by name, and the order of this list is not the order in the JSON. The
// written keys come out sorted: read, text, ts, user.
KIV_FIELDS(chat, user, text, ts, read)

struct room {
    std::string name;
    std::vector<chat> history;
    // The map's keys become member names as they are. Only the pointer of an error escapes them,
    // so "a/b" shows up there as a~1b.
    std::map<std::string, int> counts;
};
// room has no operator==, so its test compares the three members one by one.
KIV_FIELDS(room, name, history, counts)

// Converted by functions of its own, as an array [x, y]; the error of a
// member read by name carries the name.
struct point {
    int x = 0;
    int y = 0;
};

// Both functions must stay in the namespace of point: the library's templates reach them through
// argument-dependent lookup, as nothing here registers them. The node is a plain two-element
// array, so {1, 2} becomes [1,2].
std::shared_ptr<kiv::message> to_message(const point& p) { return kiv::array({p.x, p.y}); }

void from_message(kiv::message_view v, point& p) {
    // The size is checked before any element is read, so [1,2,3] is refused instead of losing its
    // third number. The pointer passed is empty because this function does not know where v sits;
    // the conversions around it put the path in front, giving /corners/1 for the 3 in [[1,2],3].
    if (!v.is(kiv::message::flag_array) || v.size() != 2)
        throw kiv::conversion_error("", "a point [x, y]", kiv::to_string(v));
    // Reading by index adds the index to an error. The "4" in [3,"4"] fails at /1 here, and at
    // /corners/1/1 once the vector and the struct have added theirs.
    p.x = kiv::from_message<int>(v, 0);
    p.y = kiv::from_message<int>(v, 1);
}

// Read by name, through the member form of from_message.
struct size {
    int width = 0;
    int height = 0;
};

// The kind of v is not tested first; the reads by name report what is missing. {"width":10} passes
// the first line and fails in the second at /height, found "nothing".
void from_message(kiv::message_view v, size& s) {
    s.width = kiv::from_message<int>(v, "width");
    s.height = kiv::from_message<int>(v, "height");
}

// size has a from_message but no to_message, and the tests below only read a shape; they write
// points on their own.
struct shape {
    std::vector<point> corners;
    std::optional<size> bounds;
};
KIV_FIELDS(shape, corners, bounds)

// A type that holds itself.
struct tree_node {
    // A vector may name its element type before that type is complete, which is what lets the
    // struct hold itself. Each generation adds two levels of nesting to the tree, the object and
    // its "children" array.
    std::vector<tree_node> children;
};
KIV_FIELDS(tree_node, children)

// A message kept inside a struct.
struct envelope {
    std::string kind;
    // Writing puts this very node into the tree, and reading makes a copy of it. A missing
    // "payload" reads as a null pointer and not as an error.
    std::shared_ptr<kiv::message> payload;
};
KIV_FIELDS(envelope, kind, payload)

}  // namespace app

namespace {

// to_json hands binaries over through the list, which is dropped here, so this helper suits trees
// without binaries.
std::string json_of(const std::shared_ptr<kiv::message>& tree) {
    kiv::buffer_list buffers;
    return kiv::to_json(tree, buffers);
}

// REQUIRE ends the test case on text that does not parse, so callers use the tree without a check.
// They keep it in a named variable wherever a view or string_view into it is read afterwards.
std::shared_ptr<kiv::message> parsed(const std::string& json) {
    const kiv::json_result result = kiv::parse_json(json);
    REQUIRE(result);
    return result.value;
}

// Writes `value`, checks the JSON text, and reads it back equal.
template <typename T>
void round_trip(const T& value, const std::string& json) {
    // Many values pass through here from a single test case; the text tells which one failed.
    INFO(json);
    const auto tree = kiv::to_message(value);
    CHECK(json_of(tree) == json);
    // The inner parentheses leave Catch a plain bool instead of an operand of type T, so T needs
    // operator== and no way of being printed.
    CHECK((kiv::from_message<T>(tree) == value));
    // The second read starts from parsed text, whose nodes may differ in kind from those
    // to_message made. An integer type, for example, must find an integer node in both.
    const auto from_text = parsed(json);
    CHECK((kiv::from_message<T>(from_text) == value));
}

// The error that reading `json` as T gives, thrown and returned.
template <typename T>
kiv::conversion_error mismatch_of(const std::string& json) {
    // The same tree is read twice, by the function that returns its error and by the one that
    // throws it, and both must give the same place and text. The caller gets the thrown error to
    // check further.
    const auto tree = parsed(json);
    const kiv::conversion_result<T> result = kiv::try_from_message<T>(tree);
    REQUIRE_FALSE(result);
    // Checked with REQUIRE because the handler below dereferences the error.
    REQUIRE(result.error);
    REQUIRE_FALSE(result.value);
    try {
        kiv::from_message<T>(tree);
    } catch (const kiv::conversion_error& e) {
        CHECK(e.pointer() == result.error->pointer());
        CHECK(std::string(e.what()) == result.error->what());
        return e;
    }
    // FAIL leaves the function by throwing. The return after it is there so that the function ends
    // in a value on paths the language cannot rule out.
    FAIL("from_message did not throw");
    return *result.error;
}

void check_error(const kiv::conversion_error& e, const char* pointer, const char* expected, const char* found) {
    CHECK(e.pointer() == pointer);
    CHECK(e.expected() == expected);
    CHECK(e.found() == found);
}

}  // namespace

TEST_CASE("standard types convert both ways") {
    round_trip(true, "true");
    round_trip(std::int8_t{-128}, "-128");
    // The largest unsigned value that can be written, since the tree's integers are signed 64-bit.
    // The maximum of uint64_t is refused in the narrowing test.
    round_trip(std::uint64_t{INT64_MAX}, "9223372036854775807");
    round_trip(std::numeric_limits<std::int64_t>::min(), "-9223372036854775808");
    round_trip(2.5, "2.5");
    round_trip(2.5f, "2.5");
    round_trip(std::string("h\u00e9"), "\"h\u00e9\"");
    round_trip(std::vector<int>{1, 2, 3}, "[1,2,3]");
    round_trip(std::vector<bool>{true, false}, "[true,false]");
    round_trip(std::array<int, 2>{4, 5}, "[4,5]");
    round_trip(std::deque<std::string>{"a", "b"}, R"(["a","b"])");
    // Filled as b, a and written as a, b: the text follows the order of the keys.
    round_trip(std::map<std::string, int>{{"b", 2}, {"a", 1}}, R"({"a":1,"b":2})");
    // One entry only, as an unordered map with more would have no fixed order of its own.
    round_trip(std::unordered_map<std::string, bool>{{"x", true}}, R"({"x":true})");
    round_trip(std::optional<int>(3), "3");
    // Standing alone, an empty optional has to be written as null; only as a struct field can it
    // be left out.
    round_trip(std::optional<int>(), "null");
    round_trip(std::pair<int, std::string>{1, "one"}, R"([1,"one"])");
    round_trip(std::tuple<bool, double, std::string>{false, 0.5, "half"}, R"([false,0.5,"half"])");
    round_trip(std::variant<int, std::string>(7), "7");
    round_trip(std::variant<int, std::string>("seven"), "\"seven\"");
    // A default variant holds its first alternative, the monostate, which stands for null.
    round_trip(std::variant<std::monostate, double, std::vector<int>>(), "null");
    round_trip(std::vector<std::map<std::string, std::vector<int>>>{{{"k", {1}}}, {}}, R"([{"k":[1]},{}])");
    // Inside an array the empty optional keeps its place as null, or the elements after it would
    // move up.
    round_trip(std::vector<std::optional<int>>{1, std::nullopt}, "[1,null]");

    CHECK(json_of(kiv::to_message("text")) == "\"text\"");
    CHECK(json_of(kiv::to_message(std::string_view("view"))) == "\"view\"");
    CHECK(json_of(kiv::to_message(nullptr)) == "null");
    const auto five = parsed("5");
    CHECK(kiv::from_message<double>(five) == 5.0);  // an integer is a number
    // A variant with a double and no integer alternative reads integers.
    CHECK(std::get<double>(kiv::from_message<std::variant<double, std::string>>(five)) == 5.0);
    // The order of the alternatives does not decide: double comes first and could read 5, yet the
    // int is chosen because the node is an integer.
    CHECK(std::get<int>(kiv::from_message<std::variant<double, int>>(five)) == 5);

    const auto tree = parsed(R"(["abc"])");
    // Equal data() pointers show that no characters were copied, so such a string_view is valid
    // only as long as the tree.
    CHECK(kiv::from_message<std::string_view>(kiv::message_view(tree)[0]).data() ==
          tree->get_vector()[0]->get_string().data());  // into the tree
}

TEST_CASE("binaries share their buffer both ways") {
    // The byte 0x89 cannot start a UTF-8 character, so this content is no valid text and has to
    // travel as a binary.
    const auto bytes = std::make_shared<const std::string>("\x89PNG");
    const auto tree = kiv::to_message(std::vector<std::shared_ptr<const std::string>>{bytes});
    // Comparing shared_ptr values compares addresses, so this line and the next prove sharing and
    // not just equal bytes.
    CHECK(tree->get_vector()[0]->get_binary() == bytes);
    CHECK(kiv::from_message<std::vector<std::shared_ptr<const std::string>>>(tree)[0] == bytes);
    // A string is not taken for a binary, although both hold a std::string.
    check_error(mismatch_of<std::shared_ptr<const std::string>>("\"bytes\""), "", "a binary", "a string");
}

TEST_CASE("nothing is silently narrowed or widened") {
    struct mismatch {
        kiv::conversion_error error;
        const char* expected;
        const char* found;
    };
    // 5.0 is refused for an int although it has no fraction: the kind of the node decides.
    // 9223372036854775808 is one above the signed 64-bit range, so it arrives as a double and even
    // uint64_t, which could hold it, refuses it. -9223372036854775809 is rounded on the way, so
    // the error shows it ending in 8.0.
    const std::vector<mismatch> table = {
        {mismatch_of<std::int8_t>("300"), "an integer from -128 to 127", "the integer 300"},
        {mismatch_of<unsigned>("-1"), "an integer from 0 to 4294967295", "the integer -1"},
        {mismatch_of<std::uint8_t>("256"), "an integer from 0 to 255", "the integer 256"},
        {mismatch_of<int>("5.0"), "an integer from -2147483648 to 2147483647",
         "the double 5.0, which does not convert to an integer"},
        {mismatch_of<std::uint64_t>("9223372036854775808"), "an integer from 0 to 18446744073709551615",
         "the double 9223372036854775808.0, which does not convert to an integer"},
        {mismatch_of<std::int64_t>("1e19"), "an integer from -9223372036854775808 to 9223372036854775807",
         "the double 1e+19, which does not convert to an integer"},
        {mismatch_of<std::uint64_t>("-9223372036854775809"), "an integer from 0 to 18446744073709551615",
         "the double -9223372036854775808.0, which does not convert to an integer"},
        {mismatch_of<std::uint64_t>("-1"), "an integer from 0 to 18446744073709551615", "the integer -1"},
        {mismatch_of<unsigned>("0.5"), "an integer from 0 to 4294967295",
         "the double 0.5, which does not convert to an integer"},
        {mismatch_of<int>("true"), "an integer from -2147483648 to 2147483647", "true"},
        {mismatch_of<float>("1e300"), "a number within a float's range", "the number 1e+300"},
        {mismatch_of<bool>("1"), "a boolean", "the integer 1"},
        {mismatch_of<std::string>("null"), "a string", "null"},
        {mismatch_of<std::vector<int>>("{}"), "an array", "an object"},
        {mismatch_of<std::array<int, 3>>("[1,2]"), "an array of 3 elements", "an array of 2 elements"},
        {mismatch_of<std::pair<int, int>>("[1]"), "an array of 2 elements", "an array of 1 element"},
        {mismatch_of<std::map<std::string, int>>("[]"), "an object", "an array of 0 elements"},
        {mismatch_of<std::variant<int, std::string>>("[]"), "an integer or a string", "an array of 0 elements"},
        {mismatch_of<std::nullptr_t>("0"), "null", "the integer 0"},
    };
    // The expected pointer is empty in every row, as the value at the root is itself the one that
    // does not fit.
    for (const auto& m : table) {
        INFO(m.error.what());
        check_error(m.error, "", m.expected, m.found);
    }

    // The 1 fits and 2^64 - 1 does not, so the error points to the second element, "/1".
    const auto too_big = kiv::try_to_message(std::vector<std::uint64_t>{1, std::numeric_limits<std::uint64_t>::max()});
    REQUIRE(too_big.error);
    check_error(*too_big.error, "/1", "an integer from -9223372036854775808 to 9223372036854775807",
                "18446744073709551615");
    CHECK_THROWS_AS(kiv::to_message(std::numeric_limits<std::uint64_t>::max()), const kiv::conversion_error&);
    const char* none = nullptr;
    CHECK_THROWS_AS(kiv::to_message(std::pair<int, const char*>(1, none)), const kiv::conversion_error&);
    // A null binary pointer raises invalid_argument, while the null const char* above raises
    // conversion_error. A caller that catches only the latter misses this one.
    CHECK_THROWS_AS(kiv::to_message(std::shared_ptr<const std::string>()), const std::invalid_argument&);
}

TEST_CASE("a struct with a field list reads from and writes to an object") {
    // The timestamp does not fit in 32 bits, so a narrower ts would fail here.
    const app::chat c{"ann", "hi", 1703203200123, true};
    round_trip(c, R"({"read":true,"text":"hi","ts":1703203200123,"user":"ann"})");

    // An empty optional is left out, and read back from a missing or null member.
    round_trip(app::chat{"bob", "yo", std::nullopt, false}, R"({"read":false,"text":"yo","user":"bob"})");
    const auto with_null = parsed(R"({"read":false,"text":"yo","ts":null,"user":"bob"})");
    CHECK(kiv::from_message<app::chat>(with_null).ts == std::nullopt);
    // Members the struct does not list are ignored, in any order.
    const auto with_more = parsed(R"({"zz":1,"user":"ann","a":[],"text":"hi","ts":1703203200123,"read":true,"m":{}})");
    CHECK(kiv::from_message<app::chat>(with_more) == c);

    // The keys "a/b" and "~" hold the two characters JSON Pointer escapes; in the tree they must
    // stay as they are.
    const app::room r{"general", {c, {"bob", "yo", std::nullopt, false}}, {{"a/b", 1}, {"~", 2}}};
    const auto tree = kiv::to_message(r);
    const app::room back = kiv::from_message<app::room>(tree);
    CHECK(back.name == "general");
    CHECK(back.history == r.history);
    CHECK(back.counts == r.counts);
}

TEST_CASE("a mismatch names the JSON Pointer of its place") {
    // A missing member is reported at the place where it should have been, with "nothing" as what
    // was found.
    check_error(mismatch_of<app::chat>(R"({"user":"ann","read":true})"), "/text", "a string", "nothing");
    check_error(mismatch_of<app::chat>(R"({"user":"ann","text":"hi","ts":"noon","read":true})"), "/ts",
                "an integer from -9223372036854775808 to 9223372036854775807", "a string");
    check_error(mismatch_of<app::chat>(R"(["ann"])"), "", "an object", "an array of 1 element");
    // The first chat is good and the second has a number as its text, so the pointer carries the
    // index 1 of the array between the two names.
    check_error(mismatch_of<app::room>(
                    R"({"name":"g","history":[{"user":"a","text":"x","read":true},{"user":"b","text":7,"read":true}],)"
                    R"("counts":{}})"),
                "/history/1/text", "a string", "the integer 7");
    // JSON Pointer writes "~" as ~0 and "/" as ~1. The key "~x" becomes ~0x here, and "a/b"
    // becomes a~1b in the next check.
    check_error(mismatch_of<app::room>(R"({"name":"g","history":[],"counts":{"a/b":1,"~x":"2"}})"), "/counts/~0x",
                "an integer from -2147483648 to 2147483647", "a string");
    check_error(mismatch_of<app::room>(R"({"name":"g","history":[],"counts":{"a/b":"1"}})"), "/counts/a~1b",
                "an integer from -2147483648 to 2147483647", "a string");
    // A tuple's slots are named by index like array elements: slot 1 is the vector, and its
    // element 1 is the 0.
    check_error(mismatch_of<std::tuple<int, std::vector<bool>>>("[1,[true,0]]"), "/1/1", "a boolean", "the integer 0");

    const kiv::conversion_error e = mismatch_of<app::chat>(R"({"user":"ann","read":true})");
    CHECK(std::string(e.what()) == "kiv conversion: at /text: expected a string, found nothing");
    // An empty pointer would leave a gap in the sentence, so the text says "at the root" instead.
    CHECK(std::string(mismatch_of<int>("\"x\"").what()).find("at the root") != std::string::npos);
}

TEST_CASE("types with their own functions convert inside everything else") {
    const app::shape s{{{1, 2}, {3, 4}}, app::size{}};
    const auto tree = parsed(R"({"corners":[[1,2],[3,4]],"bounds":{"width":10,"height":20}})");
    const app::shape back = kiv::from_message<app::shape>(tree);
    REQUIRE(back.corners.size() == 2);
    CHECK(back.corners[1].x == 3);
    CHECK(back.corners[1].y == 4);
    REQUIRE(back.bounds);
    CHECK(back.bounds->height == 20);
    CHECK(json_of(kiv::to_message(std::vector<app::point>{{1, 2}})) == "[[1,2]]");

    // Their errors take the place they were found from the walk around them.
    check_error(mismatch_of<app::shape>(R"({"corners":[[1,2],[3,"4"]]})"), "/corners/1/1",
                "an integer from -2147483648 to 2147483647", "a string");
    // from_message for point threw this with an empty pointer; the path was added on the way out.
    // The found text is "3" and not "the integer 3" because that function prints the node itself.
    check_error(mismatch_of<app::shape>(R"({"corners":[[1,2],3]})"), "/corners/1", "a point [x, y]", "3");
    check_error(mismatch_of<app::shape>(R"({"corners":[],"bounds":{"width":10}})"), "/bounds/height",
                "an integer from -2147483648 to 2147483647", "nothing");
}

TEST_CASE("the builders take whatever to_message takes") {
    const app::chat c{"ann", "hi", std::nullopt, false};
    // The two empty optionals differ: c.ts is a struct field and leaves no member, while the bare
    // one is an array element and becomes null.
    const auto built = kiv::array({"message", c, std::vector<int>{1, 2}, std::optional<int>(), app::point{5, 6}});
    CHECK(json_of(built) == R"(["message",{"read":false,"text":"hi","user":"ann"},[1,2],null,[5,6]])");
    const auto members = kiv::object({{"who", std::map<std::string, std::string>{{"nick", "ann"}}}});
    CHECK(json_of(members) == R"({"who":{"nick":"ann"}})");

    // And an event reads back in one call.
    const auto event = kiv::array({"message", c});
    // The tuple reads by position and wants an array of exactly its own length, so an event with
    // one more argument would not fit this type.
    const auto args = kiv::from_message<std::tuple<std::string, app::chat>>(event);
    CHECK(std::get<0>(args) == "message");
    CHECK(std::get<1>(args) == c);
}

TEST_CASE("messages inside values are shared when written and copied when read") {
    const auto payload = kiv::array({1, kiv::object({{"k", "v"}})});
    const app::envelope e{"note", payload};
    const auto tree = kiv::to_message(e);
    // The pointers are equal, so a later change to the payload node would show in the tree as
    // well.
    CHECK(tree->get_map().at("payload") == payload);  // the node itself

    const app::envelope back = kiv::from_message<app::envelope>(tree);
    CHECK(back.payload != payload);  // a copy, which outlives the tree it came from
    CHECK(kiv::equal(back.payload, payload));
    const auto without_payload = parsed(R"({"kind":"none"})");
    CHECK(kiv::from_message<app::envelope>(without_payload).payload == nullptr);

    // Reading as a view copies nothing, unlike reading into a shared_ptr. The view refers to the
    // payload's own node and needs the tree kept alive.
    const kiv::message_view inside = kiv::from_message<kiv::message_view>(kiv::message_view(tree)["payload"]);
    CHECK(inside.node() == payload.get());
}

TEST_CASE("a type that holds itself converts up to the depth a packet carries") {
    // Read: a tree of "children" nested past the limit stops with an error.
    auto root = kiv::object();
    // A raw pointer is enough to walk down: each child is stored in its parent's array before `at`
    // moves on to it, so root owns the whole chain.
    kiv::message* at = root.get();
    for (std::size_t depth = 0; depth < 1000; ++depth) {
        auto child = kiv::object();
        at->get_map()["children"] = kiv::array({child});
        at = child.get();
    }
    const auto read = kiv::try_from_message<app::tree_node>(root);
    REQUIRE(read.error);
    CHECK(read.error->found() == "a deeper nesting");
    // rfind with position 0 tests only whether the pointer starts this way; the exact level at
    // which reading stops is left open.
    CHECK(read.error->pointer().rfind("/children/0/children/0", 0) == 0);

    // Within the limit it reads and writes.
    app::tree_node shallow;
    app::tree_node* level = &shallow;
    for (std::size_t depth = 0; depth < 100; ++depth) {
        // Each vector gets one element and is not touched again, so no reallocation can leave
        // `level` pointing to a moved node.
        level->children.emplace_back();
        level = &level->children.back();
    }
    const auto written = kiv::to_message(shallow);
    CHECK(kiv::from_message<app::tree_node>(written).children.size() == 1);

    // Write: one level deeper than the limit is refused.
    app::tree_node deep;
    level = &deep;
    // The loop adds max_json_depth children below `deep` itself, which makes max_json_depth + 1
    // objects nested in one another.
    for (std::size_t depth = 0; depth < kiv::max_json_depth; ++depth) {
        level->children.emplace_back();
        level = &level->children.back();
    }
    const auto refused = kiv::try_to_message(deep);
    REQUIRE(refused.error);
    CHECK(refused.error->found() == "a deeper nesting");
}
