// Encoding: message to JSON value, packet to text frame and attachments.
#include <catch.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kiv_packet.h"
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

struct encoded {
    std::string payload;
    buffer_list buffers;
    bool result;
    packet::type type_after;
};

encoded encode(packet p, buffer_list buffers = {}) {
    encoded out;
    out.buffers = std::move(buffers);
    out.result = p.accept(out.payload, out.buffers);
    out.type_after = p.get_type();
    return out;
}

// The JSON that the public value functions give for a tree, written by
// RapidJSON's own writer.
std::string value_json(const node& msg, buffer_list& buffers) {
    rapidjson::Document doc;
    accept_message(*msg, doc, doc, buffers);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

// The JSON part of an event frame for the tree, as packet::accept writes it.
std::string frame_json(const node& msg, buffer_list& buffers) {
    packet p(packet::type_event, "/", msg);
    std::string payload;
    p.accept(payload, buffers);
    const std::string header = buffers.empty() ? "42" : "45" + std::to_string(buffers.size()) + "-";
    REQUIRE(payload.compare(0, header.size(), header) == 0);
    return payload.substr(header.size());
}

const buffer x = bytes(std::string(3, 'x'));
const buffer y = bytes(std::string(5, 'y'));
const buffer z = bytes(std::string(7, 'z'));

}  // namespace

TEST_CASE("worked examples of packet encoding") {
    const node bins = obj({{"desc", str("Bin of 100 bytes")},
                           {"bin1", bin(bytes(std::string(100, '\0')))},
                           {"bin2", bin(bytes(std::string(50, '\1')))}});
    struct row {
        packet p;
        const char* payload;
        std::size_t buffers;
        bool result;
        int type_after;
    };
    const row rows[] = {
        {packet(packet::frame_ping), "2", 0, false, packet::type_undetermined},
        {packet(packet::type_connect, "/nsp", nullptr), "40/nsp", 0, false, packet::type_connect},
        {packet("/nsp", arr({str("event"), str("text")}), 1001, true), "43/nsp,1001[\"event\",\"text\"]", 0, false,
         packet::type_ack},
        {packet("/nsp", bins, 1001, false),
         "452-/nsp,1001{\"bin1\":{\"_placeholder\":true,\"num\":0},\"bin2\":{\"_placeholder\":true,\"num\":1},"
         "\"desc\":\"Bin of 100 bytes\"}",
         2, true, packet::type_binary_event},
        {packet("/", arr({str("text")}), -1, false), "42[\"text\"]", 0, false, packet::type_event},
        {packet("", arr({str("text")}), 7, false), "427[\"text\"]", 0, false, packet::type_event},
        {packet("/nsp", arr({str("text")}), -1, false), "42/nsp,[\"text\"]", 0, false, packet::type_event},
        {packet("/nsp", nullptr, 12, true), "43/nsp,12", 0, false, packet::type_ack},
        // and the edge cases around them
        {packet("/", arr({str("text")}), 0, false), "420[\"text\"]", 0, false, packet::type_event},
        {packet("", nullptr, -1, false), "42", 0, false, packet::type_event},
        {packet("", arr({str("text")}), -1, false), "42[\"text\"]", 0, false, packet::type_event},
        {packet(packet::type_connect, "/", nullptr), "40", 0, false, packet::type_connect},
        // a binary type without binaries settles to the plain one
        {packet(packet::type_binary_event, "/", arr({str("text")})), "42[\"text\"]", 0, false, packet::type_event},
        {packet(packet::type_binary_ack, "/nsp", obj({})), "43/nsp,{}", 0, false, packet::type_ack},
        {packet(packet::type_error, "/", str("e")), "44\"e\"", 0, false, packet::type_error},
        {packet(static_cast<packet::type>(1), "/", nullptr), "41", 0, false, 1},
        {packet(packet::type_undetermined, "/", nullptr), "40", 0, false, packet::type_connect},
        {packet("/", arr({bin(x)}), 9, true), "461-9[{\"_placeholder\":true,\"num\":0}]", 1, true,
         packet::type_binary_ack},
        {packet("/nsp", bin(x), -1, false), "451-/nsp,{\"_placeholder\":true,\"num\":0}", 1, true,
         packet::type_binary_event},
    };
    for (const auto& r : rows) {
        INFO(r.payload);
        const encoded e = encode(r.p);
        CHECK(e.payload == r.payload);
        CHECK(e.buffers.size() == r.buffers);
        CHECK(e.result == r.result);
        CHECK(e.type_after == r.type_after);
    }
}

