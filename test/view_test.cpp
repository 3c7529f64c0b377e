// Reading received messages through message_view, and the packet's own
// questions: what arrives from a peer can be read without crashing whatever
// its shape.
#include <catch.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_view.h>

using namespace kiv;

namespace {

// Decodes a text frame and its attachment frames as a receiver does.
packet received(const std::string& frame, const std::vector<std::string>& attachments = {}) {
    packet p;
    // Attachments are fed in only while `parse` answers true, that is, when the text frame
    // announced binary parts. For a frame such as `42["chat",1]` they are ignored, so a caller may
    // pass an attachment with every frame of a table.
    if (p.parse(frame))
        for (const auto& attachment : attachments)
            p.parse_buffer(attachment);
    return p;
}

// The README's reading code, as the application writes it.
struct upload {
    std::size_t bytes;
    // Points into the tree of the packet that was read, or at the literal "unnamed", so an
    // `upload` must not be used after that packet is gone.
    std::string_view name;
};

// Has no checks of its own: each step that fails gives an absent view, and the last read turns
// that into an empty pointer or the default. Callers keep the packet in a named variable, because
// the returned name points into its tree.
upload read_upload(const kiv::packet& in) {
    kiv::message_view args(in.get_message());
    const auto& data = args[1]["data"].get_binary();  // an empty pointer unless a binary arrived
    const std::string_view name = args[1].value("name", "unnamed");
    // The size is a copied number, while `name` is still a view into the packet's message.
    return {data ? data->size() : 0, name};
}

}  // namespace

// Each malformed or unexpected frame must give exactly the defaults, zero bytes and "unnamed". The
// well-formed upload at the end shows that the same code does find real data, so the defaults
// above it mean something.
TEST_CASE("the README's reading code takes whatever a peer sends") {
    struct hostile {
        const char* frame;
        std::vector<std::string> attachments;
    };
    const std::vector<hostile> frames = {
        {"42[\"upload\"]", {}},             // no second element
        {"42[\"upload\",{}]", {}},          // no members
        {"42[\"upload\",[1,2]]", {}},       // an array for the object
        {"42{\"_placeholder\":true}", {}},  // a placeholder without a number, no array
        {"42/chat,", {}},                   // no message at all
        {"42[]", {}},                       // the empty message
        {"42[\"upload\",{\"data\":\"text\",\"name\":7}]", {}},
        {"42[\"upload\",{\"data\":null}]", {}},
        {"42[", {}},                                                                   // JSON that does not parse
        {"451-[\"upload\",{\"data\":{\"_placeholder\":true,\"num\":3}}]", {"\x04x"}},  // names no attachment
        {"451-[\"upload\",{\"name\":{\"_placeholder\":true,\"num\":0}}]", {"\x04x"}},  // a binary for the name
    };
    for (const auto& f : frames) {
        // Names the frame in the report, since the checks below are the same for each row.
        INFO(f.frame);
        const packet in = received(f.frame, f.attachments);
        const upload got = read_upload(in);
        CHECK(got.bytes == 0);
        CHECK(got.name == "unnamed");
    }

    // The attachment's leading \x04 byte stays part of the binary, so the size is 1 + 3 = 4, not
    // 3. The hex escape ends before the `p`, which is no hex digit; a name starting with a letter
    // from a to f would be swallowed by it.
    const packet in =
        received("451-[\"upload\",{\"data\":{\"_placeholder\":true,\"num\":0},\"name\":\"a.png\"}]", {"\x04png"});
    const upload got = read_upload(in);
    CHECK(got.bytes == 4);
    CHECK(got.name == "a.png");
}

