// Encoding: message to JSON value, packet to text frame and attachments.
#include <catch.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// What one call of accept leaves behind, gathered so that a test can check the text, the
// attachments, the return value and the packet's type together.
struct encoded {
    std::string payload;
    buffer_list buffers;
    bool result;
    packet::type type_after;
};

// The packet comes by value because accept may change its type: the caller's packet stays as it
// was built, and a const table row can be passed. Entries given in `buffers` stand for attachments
// already in the list before the call.
encoded encode(packet p, buffer_list buffers = {}) {
    encoded out;
    out.buffers = std::move(buffers);
    out.result = p.accept(out.payload, out.buffers);
    // Read after accept, not before: an undetermined type, for example, has become type_connect by
    // then.
    out.type_after = p.get_type();
    return out;
}

// The JSON part of an event frame for the tree, as packet::accept writes it.
std::string frame_json(const node& msg, buffer_list& buffers) {
    // With the namespace "/" and no ack id, nothing stands between the type digit or attachment
    // count and the JSON, so cutting off the header leaves the JSON alone.
    packet p(packet::type_event, "/", msg);
    std::string payload;
    p.accept(payload, buffers);
    // The count is that of the list after the call. With an empty list the header is "42"; with
    // two entries it is "452-".
    const std::string header = buffers.empty() ? "42" : "45" + std::to_string(buffers.size()) + "-";
    // A REQUIRE, since the cut below relies on the header's length: after a wrong header it would
    // return text that starts in the wrong place.
    REQUIRE(payload.compare(0, header.size(), header) == 0);
    return payload.substr(header.size());
}

// The lengths and letters differ, so a list in the wrong order does not compare equal to the
// expected one.
const buffer x = bytes(std::string(3, 'x'));
const buffer y = bytes(std::string(5, 'y'));
const buffer z = bytes(std::string(7, 'z'));

}  // namespace

TEST_CASE("worked examples of packet encoding") {
    // "desc" is given first but comes last in the expected frame: members are written by key, so
    // "bin1" takes placeholder 0 and "bin2" takes 1.
    const node bins = kiv::object({{"desc", kiv::make("Bin of 100 bytes")},
                                   {"bin1", kiv::make(bytes(std::string(100, '\0')))},
                                   {"bin2", kiv::make(bytes(std::string(50, '\1')))}});
    // `type_after` is an int so that a row can expect the bare number 1, which a packet::type
    // member would not accept without a cast.
    struct row {
        packet p;
        const char* payload;
        std::size_t buffers;
        bool result;
        int type_after;
    };
    // A frame is the frame digit, the type digit, the attachment count with "-", the namespace,
    // the ack id and the JSON, each only where needed. So "43/nsp,1001[...]" is an ack in "/nsp"
    // with the id 1001. "/" and "" both leave the namespace out, and the comma after a namespace
    // appears only if an id or JSON follows: "40/nsp" has none, "43/nsp,12" has one. The id -1
    // means none, while 0 is an id and is written, as in "420[...]".
    const row rows[] = {
        {packet(packet::frame_ping), "2", 0, false, packet::type_undetermined},
        {packet(packet::type_connect, "/nsp", nullptr), "40/nsp", 0, false, packet::type_connect},
        {packet("/nsp", kiv::array({kiv::make("event"), kiv::make("text")}), 1001, true),
         "43/nsp,1001[\"event\",\"text\"]", 0, false, packet::type_ack},
        {packet("/nsp", bins, 1001, false),
         "452-/nsp,1001{\"bin1\":{\"_placeholder\":true,\"num\":0},\"bin2\":{\"_placeholder\":true,\"num\":1},"
         "\"desc\":\"Bin of 100 bytes\"}",
         2, true, packet::type_binary_event},
        {packet("/", kiv::array({kiv::make("text")}), -1, false), "42[\"text\"]", 0, false, packet::type_event},
        {packet("", kiv::array({kiv::make("text")}), 7, false), "427[\"text\"]", 0, false, packet::type_event},
        {packet("/nsp", kiv::array({kiv::make("text")}), -1, false), "42/nsp,[\"text\"]", 0, false, packet::type_event},
        {packet("/nsp", nullptr, 12, true), "43/nsp,12", 0, false, packet::type_ack},
        // and the edge cases around them
        {packet("/", kiv::array({kiv::make("text")}), 0, false), "420[\"text\"]", 0, false, packet::type_event},
        {packet("", nullptr, -1, false), "42", 0, false, packet::type_event},
        {packet("", kiv::array({kiv::make("text")}), -1, false), "42[\"text\"]", 0, false, packet::type_event},
        {packet(packet::type_connect, "/", nullptr), "40", 0, false, packet::type_connect},
        // a binary type without binaries settles to the plain one
        {packet(packet::type_binary_event, "/", kiv::array({kiv::make("text")})), "42[\"text\"]", 0, false,
         packet::type_event},
        {packet(packet::type_binary_ack, "/nsp", kiv::object({})), "43/nsp,{}", 0, false, packet::type_ack},
        {packet(packet::type_error, "/", kiv::make("e")), "44\"e\"", 0, false, packet::type_error},
        {packet(static_cast<packet::type>(1), "/", nullptr), "41", 0, false, 1},
        {packet(packet::type_undetermined, "/", nullptr), "40", 0, false, packet::type_connect},
        {packet("/", kiv::array({kiv::make(x)}), 9, true), "461-9[{\"_placeholder\":true,\"num\":0}]", 1, true,
         packet::type_binary_ack},
        {packet("/nsp", kiv::make(x), -1, false), "451-/nsp,{\"_placeholder\":true,\"num\":0}", 1, true,
         packet::type_binary_event},
    };
    for (const auto& r : rows) {
        INFO(r.payload);
        const encoded e = encode(r.p);
        CHECK(e.payload == r.payload);
        // Only the number of attachments is compared here; the JSON table further down compares
        // the lists themselves.
        CHECK(e.buffers.size() == r.buffers);
        // In these rows accept returns true exactly where attachments go with the frame.
        CHECK(e.result == r.result);
        CHECK(e.type_after == r.type_after);
    }
}