TEST_CASE("a transport frame is its digit alone, whatever else the packet holds") {
    packet pong(packet::frame_pong);
    std::string payload = "kept:";
    buffer_list buffers;
    CHECK_FALSE(pong.accept(payload, buffers));
    CHECK(payload == "kept:3");
    CHECK(pong.get_type() == packet::type_undetermined);
}

TEST_CASE("attachment counts of several digits, and entries already in the list") {
    std::vector<node> ten;
    ten.reserve(10);
    for (int i = 0; i < 10; ++i)
        ten.push_back(bin(x));
    encoded e = encode(packet("/", arr(ten), -1, false));
    CHECK(e.payload.compare(0, 5, "4510-") == 0);
    CHECK(e.buffers.size() == 10);

    e = encode(packet("/", arr({bin(x), bin(y), bin(z)}), -1, false));
    CHECK(e.payload.compare(0, 4, "453-") == 0);

    // Two old entries: the first placeholder is number 2, and the count is 3.
    e = encode(packet("/nsp", arr({bin(z)}), 5, false), {x, y});
    CHECK(e.payload == "453-/nsp,5[{\"_placeholder\":true,\"num\":2}]");
    CHECK(e.buffers.back() == z);

    // One old entry and no binary leaf still make a binary event.
    e = encode(packet("/", arr({str("a")}), -1, false), {x});
    CHECK(e.payload == "451-[\"a\"]");
    CHECK(e.type_after == packet::type_binary_event);
    CHECK(e.result);
}

TEST_CASE("encoding twice gives the same frame: the settled type stays") {
    packet p("/nsp", obj({{"b", bin(x)}}), 3, false);
    std::string first, second;
    buffer_list first_buffers, second_buffers;
    p.accept(first, first_buffers);
    p.accept(second, second_buffers);
    CHECK(first == second);
    CHECK(first == "451-/nsp,3{\"b\":{\"_placeholder\":true,\"num\":0}}");
    CHECK(second_buffers == first_buffers);
}

TEST_CASE("JSON of message trees, through the value functions and through the frame") {
    struct row {
        node msg;
        const char* json;
        buffer_list buffers;
    };
    const buffer empty = bytes("");
    const row rows[] = {
        {obj({{"desc", str("Bin of 100 bytes")}, {"bin1", bin(x)}, {"bin2", bin(y)}}),
         "{\"bin1\":{\"_placeholder\":true,\"num\":0},\"bin2\":{\"_placeholder\":true,\"num\":1},"
         "\"desc\":\"Bin of 100 bytes\"}",
         {x, y}},
        // pre-order, members by key: b before z, so Z is numbered before Y
        {arr({str("a"), bin(x), obj({{"z", bin(y)}, {"b", arr({bin(z)})}})}),
         "[\"a\",{\"_placeholder\":true,\"num\":0},{\"b\":[{\"_placeholder\":true,\"num\":1}],"
         "\"z\":{\"_placeholder\":true,\"num\":2}}]",
         {x, z, y}},
        {arr({}), "[]", {}},
        {obj({}), "{}", {}},
        {bin(x), "{\"_placeholder\":true,\"num\":0}", {x}},
        {arr({bin(empty)}), "[{\"_placeholder\":true,\"num\":0}]", {empty}},
        {arr({bin(x), bin(x)}), "[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]", {x, x}},
        {obj({{"z", integer(1)}, {"a", integer(2)}}), "{\"a\":2,\"z\":1}", {}},
        {str(std::string("a\0b", 3)), "\"a\\u0000b\"", {}},
        {str("\"\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xff"),
         "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\xc3\xa9\xff\"",
         {}},
        {obj({{"k\"\n", integer(0)}}), "{\"k\\\"\\n\":0}", {}},
        {arr({integer(std::numeric_limits<std::int64_t>::min()), integer(std::numeric_limits<std::int64_t>::max())}),
         "[-9223372036854775808,9223372036854775807]",
         {}},
        {arr({dbl(2), dbl(0), dbl(-0.0), dbl(1e30), dbl(0.1), dbl(-1.5e-300), dbl(5e-324)}),
         "[2.0,0.0,-0.0,1e30,0.1,-1.5e-300,5e-324]",
         {}},
        {arr({bool_message::create(true), bool_message::create(false), null_message::create()}),
         "[true,false,null]",
         {}},
    };
    for (const auto& r : rows) {
        INFO(r.json);
        buffer_list from_values, from_frame;
        CHECK(value_json(r.msg, from_values) == r.json);
        CHECK(frame_json(r.msg, from_frame) == r.json);
        CHECK(from_values == r.buffers);
        CHECK(from_frame == r.buffers);
    }
}