// Absence has to pass through any chain of steps, so that a reader can write a whole path and test
// only its end.
TEST_CASE("an absent view answers neutrally at every step") {
    const packet in = received("42[\"a\",{\"k\":[true,null]},5]");
    const message_view args(in.get_message());
    REQUIRE(args.exists());

    // The message has three elements, so `args[3]` is the first index past the end, just as `[2]`
    // is for the two elements of "k". The rows cover views made empty, bad indices, steps into the
    // wrong kind, and steps taken from a view that is already absent.
    const std::vector<message_view> absent = {
        message_view(),
        message_view(static_cast<const message*>(nullptr)),
        args[3],    // index out of range
        args["k"],  // key into an array
        args[1]["missing"],
        args[1][0],  // index into an object
        args[0][0],  // into a string
        args[1]["k"][2],
        args[9]["x"][0]["y"],  // a whole path beyond the tree
    };
    for (std::size_t i = 0; i < absent.size(); ++i) {
        INFO("case " << i);
        const message_view& v = absent[i];
        CHECK_FALSE(v.exists());
        CHECK_FALSE(v);
        CHECK(v.node() == nullptr);
        // Absence is not a JSON null: a view without a node matches no kind at all, not even
        // `flag_null`.
        CHECK_FALSE(v.is(message::flag_null));
        CHECK(v.size() == 0);
        CHECK_FALSE(v.contains(""));
        CHECK_FALSE(v.as_bool());
        // The `as_` reads give an empty optional, whereas the `get_` reads below give a zero or
        // empty value that a real 0 or "" would also give.
        CHECK_FALSE(v.as_int());
        CHECK_FALSE(v.as_double());
        CHECK_FALSE(v.as_string());
        CHECK_FALSE(v.as_binary());
        CHECK_FALSE(v.get_bool());
        CHECK(v.get_int() == 0);
        CHECK(v.get_double() == 0.0);
        CHECK(v.get_string().empty());
        CHECK(v.get_binary() == nullptr);
        CHECK(v.value("k", 3) == 3);
        // Stepping on from an absent view gives another absent view, which is what lets
        // `args[9]["x"][0]["y"]` run to its end.
        CHECK_FALSE(v[0].exists());
        CHECK_FALSE(v["k"].exists());
    }

    CHECK(args[1]["k"][1].is(message::flag_null));  // a JSON null is there, unlike a missing member
    CHECK(args[1]["k"][1].exists());
    CHECK(args[1].contains("k"));
    CHECK(args.size() == 3);
    CHECK(args[1].size() == 1);
}

// The tree is built by hand, so that addresses seen through the view can be compared with those of
// the nodes themselves.
TEST_CASE("reading never inserts and never copies") {
    auto bytes = std::make_shared<const std::string>("\x01\x02");
    auto object = object_message::create();
    object->get_map()["s"] = string_message::create(std::string(64, 's'));
    object->get_map()["b"] = binary_message::create(bytes);
    object->get_map()["none"] = nullptr;
    const message_view v(object);

    CHECK_FALSE(v["missing"].exists());
    CHECK_FALSE(v.contains("other"));
    CHECK_FALSE(v.contains("none"));  // a member without a node reads as missing
    CHECK(v.value("absent", "x") == "x");
    // Still "s", "b" and "none". Looking up "missing", "other" or "absent" with the map's own
    // `operator[]` would have added members to the tree.
    CHECK(object->get_map().size() == 3);

    // Equal addresses, not just equal text, show that the view hands out the node's own
    // characters.
    CHECK(v["s"].as_string()->data() == object->get_map()["s"]->get_string().data());
    CHECK(v["s"].get_string().data() == object->get_map()["s"]->get_string().data());
    // Compares the addresses of the two shared pointers themselves, so `get_binary` must return a
    // reference to the node's pointer and not a copy of it.
    CHECK(&v["b"].get_binary() == &object->get_map()["b"]->get_binary());
    CHECK(v["b"].as_binary()->data() == bytes->data());
    // The two owners are the local `bytes` and the tree's member; a copy of the pointer kept by
    // one of the reads would raise the count.
    CHECK(bytes.use_count() == 2);
}