// The digit is appended to what the payload already holds, the return value is false because no
// attachments follow, and the type stays undetermined, as a ping or pong carries no message type.
TEST_CASE("a transport frame is its digit alone, whatever else the packet holds") {
    packet pong(packet::frame_pong);
    std::string payload = "kept:";
    buffer_list buffers;
    CHECK_FALSE(pong.accept(payload, buffers));
    CHECK(payload == "kept:3");
    CHECK(pong.get_type() == packet::type_undetermined);
}

// The count in the header is the length of the whole list, old entries included, and new
// placeholders are numbered on from the old ones.
TEST_CASE("attachment counts of several digits, and entries already in the list") {
    std::vector<node> ten;
    ten.reserve(10);
    for (int i = 0; i < 10; ++i)
        ten.push_back(kiv::make(x));
    // The same buffer ten times gives ten entries, as equal binaries are not merged. The header
    // reads as 4, 5, the count 10 and "-".
    encoded e = encode(packet("/", kiv::array(ten), -1, false));
    CHECK(e.payload.compare(0, 5, "4510-") == 0);
    CHECK(e.buffers.size() == 10);

    e = encode(packet("/", kiv::array({kiv::make(x), kiv::make(y), kiv::make(z)}), -1, false));
    CHECK(e.payload.compare(0, 4, "453-") == 0);

    // Two old entries: the first placeholder is number 2, and the count is 3.
    e = encode(packet("/nsp", kiv::array({kiv::make(z)}), 5, false), {x, y});
    // x and y hold the places 0 and 1, so z becomes number 2 and the count 3; the 5 after the
    // comma is the ack id.
    CHECK(e.payload == "453-/nsp,5[{\"_placeholder\":true,\"num\":2}]");
    CHECK(e.buffers.back() == z);

    // Exactly max_attachments in all is written; one more is refused (below).
    e = encode(packet("/", kiv::array({kiv::make(z)}), -1, false), buffer_list(kiv::max_attachments - 1, x));
    // The literal spells out a count of 1000, so it has to change together with max_attachments.
    CHECK(e.payload.compare(0, 7, "451000-") == 0);
    CHECK(e.buffers.size() == kiv::max_attachments);

    // One old entry and no binary leaf still make a binary event.
    e = encode(packet("/", kiv::array({kiv::make("a")}), -1, false), {x});
    // The count is 1 though the JSON has no placeholder: the old entry alone makes the type binary
    // and the return value true.
    CHECK(e.payload == "451-[\"a\"]");
    CHECK(e.type_after == packet::type_binary_event);
    CHECK(e.result);
}