TEST_CASE("encoding shares binaries and references strings") {
    const node text = str(std::string(64, 's'));
    const buffer big = bytes(std::string(1 << 20, 'b'));
    const node tree = arr({text, bin(big)});

    rapidjson::Document doc;
    buffer_list buffers;
    accept_message(*tree, doc, doc, buffers);
    CHECK(doc[0].GetString() == text->get_string().data());
    REQUIRE(buffers.size() == 1);
    CHECK(buffers[0] == big);
    CHECK(big.use_count() == 3);  // ours, the binary message's, the list's
}

TEST_CASE("non-finite doubles are written as null, and the frame goes on") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const node tree = arr({dbl(1), dbl(nan), dbl(2), obj({{"a", dbl(inf)}, {"b", dbl(-inf)}})});
    buffer_list a, b;
    CHECK(value_json(tree, a) == "[1.0,null,2.0,{\"a\":null,\"b\":null}]");
    CHECK(frame_json(tree, b) == "[1.0,null,2.0,{\"a\":null,\"b\":null}]");
}

TEST_CASE("an empty pointer inside a container is written as null") {
    const node tree = arr({nullptr, obj({{"gone", nullptr}}), integer(1)});
    buffer_list a, b;
    CHECK(value_json(tree, a) == "[null,{\"gone\":null},1]");
    CHECK(frame_json(tree, b) == "[null,{\"gone\":null},1]");
}

namespace {

// `inner` inside `levels` arrays.
node nested(std::size_t levels, node inner) {
    for (std::size_t i = 0; i < levels; ++i)
        inner = arr({std::move(inner)});
    return inner;
}

}  // namespace