// An `as_` read answers with a value only if the kind fits, and `value` picks the kind to read
// from the type of its default.
TEST_CASE("typed reads say whether the kind matched") {
    const packet in = received(R"(42[5,5.0,0,true,"5",null,{"n":-7,"d":2.5,"t":false,"s":"x"}])");
    const message_view v(in.get_message());

    CHECK(v[0].as_int() == std::optional<std::int64_t>(5));
    CHECK_FALSE(v[1].as_int());  // a peer's 5.0 is not an integer, nor 0
    CHECK(v[1].get_int() == 0);
    // A 0 that was sent comes back as a filled optional, unlike the mismatch just above, where
    // `get_int` also answers 0.
    CHECK(v[2].as_int() == std::optional<std::int64_t>(0));
    CHECK(v[0].as_double() == std::optional<double>(5.0));  // an integer is a number too
    CHECK(v[1].as_double() == std::optional<double>(5.0));
    CHECK_FALSE(v[4].as_double());
    CHECK(v[3].as_bool() == std::optional<bool>(true));
    CHECK_FALSE(v[2].as_bool());
    CHECK(v[4].as_string() == std::optional<std::string_view>("5"));
    CHECK_FALSE(v[0].as_string());
    CHECK_FALSE(v[5].as_bool());
    CHECK_FALSE(v[4].as_binary());

    const message_view members = v[6];
    CHECK(members.value("n", 0) == -7);
    CHECK(members.value("d", 0) == 0);  // a double where an integer was expected
    CHECK(members.value("d", 1.0) == 2.5);
    // The double default asks for a number, and an integer counts as one, so -7 arrives as -7.0.
    // The reverse, a double read with an integer default, falls back to the default.
    CHECK(members.value("n", 1.0) == -7.0);
    CHECK(members.value("t", true) == false);
    CHECK(members.value("s", "none") == "x");
    CHECK(members.value("s", 0) == 0);
    CHECK(members.value("n", std::int64_t{INT64_MAX}) == -7);
}

TEST_CASE("JSON Pointer lookup follows RFC 6901") {
    // The RFC's own example document.
    const packet in = received(
        R"(42{"foo":["bar","baz"],"":0,"a/b":1,"c%d":2,"e^f":3,"g|h":4,"i\\j":5,"k\"l":6," ":7,"m~n":8,"~1":9})");
    const message_view doc(in.get_message());
    REQUIRE(doc.is(message::flag_object));

    // The empty pointer means the view itself, so the very same node must come back, whereas "/"
    // below means the member whose key is empty.
    CHECK(doc.at_pointer("").node() == doc.node());
    CHECK(doc.at_pointer("/foo").size() == 2);
    CHECK(doc.at_pointer("/foo/0").get_string() == "bar");
    CHECK(doc.at_pointer("/foo/1").get_string() == "baz");
    struct found {
        const char* pointer;
        std::int64_t value;
    };
    // A slash inside a key is written ~1 and a tilde ~0, so "/a~1b" finds "a/b" and "/m~0n" finds
    // "m~n". The backslash in "/i\\j" is C++ escaping only: the pointer holds one backslash, as
    // the decoded key does.
    for (const found& f : std::vector<found>{{"/", 0},
                                             {"/a~1b", 1},
                                             {"/c%d", 2},
                                             {"/e^f", 3},
                                             {"/g|h", 4},
                                             {"/i\\j", 5},
                                             {"/k\"l", 6},
                                             {"/ ", 7},
                                             {"/m~0n", 8},
                                             {"/~01", 9}}) {  // "~01" is "~1", not "/"
        INFO(f.pointer);
        CHECK(doc.at_pointer(f.pointer).as_int() == std::optional<std::int64_t>(f.value));
    }

    // An array index must be plain decimal digits without a leading zero or sign, and must be in
    // range. 18446744073709551616 is 2^64: in 64-bit arithmetic that wraps it would become 0 and
    // wrongly find "bar". "/a/b" looks for "a" and then "b", not for the key "a/b".
    for (const char* nowhere : {"foo", "/foo/2", "/foo/-", "/foo/01", "/foo/+1", "/foo/", "/foo/0/x", "/m~2n", "/m~",
                                "/a/b", "/foo/18446744073709551616", "/foo/99999999999999999999"}) {
        INFO(nowhere);
        CHECK_FALSE(doc.at_pointer(nowhere).exists());
    }
    CHECK(doc["foo"].at_pointer("/1").get_string() == "baz");  // relative to the view
}