// The second call starts from the type that the first one settled on. If that type moved once
// more, the digit after the 4 would differ between the frames.
TEST_CASE("encoding twice gives the same frame: the settled type stays") {
    packet p("/nsp", kiv::object({{"b", kiv::make(x)}}), 3, false);
    std::string first, second;
    // Each call gets its own list. With a shared one the second frame would find an entry already
    // there, number its placeholder 1 and begin with "452-".
    buffer_list first_buffers, second_buffers;
    p.accept(first, first_buffers);
    p.accept(second, second_buffers);
    CHECK(first == second);
    CHECK(first == "451-/nsp,3{\"b\":{\"_placeholder\":true,\"num\":0}}");
    CHECK(second_buffers == first_buffers);
}

// Each tree goes through both ways of writing it, and both must give the same JSON and the same
// attachments in the same order.
TEST_CASE("JSON of message trees, through the value functions and through the frame") {
    struct row {
        node msg;
        const char* json;
        buffer_list buffers;
    };
    // A binary of no bytes still takes a placeholder and an entry in the list; leaving it out
    // would shift the number of every binary after it.
    const buffer empty = bytes("");
    const row rows[] = {
        {kiv::object({{"desc", kiv::make("Bin of 100 bytes")}, {"bin1", kiv::make(x)}, {"bin2", kiv::make(y)}}),
         "{\"bin1\":{\"_placeholder\":true,\"num\":0},\"bin2\":{\"_placeholder\":true,\"num\":1},"
         "\"desc\":\"Bin of 100 bytes\"}",
         {x, y}},
        // pre-order, members by key: b before z, so Z is numbered before Y
        {kiv::array(
             {kiv::make("a"), kiv::make(x), kiv::object({{"z", kiv::make(y)}, {"b", kiv::array({kiv::make(z)})}})}),
         "[\"a\",{\"_placeholder\":true,\"num\":0},{\"b\":[{\"_placeholder\":true,\"num\":1}],"
         "\"z\":{\"_placeholder\":true,\"num\":2}}]",
         {x, z, y}},
        {kiv::array({}), "[]", {}},
        {kiv::object({}), "{}", {}},
        {kiv::make(x), "{\"_placeholder\":true,\"num\":0}", {x}},
        {kiv::array({kiv::make(empty)}), "[{\"_placeholder\":true,\"num\":0}]", {empty}},
        {kiv::array({kiv::make(x), kiv::make(x)}),
         "[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]",
         {x, x}},
        {kiv::object({{"z", kiv::make(1)}, {"a", kiv::make(2)}}), "{\"a\":2,\"z\":1}", {}},
        {kiv::make(std::string("a\0b", 3)), "\"a\\u0000b\"", {}},
        {kiv::make("\"\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xff"),
         "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\xc3\xa9\xff\"",
         {}},
        {kiv::object({{"k\"\n", kiv::make(0)}}), "{\"k\\\"\\n\":0}", {}},
        {kiv::array({kiv::make(std::numeric_limits<std::int64_t>::min()),
                     kiv::make(std::numeric_limits<std::int64_t>::max())}),
         "[-9223372036854775808,9223372036854775807]",
         {}},
        {kiv::array({kiv::make(2.0), kiv::make(0.0), kiv::make(-0.0), kiv::make(1e30), kiv::make(0.1),
                     kiv::make(-1.5e-300), kiv::make(5e-324)}),
         "[2.0,0.0,-0.0,1e30,0.1,-1.5e-300,5e-324]",
         {}},
        {kiv::array({bool_message::create(true), bool_message::create(false), null_message::create()}),
         "[true,false,null]",
         {}},
    };
    for (const auto& r : rows) {
        INFO(r.json);
        // Two lists, both empty at first, so that either way of writing starts its placeholders at
        // 0.
        buffer_list from_values, from_frame;
        CHECK(value_json(*r.msg, from_values) == r.json);
        CHECK(frame_json(r.msg, from_frame) == r.json);
        CHECK(from_values == r.buffers);
        CHECK(from_frame == r.buffers);
    }
}