TEST_CASE("a packet whose frame would not read back is refused, and nothing is appended") {
    struct row {
        packet p;
        buffer_list on_entry;
        const char* problem;  // in what()
    };
    const char* const not_found = "must be a string, binary, array or object";
    const char* const bad_nsp = "namespace must begin with";
    const char* const not_carried = "other than event or ack";
    const char* const bad_type = "not one of 0 to 6";
    const char* const bad_frame = "frame kind";
    const char* const too_deep = "deeper than max_json_depth";
    const row rows[] = {
        // a top-level scalar: its JSON is never found, or read as the ack id
        {packet("/", integer(5), 12, false), {}, not_found},
        {packet("/", bool_message::create(true), 12, false), {}, not_found},
        {packet("/", integer(9), 2147483647, false), {}, not_found},
        {packet("/nsp", dbl(1.5), -1, true), {}, not_found},
        {packet(packet::type_error, "/", null_message::create()), {}, not_found},
        // namespaces the decoder ends at a "," or never finds
        {packet("/a,b", arr({str("ev")}), -1, false), {}, bad_nsp},
        {packet("chat", arr({str("ev")}), 3, false), {}, bad_nsp},
        {packet(packet::type_connect, ",", nullptr), {}, bad_nsp},
        // attachments a peer would not collect
        {packet(packet::type_connect, "/nsp", bin(x)), {}, not_carried},
        {packet(packet::type_error, "/", arr({bin(x)})), {}, not_carried},
        {packet(packet::type_connect, "/", arr({})), {x}, not_carried},
        {packet("/", nullptr, 1, false), {x}, "without a message"},
        // types and frame kinds without a digit or byte that reads back
        {packet(static_cast<packet::type>(7), "/", arr({})), {}, bad_type},
        {packet(static_cast<packet::type>(7 | packet::type_undetermined), "/", arr({})), {}, bad_type},
        {packet(static_cast<packet::type>(-48), "/", arr({})), {}, bad_type},
        {packet(static_cast<packet::frame_type>(-44)), {}, bad_frame},  // 0x04, an attachment to a manager
        {packet(static_cast<packet::frame_type>(80)), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(-177)), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(std::numeric_limits<std::int32_t>::max())), {}, bad_frame},
        {packet(static_cast<packet::frame_type>(std::numeric_limits<std::int32_t>::min())), {}, bad_frame},
        // an application object that would read back as a placeholder
        {packet("/", arr({obj({{"_placeholder", bool_message::create(true)}, {"num", integer(0)}})}), -1, false),
         {},
         "\"_placeholder\""},
        // nesting past the limit, refused after a binary was already taken
        {packet("/", arr({bin(x), nested(kiv::max_json_depth, arr({}))}), -1, false), {y}, too_deep},
        {packet("/", nested(kiv::max_json_depth, bin(x)), -1, false), {}, too_deep},
    };
    for (const auto& r : rows) {
        INFO(describe(r.p) << " with " << r.on_entry.size() << " old entries");
        packet p = r.p;
        std::string payload = "kept:";
        buffer_list buffers = r.on_entry;
        try {
            p.accept(payload, buffers);
            FAIL("accepted: " << payload);
        } catch (const std::invalid_argument& e) {
            CHECK_THAT(e.what(), Catch::Contains(r.problem));
        }
        CHECK(payload == "kept:");
        CHECK(buffers == r.on_entry);
        CHECK(p.get_type() == r.p.get_type());
    }
}

TEST_CASE("an object whose \"_placeholder\" is not true is an ordinary object") {
    const encoded e = encode(packet("/", obj({{"_placeholder", bool_message::create(false)}}), -1, false));
    CHECK(e.payload == "42{\"_placeholder\":false}");
}

TEST_CASE("trees at the depth limit are written, deeper ones refused however deep") {
    // max_json_depth levels, the last one a binary's placeholder
    encoded e = encode(packet("/", nested(kiv::max_json_depth - 1, bin(x)), -1, false));
    const std::string open(kiv::max_json_depth - 1, '['), close(kiv::max_json_depth - 1, ']');
    CHECK(e.payload == "451-" + open + "{\"_placeholder\":true,\"num\":0}" + close);
    CHECK(e.buffers.size() == 1);
    e = encode(packet("/", nested(kiv::max_json_depth - 1, arr({})), -1, false));
    CHECK(e.payload == "42[" + open + close + "]");

    // Two million levels: refused at the limit, so neither the walk nor the
    // value mapping recurses past it; destroying the tree does not recurse.
    const node deep = nested(2000000, arr({bin(x)}));
    packet p("/", deep, -1, false);
    std::string payload;
    buffer_list buffers;
    CHECK_THROWS_AS(p.accept(payload, buffers), const std::invalid_argument&);
    CHECK(payload.empty());

    rapidjson::Document doc;
    buffer_list value_buffers = {y};
    CHECK_THROWS_AS(accept_message(*arr({bin(x), deep}), doc, doc, value_buffers), const std::invalid_argument&);
    CHECK(doc.IsNull());
    CHECK(value_buffers == buffer_list{y});
}