// Rows give the wire form and the answers expected after decoding; packets built for sending
// follow, where some answers depend on encoding.
TEST_CASE("a packet says whether it has an ack id, what kind it is and its event's name") {
    struct expected {
        std::string frame;
        bool has_pack_id, event, ack, binary;
        std::optional<std::string_view> name;
    };
    // The digits after the type are the ack id, so `420[` carries id 0, which counts as an id. In
    // `461-12[` the 1 before the hyphen is the number of attachments and 12 is the ack id. A name
    // is expected only for an event whose message is an array starting with a string.
    const std::vector<expected> table = {
        {"42[\"chat\",1]", false, true, false, false, "chat"},
        {"420[\"chat\"]", true, true, false, false, "chat"},
        {"42-5[\"chat\"]", false, true, false, false, "chat"},  // a negative ack id is none
        {"43/nsp,7[\"chat\"]", true, false, true, false, std::nullopt},
        {"451-[\"up\",{\"_placeholder\":true,\"num\":0}]", false, true, false, true, "up"},
        {"461-12[{\"_placeholder\":true,\"num\":0}]", true, false, true, true, std::nullopt},
        {"42[1,\"chat\"]", false, true, false, false, std::nullopt},
        {"42[]", false, true, false, false, std::nullopt},
        {"42\"chat\"", false, true, false, false, std::nullopt},
        {"42[", false, true, false, false, std::nullopt},
        {"40", false, false, false, false, std::nullopt},
        {"2", false, false, false, false, std::nullopt},
        {"49[\"chat\"]", false, false, false, false, std::nullopt},
    };
    for (const auto& e : table) {
        INFO(e.frame);
        // The same attachment goes with each row; `received` uses it only for the frames that
        // announce one.
        const packet p = received(e.frame, {"\x04x"});
        CHECK(p.has_pack_id() == e.has_pack_id);
        CHECK(p.is_event() == e.event);
        CHECK(p.is_ack() == e.ack);
        CHECK(p.is_binary() == e.binary);
        CHECK(p.event_name() == e.name);
    }

    // An ack id of -1 stands for none.
    packet out("/", kiv::array({"hi", std::make_shared<const std::string>("b")}), -1, false);
    CHECK_FALSE(out.has_pack_id());
    CHECK(out.is_event());
    CHECK_FALSE(out.is_binary());  // not settled before encoding
    CHECK(out.event_name() == "hi");
    std::string text;
    buffer_list buffers;
    // Encoding meets the binary in the tree and settles the packet's type, so `is_binary` changes
    // its answer from here on.
    out.accept(text, buffers);
    CHECK(out.is_binary());
    // Id 0 is a real id, so the test for one cannot be a test for non-zero.
    CHECK(packet("/", nullptr, 0, true).has_pack_id());
    CHECK(packet("/", nullptr, 0, true).is_ack());
    CHECK_FALSE(packet("/", nullptr, 0, true).event_name());
    CHECK_FALSE(packet(packet::frame_ping).is_event());
}