TEST_CASE("encoding shares binaries and references strings") {
    const node text = kiv::make(std::string(64, 's'));
    const buffer big = bytes(std::string(1 << 20, 'b'));
    const node tree = kiv::array({text, kiv::make(big)});

    rapidjson::Document doc;
    buffer_list buffers;
    // The document is passed twice because its root is also the value to be filled.
    accept_message(*tree, doc, doc, buffers);
    // Equal pointers, not just equal text: the value refers to the characters inside the string
    // node, so the tree must outlive the document and its strings must not change meanwhile. Here
    // the tree is declared first and so destroyed last.
    CHECK(doc[0].GetString() == text->get_string().data());
    REQUIRE(buffers.size() == 1);
    CHECK(buffers[0] == big);
    CHECK(big.use_count() == 3);  // ours, the binary message's, the list's
}

// JSON has no notation for NaN or an infinity, and RapidJSON's writer by default refuses them and
// stops. The 2.0 after the NaN and the member "b" after the first infinity show that nothing
// behind such a value is lost. The value itself is: a reader gets null.
TEST_CASE("non-finite doubles are written as null, and the frame goes on") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const node tree = kiv::array(
        {kiv::make(1.0), kiv::make(nan), kiv::make(2.0), kiv::object({{"a", kiv::make(inf)}, {"b", kiv::make(-inf)}})});
    buffer_list a, b;
    CHECK(value_json(*tree, a) == "[1.0,null,2.0,{\"a\":null,\"b\":null}]");
    CHECK(frame_json(tree, b) == "[1.0,null,2.0,{\"a\":null,\"b\":null}]");
}

// The element or member keeps its place, so later array elements do not move down and the key
// "gone" is still there.
TEST_CASE("an empty pointer inside a container is written as null") {
    const node tree = kiv::array({nullptr, kiv::object({{"gone", nullptr}}), kiv::make(1)});
    buffer_list a, b;
    CHECK(value_json(*tree, a) == "[null,{\"gone\":null},1]");
    CHECK(frame_json(tree, b) == "[null,{\"gone\":null},1]");
}

namespace {

// `inner` inside `levels` arrays.
node nested(std::size_t levels, node inner) {
    // Built from the inside out in a loop, so that millions of levels take no stack. The depth is
    // `levels` plus that of `inner`, and with 0 levels `inner` comes back as it is.
    for (std::size_t i = 0; i < levels; ++i)
        inner = kiv::array({std::move(inner)});
    return inner;
}

}  // namespace

// Each row is a packet that accept must refuse with std::invalid_argument, leaving the payload,
// the attachment list and the packet's type as they were.
TEST_CASE("a packet whose frame would not read back is refused, and nothing is appended") {
    struct row {
        packet p;
        buffer_list on_entry;
        const char* problem;  // in what()
    };
    // Parts of the messages, not whole ones: enough to tell that a row was refused for its own
    // reason and not for another.
    const char* const not_found = "must be a string, binary, array or object";
    const char* const bad_nsp = "namespace must begin with";
    const char* const not_carried = "other than event or ack";
    const char* const bad_type = "not one of 0 to 6";
    const char* const bad_frame = "frame kind";
    const char* const too_deep = "deeper than max_json_depth";
    // Why some rows cannot be written: the id 12 followed by the scalar 5 would give "42125",
    // which reads as the id 125 with no message. A frame kind is written as the character '0', 48,
    // plus its value: -44 gives the byte 4, and 80 gives 128, which is past ASCII. For the largest
    // 32-bit kind the addition itself would overflow, so a check of the sum would come too late.
    // In the first nesting row the outer array, max_json_depth arrays and the innermost one make
    // two levels too many; in the second, the placeholder object is the one level too many.
    const row rows[] = {
        // a top-level scalar: its JSON is never found, or read as the ack id
        {packet("/", kiv::make(5), 12, false), {}, not_found},
        {packet("/", bool_message::create(true), 12, false), {}, not_found},
        {packet("/", kiv::make(9), 2147483647, false), {}, not_found},
        {packet("/nsp", kiv::make(1.5), -1, true), {}, not_found},
        {packet(packet::type_error, "/", null_message::create()), {}, not_found},
        // namespaces the decoder ends at a "," or never finds
        {packet("/a,b", kiv::array({kiv::make("ev")}), -1, false), {}, bad_nsp},
        {packet("chat", kiv::array({kiv::make("ev")}), 3, false), {}, bad_nsp},
        {packet(packet::type_connect, ",", nullptr), {}, bad_nsp},
        // attachments a peer would not collect
        {packet(packet::type_connect, "/nsp", kiv::make(x)), {}, not_carried},
        {packet(packet::type_error, "/", kiv::array({kiv::make(x)})), {}, not_carried},
        {packet(packet::type_connect, "/", kiv::array({})), {x}, not_carried},
        {packet("/", nullptr, 1, false), {x}, "without a message"},
        {packet("/", kiv::array({kiv::make(x)}), -1, false), buffer_list(kiv::max_attachments, y), "max_attachments"},
        // types and frame kinds without a digit or byte that reads back
        {packet(static_cast<packet::type>(7), "/", kiv::array({})), {}, bad_type},
        {packet(static_cast<packet::type>(7 | packet::type_undetermined), "/", kiv::array({})), {}, bad_type},
        {packet(static_cast<packet::type>(-48), "/", kiv::array({})), {}, bad_type},
        {packet(static_cast<packet::frame_type>(-44)), {}, bad_frame},  // 0x04, an attachment to a manager
        {packet(static_cast<packet::frame_type>(80)), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(-177)), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(std::numeric_limits<std::int32_t>::max())), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(std::numeric_limits<std::int32_t>::min())), {}, bad_frame},
        // an application object that would read back as a placeholder
        {packet("/", kiv::array({kiv::object({{"_placeholder", bool_message::create(true)}, {"num", kiv::make(0)}})}),
                -1, false),
         {},
         "\"_placeholder\""},
        // nesting past the limit, refused after a binary was already taken
        {packet("/", kiv::array({kiv::make(x), nested(kiv::max_json_depth, kiv::array({}))}), -1, false),
         {y},
         too_deep},
        {packet("/", nested(kiv::max_json_depth, kiv::make(x)), -1, false), {}, too_deep},
    };
    for (const auto& r : rows) {
        INFO(kiv::to_string(r.p) << " with " << r.on_entry.size() << " old entries");
        // A copy, so that the row keeps the original type for the last check of the loop.
        packet p = r.p;
        std::string payload = "kept:";
        buffer_list buffers = r.on_entry;
        try {
            p.accept(payload, buffers);
            // FAIL leaves by an exception of Catch's own, which is no std::invalid_argument, so
            // the handler below does not swallow it.
            FAIL("accepted: " << payload);
        } catch (const std::invalid_argument& e) {
            CHECK_THAT(e.what(), Catch::Contains(r.problem));
        }
        CHECK(payload == "kept:");
        // This matters most for the nesting row that enters with y: its binary x stands before the
        // deep part and is already taken when the refusal comes, so the list has to be cut back to
        // y.
        CHECK(buffers == r.on_entry);
        CHECK(p.get_type() == r.p.get_type());
    }
}

// The counterpart of the refused placeholder row: there the member is true, while false can be
// written because a reader does not take it for an attachment.
TEST_CASE("an object whose \"_placeholder\" is not true is an ordinary object") {
    const encoded e = encode(packet("/", kiv::object({{"_placeholder", bool_message::create(false)}}), -1, false));
    CHECK(e.payload == "42{\"_placeholder\":false}");
}