// Iteration must not skip elements or members that hold no node, and on a view of another kind it
// must simply find nothing.
TEST_CASE("range-for walks an array's elements and members() an object's, in order") {
    // The members are given as b, a, c on purpose: the object keeps them in a sorted map, so the
    // walks below must see a, b, c.
    auto tree = kiv::array({1, "two", kiv::object({{"b", 2}, {"a", 1}, {"c", kiv::array()}})});
    tree->get_vector().push_back(nullptr);
    const message_view v(tree);

    std::vector<std::string> seen;
    // An element without a node is still visited; its view converts to false.
    for (auto element : v)
        seen.push_back(element ? kiv::to_string(element) : "absent");
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // argument.
    CHECK((seen == std::vector<std::string>{"1", "\"two\"", R"({"a":1,"b":2,"c":[]})", "absent"}));

    std::vector<std::string> keys;
    std::vector<std::int64_t> values;
    // The key is a view into the tree, so `keys` makes its own strings from it.
    for (auto [key, member] : v[2].members()) {
        keys.emplace_back(key);
        values.push_back(member.get_int());
    }
    CHECK((keys == std::vector<std::string>{"a", "b", "c"}));
    // The last value is 0 because "c" holds an array, which `get_int` does not read as a number.
    CHECK((values == std::vector<std::int64_t>{1, 2, 0}));
    CHECK(v[2].members().size() == 3);

    // Anything but an array has no elements, anything but an object no members.
    for (const message_view& other : {v[0], v[1], v[2], v[3], v[9]}) {
        // The five views are an integer, a string, an object, an element without a node and an
        // index past the end. Only the object may have members, and none may have elements.
        INFO(kiv::to_string(other));
        if (!other.is(message::flag_array))
            CHECK(other.begin() == other.end());
        if (!other.is(message::flag_object))
            CHECK(other.members().empty());
    }
    CHECK(v.size() == 4);
    CHECK_FALSE(v.empty());
    CHECK(v[2]["c"].empty());
    // A scalar has no elements, so it counts as empty even though it holds a value.
    CHECK(v[0].empty());
}

TEST_CASE("an empty pointer in a received tree reads as absent wherever it is met") {
    auto object = object_message::create();
    object->get_map()["n"] = nullptr;  // what `count("n") == 1` then `->get_flag()` crashed on
    auto array = kiv::array({object});
    array->get_vector().push_back(nullptr);
    const message_view v(array);

    CHECK_FALSE(v[0]["n"].exists());
    CHECK(v[0].value("n", 3) == 3);
    // An absent view differs from 0 although `get_int` on it would give 0: equality needs a
    // matching kind as well as a matching value.
    CHECK(v[0]["n"] != 0);
    CHECK_FALSE(v[0]["n"] == nullptr);  // absent, not a null
    // The walk still shows the key of a member without a node, although `contains` denies such a
    // member.
    for (auto [key, member] : v[0].members()) {
        CHECK(key == "n");
        CHECK_FALSE(member.exists());
    }
    CHECK_FALSE(v[1].exists());
    CHECK(kiv::to_string(v) == R"([{"n":<none>},<none>])");
}

// A conversion that would change the value gives an empty optional instead, which covers range,
// sign and kind.
TEST_CASE("as<T>() reads every arithmetic type without narrowing") {
    // The checks go by position: 0 is 300, 3 is 2.5, 4 is 1e300, 5 is true, 6 the text, 7 the
    // binary, 8 the null, 9 is 5.0, 10 is -128 and 11 is -1e300. New elements belong at the end,
    // or the indices below shift.
    auto tree = kiv::array({300, -1, INT64_MAX, 2.5, 1e300, true, "text", std::make_shared<const std::string>("b"),
                            nullptr, 5.0, -128, -1e300});
    const message_view v(tree);

    CHECK(v[0].as<int>() == 300);
    CHECK(v[0].as<std::uint16_t>() == 300);
    CHECK_FALSE(v[0].as<std::int8_t>());  // 300 is no int8_t
    CHECK_FALSE(v[0].as<unsigned char>());
    CHECK(v[10].as<std::int8_t>() == -128);
    CHECK_FALSE(v[10].as<std::uint64_t>());
    CHECK(v[1].as<long>() == -1);
    CHECK_FALSE(v[1].as<unsigned>());  // -1 is no unsigned
    CHECK_FALSE(v[1].as<std::size_t>());
    CHECK(v[2].as<std::uint64_t>() == std::uint64_t{INT64_MAX});
    CHECK(v[2].as<long long>() == INT64_MAX);
    // Cutting INT64_MAX to its low 32 bits would give -1, so the range has to be checked before
    // the conversion.
    CHECK_FALSE(v[2].as<std::int32_t>());
    CHECK_FALSE(v[3].as<int>());  // a double is not read as an integer
    CHECK_FALSE(v[9].as<int>());  // not even 5.0
    CHECK(v[3].as<float>() == 2.5f);
    CHECK(v[3].as<long double>() == 2.5L);
    CHECK(v[0].as<double>() == 300.0);  // an integer is a number
    CHECK(v[4].as<double>() == 1e300);
    CHECK_FALSE(v[4].as<float>());   // it would become an infinity
    CHECK_FALSE(v[11].as<float>());  // or a negative one
    CHECK(v[5].as<bool>() == true);
    CHECK_FALSE(v[0].as<bool>());
    CHECK_FALSE(v[5].as<int>());
    // A `std::string` result is a copy that can outlive the tree; the `string_view` on the next
    // line cannot.
    CHECK(v[6].as<std::string>() == std::string("text"));
    CHECK(v[6].as<std::string_view>()->data() == tree->get_vector()[6]->get_string().data());  // into the tree
    CHECK(v[7].as<std::shared_ptr<const std::string>>() == tree->get_vector()[7]->get_binary());
    CHECK_FALSE(v[6].as<std::shared_ptr<const std::string>>());
    CHECK_FALSE(v[8].as<std::string>());
    CHECK_FALSE(v[99].as<int>());
    // 300 does not fit an int8_t, so the default 7 comes back, not the 44 that its low eight bits
    // would make.
    CHECK(v[0].get(std::int8_t{7}) == 7);
    CHECK(v[0].get(0u) == 300u);
}

TEST_CASE("value() resolves for every integer type and a std::string default owns its text") {
    auto tree = kiv::object({{"n", 42}, {"big", INT64_MAX}, {"neg", -5}, {"nick", "ann"}, {"d", 2.5}});
    const message_view v(tree);

    // The result has exactly the type of the default, so no conversion back to a wider or narrower
    // type hides in the call. The checks are made at compile time.
    static_assert(std::is_same_v<decltype(v.value("n", std::size_t{0})), std::size_t>);
    static_assert(std::is_same_v<decltype(v.value("n", 0u)), unsigned>);
    static_assert(std::is_same_v<decltype(v.value("n", 0LL)), long long>);
    static_assert(std::is_same_v<decltype(v.value("n", short{0})), short>);
    static_assert(std::is_same_v<decltype(v.value("nick", std::string())), std::string>);
    CHECK(v.value("n", std::size_t{0}) == 42);
    CHECK(v.value("n", 0u) == 42u);
    CHECK(v.value("n", 0LL) == 42);
    CHECK(v.value("n", std::uint8_t{1}) == 42);
    CHECK(v.value("big", 7) == 7);  // beyond int: the default, not a truncation
    CHECK(v.value("big", 0ULL) == static_cast<unsigned long long>(INT64_MAX));
    // -5 has no unsigned form, so the default is returned and not a huge wrapped number.
    CHECK(v.value("neg", 9u) == 9u);
    CHECK(v.value("neg", short{0}) == -5);
    CHECK(v.value("d", 0.0f) == 2.5f);

    // With a literal default the result initialises a `std::string` here and a `std::string_view`
    // below. A plain `std::string_view` could not do the first, because the string's constructor
    // from it is explicit.
    std::string nick = v.value("nick", "x");  // an owning copy of the tree's text
    CHECK(nick == "ann");
    std::string_view view_of_nick = v.value("nick", "x");
    // The same address as the node's text: taken as a view, the result copies nothing and lives
    // only as long as the tree.
    CHECK(view_of_nick.data() == tree->get_map()["nick"]->get_string().data());
    // The result is a string of its own, so it outlives the temporary default.
    const std::string missing = v.value("missing", std::string("anonymous"));
    CHECK(missing == "anonymous");
    CHECK(v.value("nick", std::string("anonymous")) == "ann");
    CHECK(v.value("n", std::string(64, 'x')) == std::string(64, 'x'));
}