TEST_CASE("trees at the depth limit are written, deeper ones refused however deep") {
    // max_json_depth levels, the last one a binary's placeholder
    encoded e = encode(packet("/", nested(kiv::max_json_depth - 1, kiv::make(x)), -1, false));
    // One bracket for each array around the innermost node. Were the limit 3, these would be "[["
    // and "]]", with the placeholder object as the third level.
    const std::string open(kiv::max_json_depth - 1, '['), close(kiv::max_json_depth - 1, ']');
    CHECK(e.payload == "451-" + open + "{\"_placeholder\":true,\"num\":0}" + close);
    CHECK(e.buffers.size() == 1);
    e = encode(packet("/", nested(kiv::max_json_depth - 1, kiv::array({})), -1, false));
    // An empty array counts as a level too, so this frame has exactly max_json_depth opening
    // brackets: those in `open` and the one written here.
    CHECK(e.payload == "42[" + open + close + "]");

    // Two million levels: refused at the limit, so neither the walk nor the
    // value mapping recurses past it; destroying the tree does not recurse.
    const node deep = nested(2000000, kiv::array({kiv::make(x)}));
    packet p("/", deep, -1, false);
    std::string payload;
    buffer_list buffers;
    CHECK_THROWS_AS(p.accept(payload, buffers), const std::invalid_argument&);
    // Not even the header may remain after a refusal, or the caller would hold the start of a
    // frame that has no end.
    CHECK(payload.empty());

    rapidjson::Document doc;
    buffer_list value_buffers = {y};
    // The same promise one layer down: x is taken before the walk reaches the deep part, yet after
    // the throw the document is still null and the list holds only y.
    CHECK_THROWS_AS(accept_message(*kiv::array({kiv::make(x), deep}), doc, doc, value_buffers),
                    const std::invalid_argument&);
    CHECK(doc.IsNull());
    CHECK(value_buffers == buffer_list{y});
}

namespace {

// A string node whose text is the JSON of another tree, written when the
// node is read: a tree written while another one is being written.
class json_of_tree : public kiv::message {
public:
    // The node declares itself a string, so the encoder asks it for get_string and knows nothing
    // of the tree inside.
    explicit json_of_tree(node inner) : message(flag_string), inner_(std::move(inner)) {}
    // This runs while an outer to_json is under way, so the two calls must not write into the same
    // working storage. The text is returned by reference and therefore lives in a member, mutable
    // because the accessor is const. Each call replaces it, so a pointer into it holds only until
    // the next call.
    const std::string& get_string() const override {
        // Attachments of the inner tree would be dropped with this list, so the class suits only
        // trees without binaries.
        buffer_list none;
        text_ = to_json(inner_, none);
        return text_;
    }

private:
    node inner_;
    mutable std::string text_;
};

}  // namespace

// Checks the spare capacity of strings from three sources: accept, packet_manager::encode and
// to_json. The rows vary what makes a frame's length hard to foresee, such as escapes, numbers and
// placeholders.
TEST_CASE("a frame holds no more capacity than a tenth beyond its length") {
    std::vector<node> numbers, binaries;
    // Integers and fractions by turns, so the length of the text does not follow from the number
    // of elements: 1 gives 7919, while 2 gives 2 / 7.0 with all its decimals.
    for (int i = 0; i < 20000; ++i)
        numbers.push_back(i % 2 ? kiv::make(i * 7919) : kiv::make(i / 7.0));
    // The binaries' sizes must not count towards the text frame: 70,000 bytes appear there as one
    // short placeholder, and room set aside for them would show up as spare capacity.
    for (std::size_t size : {1u, 100u, 70000u})
        binaries.push_back(kiv::make(bytes(std::string(size, 'b'))));
    const node chat = kiv::array({kiv::make("chat"), kiv::object({{"user", kiv::make("ada")},
                                                                  {"text", kiv::make("hello, everyone")},
                                                                  {"ts", kiv::make(1700000000123)}})});
    struct row {
        const char* what;
        packet p;
    };
    const row rows[] = {
        {"a string event of 16 bytes", packet("/", kiv::array({kiv::make("abcdefghijklm")}), -1, false)},
        {"a chat event", packet("/", chat, -1, false)},
        {"with a namespace and an ack id", packet("/room", chat, 1234567, false)},
        {"an ack", packet("/room", kiv::array({kiv::make(true)}), 7, true)},
        {"a long string", packet("/", kiv::array({kiv::make("s"), kiv::make(std::string(300000, 's'))}), -1, false)},
        {"strings with escapes",
         packet("/", kiv::array(std::vector<node>(2000, kiv::make(std::string("tab\t \"q\" \x01 ") + "\xE2\x82\xAC"))),
                -1, false)},
        {"many numbers", packet("/", kiv::array(numbers), -1, false)},
        {"binaries, the text frame",
         packet("/files", kiv::array({kiv::make("upload"), kiv::array(binaries)}), 3, false)},
        {"a connect without a message", packet(packet::type_connect, "/a-namespace-of-some-length", nullptr)},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // A short string holds its bytes itself: no heap block, no spare.
        const auto check = [](const std::string& frame) {
            INFO("length " << frame.size() << ", capacity " << frame.capacity());
            // The tenth is compared in whole numbers: a frame of 1,000 bytes may have a capacity
            // of up to 1,100. The second pair of parentheses is needed because Catch cannot take
            // an expression with || apart.
            CHECK((frame.size() <= 15 || frame.capacity() * 10 <= frame.size() * 11));
        };
        packet p = r.p;
        std::string payload;
        buffer_list buffers;
        p.accept(payload, buffers);
        check(payload);

        packet_manager manager;
        std::shared_ptr<const std::string> frame;
        // The callback is called for attachments as well as for the text, so only the frame that
        // is not binary is kept. By now accept has settled p's type, and the frame must still
        // equal the payload.
        manager.encode(p, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
            if (!is_binary)
                frame = f;
        });
        // Stops here if no text frame came, since the pointer is dereferenced next.
        REQUIRE(frame);
        CHECK(*frame == payload);
        check(*frame);

        // The connect row has no message and therefore no JSON to compare.
        if (const node& msg = p.get_message()) {
            buffer_list json_buffers;
            const std::string json = to_json(msg, json_buffers);
            // The JSON is the tail of the frame. The placeholders agree as well, because both
            // attachment lists were empty at the start.
            CHECK(payload.compare(payload.size() - json.size(), json.size(), json) == 0);
            check(json);
        }
    }
}

TEST_CASE("a payload with room is written into in place; one with content is appended to") {
    const node msg = kiv::array({kiv::make("event"), kiv::make(std::string(100, 'v'))});
    std::string roomy;
    roomy.reserve(4096);
    // Taken after reserve, which may move the string. The frame is 114 bytes long, 12 before the
    // v's and 2 after them, so it fits into the 4,096 and the address has no reason to change.
    const char* const storage = roomy.data();
    buffer_list buffers;
    packet("/", msg, -1, false).accept(roomy, buffers);
    CHECK(roomy.data() == storage);
    CHECK(roomy == "42[\"event\",\"" + std::string(100, 'v') + "\"]");

    std::string kept = "kept:";
    // The list is used again without being cleared, which works because the message has no binary:
    // it is still empty, and the header stays "42".
    packet("/", msg, -1, false).accept(kept, buffers);
    CHECK(kept == "kept:" + roomy);
}

TEST_CASE("a node whose accessor writes another tree's JSON is written as it reads") {
    const node inner = kiv::object({{"k", kiv::make(std::string(500, 'i'))}, {"n", kiv::make(1.5)}});
    // The special node stands between two ordinary strings, so damage to what was written before
    // it, or to what comes after it, would show.
    const node outer =
        kiv::array({kiv::make("before"), std::make_shared<json_of_tree>(inner), kiv::make(std::string(200, 'a'))});
    buffer_list buffers;
    // The inner JSON written on its own, as the measure for the one written during the outer call.
    const std::string inner_json = to_json(inner, buffers);
    std::string escaped;
    for (char c : inner_json) {
        // Only quotes need a backslash here, as the inner JSON has no backslashes or control
        // characters: {"k": becomes {\"k\": inside the outer string.
        if (c == '"')
            escaped += '\\';
        escaped += c;
    }
    CHECK(to_json(outer, buffers) == "[\"before\",\"" + escaped + "\",\"" + std::string(200, 'a') + "\"]");
}