// Making a string or a string view from a null character pointer is undefined, so a null default
// has to be caught first; it then counts as empty text.
TEST_CASE("a null const char* default is never read") {
    auto tree = kiv::object({{"nick", "ann"}, {"n", 1}});
    const message_view v(tree);
    const char* none = nullptr;
    CHECK(v.value("nick", none) == "ann");
    CHECK(v.value("n", none).empty());
    CHECK(v.value("missing", none).empty());
    CHECK(v["missing"].get(none).empty());
    // A null pointer equals no text, and `!=` must agree with `==` on that.
    CHECK_FALSE(v["nick"] == none);
    CHECK(v["nick"] != none);
}

// Equality never converts between kinds, except that an integer also compares as a number with a
// double. An absent view equals none of the values tried here, not even `nullptr`.
TEST_CASE("a view compares with C++ values by the kind it holds") {
    packet in;
    in.parse(R"(42["chat",{"n":5,"d":5.0,"ok":true,"none":null,"s":"5"}])");
    const message_view args(in.get_message());

    CHECK(args[0] == "chat");
    CHECK("chat" == args[0]);
    CHECK(args[0] != "chatter");
    CHECK(args[0] == std::string("chat"));
    CHECK(args[0] == std::string_view("chat"));
    CHECK(args[1]["n"] == 5);
    // Equality must also work with the plain value on the left.
    CHECK(5 == args[1]["n"]);
    CHECK(args[1]["n"] == std::uint8_t{5});
    CHECK(args[1]["n"] == 5.0);  // an integer is a number
    CHECK(args[1]["n"] != 6);
    CHECK(args[1]["n"] != std::numeric_limits<std::uint64_t>::max());
    CHECK(args[1]["d"] == 5.0);
    CHECK(args[1]["d"] != 5);  // a double is not an integer, as on the wire
    CHECK(args[1]["ok"] == true);
    CHECK(args[1]["ok"] != 1);
    CHECK(args[1]["none"] == nullptr);
    CHECK(args[1]["missing"] != nullptr);
    CHECK(args[1]["s"] != 5);
    CHECK(args[1]["missing"] != "chat");
}

TEST_CASE("views print, and write JSON text, as their node does") {
    const auto bytes = std::make_shared<const std::string>("png");
    auto tree = kiv::array({"up", kiv::object({{"data", bytes}, {"n", 1}})});
    const message_view v(tree);

    std::ostringstream out;
    // `v[7]` is past the end of a two-element array; it prints as a marker, so logging a missing
    // element is harmless.
    out << v[1] << ' ' << v[7];
    CHECK(out.str() == R"({"data":<binary 3 bytes>,"n":1} <none>)");
    CHECK(kiv::to_string(v[1]["n"]) == "1");
    CHECK(kiv::to_string(v) == kiv::to_string(tree));

    buffer_list buffers;
    // The text carries a placeholder and the bytes go to `buffers`; the number 0 is the binary's
    // place in that list.
    CHECK(kiv::to_json(v[1], buffers) == R"({"data":{"_placeholder":true,"num":0},"n":1})");
    // Shared pointers compare by address, so the list must hold the same buffer as the tree, not a
    // copy with equal bytes.
    CHECK(buffers == buffer_list{bytes});
    // An absent view writes no text at all, not `null`, so the caller can tell the two apart.
    CHECK(kiv::to_json(v[5], buffers).empty());
}
