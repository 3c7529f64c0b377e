// Decoding: text frames into packets, JSON into messages, attachments.
#include <catch.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// frame and type are plain ints because parse can leave values there that no constant names, such
// as -48 or 7.
struct decoded {
    bool result;
    int frame;
    int type;
    std::string nsp;
    // -1 stands for no ack id. A frame can also carry a negative id of its own, as "42-5" does.
    std::int32_t pack_id;
    std::string msg;
};

// The packet comes from the caller, so one test can decode several frames into the same packet and
// see what stays from the frame before.
decoded decode_into(packet& p, const std::string& frame) {
    // parse runs first and on its own, as the getters below read the state it leaves.
    const bool result = p.parse(frame);
    return {result,
            p.get_frame(),
            p.get_type(),
            p.get_nsp(),
            static_cast<std::int32_t>(p.get_pack_id()),
            kiv::to_string(p.get_message())};
}

// Decodes `json` with the attachments through the frames, as a peer sends
// it. A frame's JSON must start with a bracket, brace or quote, so the value
// travels as the one element of an array; JSON that does not parse gives the
// null message in place of the array.
node through_frames(const std::string& json, const buffer_list& attachments) {
    // Without attachments the value goes out as an event, "42[...]". With two of them it goes out
    // as a binary event, "452-[...]", where the 2 is the count the packet then waits for.
    packet p;
    if (attachments.empty()) {
        REQUIRE_FALSE(p.parse("42[" + json + "]"));
    } else {
        REQUIRE(p.parse("45" + std::to_string(attachments.size()) + "-[" + json + "]"));
        // Each attachment but the last must report that more are awaited. With two, the first
        // gives 1 < 2, true, and the second 2 < 2, false.
        for (std::size_t i = 0; i < attachments.size(); ++i)
            REQUIRE(p.parse_buffer(*attachments[i]) == (i + 1 < attachments.size()));
    }
    node array = p.get_message();
    // A null pointer means that the packet has no message; a null message, tested next, means that
    // its JSON did not parse. Only the first would make the calls below invalid.
    REQUIRE(array);
    if (array->get_flag() == message::flag_null)
        return array;
    // Exactly one element, or text in `json` has broken out of the array put around it.
    REQUIRE(array->get_vector().size() == 1);
    return array->get_vector()[0];
}

// Decodes `json` through a parsed document, as an application holding one does.
node through_document(const std::string& json, const buffer_list& attachments) {
    // The document ends with this function while the tree is returned and read later, so the tree
    // must not refer to memory of the document.
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    REQUIRE_FALSE(doc.HasParseError());
    return from_json(doc, attachments);
}

// nested(2, "1") gives "[[1]]". With no inner text the innermost array is empty, so the nesting is
// exactly `depth`.
std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The type a fresh packet shows after a frame that is not a message, such as a ping or a pong,
// since those carry no type digit.
const int kept = packet::type_undetermined;

}  // namespace

TEST_CASE("worked examples of frame decoding") {
    // The event's own array is the outermost bracket, so it counts as one of the levels, and this
    // frame sits exactly on the limit.
    const std::string deepest = "42" + nested(max_json_depth);
    const std::string too_deep = "42" + nested(max_json_depth + 1);
    struct row {
        std::string frame;
        decoded expected;
    };
    // -48 is what a missing digit gives: a NUL, 0, less the character '0', 48. The empty frame
    // lacks its frame digit and "4" its type digit. After an invalid type the namespace of a fresh
    // packet stays empty, whereas a valid type without a namespace gives "/". The frame with a NUL
    // is built with its length, 10, because a plain literal would end at the NUL.
    const row rows[] = {
        {"3", {false, packet::frame_pong, kept, "/", -1, "<none>"}},
        {"2", {false, packet::frame_ping, kept, "/", -1, "<none>"}},
        {"40", {false, packet::frame_message, packet::type_connect, "/", -1, "<none>"}},
        {"40/nsp", {false, packet::frame_message, packet::type_connect, "/nsp", -1, "<none>"}},
        {"44\"error\"", {false, packet::frame_message, packet::type_error, "/", -1, "\"error\""}},
        {"44/nsp,\"error\"", {false, packet::frame_message, packet::type_error, "/nsp", -1, "\"error\""}},
        {"42/nsp,1001[\"event\",\"text\"]",
         {false, packet::frame_message, packet::type_event, "/nsp", 1001, "[\"event\",\"text\"]"}},
        {"431111[\"ack\",{\"count\":5}]",
         {false, packet::frame_message, packet::type_ack, "/", 1111, "[\"ack\",{\"count\":5}]"}},
        {"452-/nsp,101[\"bin_event\",[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0},\"text\"]]",
         {true, packet::frame_message, packet::type_binary_event, "/nsp", 101, "<none>"}},
        {"0{\"a\":1}", {false, 0, kept, "/", -1, "{\"a\":1}"}},
        {"", {false, -48, kept, "/", -1, "<none>"}},
        {"4", {false, packet::frame_message, -48, "", -1, "<none>"}},
        {"47[\"a\"]", {false, packet::frame_message, 7, "", -1, "<none>"}},
        {"42[\"a\"", {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        // a raw control byte in a string, before an escape or after one
        {"42[\"\x01\\n\"]", {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        {"42[\"\\n\x01\"]", {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        // white space before the ack id is skipped, text after its digits ignored
        {"42 7[\"a\"]", {false, packet::frame_message, packet::type_event, "/", 7, "[\"a\"]"}},
        {"427x[\"a\"]", {false, packet::frame_message, packet::type_event, "/", 7, "[\"a\"]"}},
        {"42-5[\"a\"]", {false, packet::frame_message, packet::type_event, "/", -5, "[\"a\"]"}},
        {"42-2147483648[\"a\"]",
         {false, packet::frame_message, packet::type_event, "/", std::numeric_limits<std::int32_t>::min(), "[\"a\"]"}},
        // the namespace runs from the first "/" to the first ","
        {"42/a/b,[\"x\"]", {false, packet::frame_message, packet::type_event, "/a/b", -1, "[\"x\"]"}},
        {"42/nsp,[\"a\"]", {false, packet::frame_message, packet::type_event, "/nsp", -1, "[\"a\"]"}},
        // an ack id without JSON after it, as an ack without message is written
        {"43/nsp,12", {false, packet::frame_message, packet::type_ack, "/nsp", 12, "<none>"}},
        {"4212", {false, packet::frame_message, packet::type_event, "/", 12, "<none>"}},
        {"43/nsp,", {false, packet::frame_message, packet::type_ack, "/nsp", -1, "<none>"}},
        {"421,/x", {false, packet::frame_message, packet::type_event, "/x", -1, "<none>"}},
        {"2probe", {false, packet::frame_ping, kept, "/", -1, "<none>"}},
        // one JSON value, then white space only; the reader stops at a NUL
        {"42[\"a\"] x", {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        {"42[\"a\"] \t\r\n", {false, packet::frame_message, packet::type_event, "/", -1, "[\"a\"]"}},
        {std::string("42[\"a\"]\0[x", 10), {false, packet::frame_message, packet::type_event, "/", -1, "[\"a\"]"}},
        {"42[{\"_placeholder\":true,\"num\":0}]",
         {false, packet::frame_message, packet::type_event, "/", -1, "[<none>]"}},
        // a binary type without "-" reads the frame's leading digits as the ack id
        {"451[\"a\"]", {true, packet::frame_message, packet::type_binary_event, "/", 451, "<none>"}},
        {"451-", {false, packet::frame_message, packet::type_binary_event, "/", -1, "<none>"}},
        // a binary packet that announces no attachment is complete at once
        {"450-[\"up\"]", {false, packet::frame_message, packet::type_binary_event, "/", -1, "[\"up\"]"}},
        {"460-/nsp,4[{\"_placeholder\":true,\"num\":0}]",
         {false, packet::frame_message, packet::type_binary_ack, "/nsp", 4, "[<none>]"}},
        {"451000-[\"a\"]", {true, packet::frame_message, packet::type_binary_event, "/", -1, "<none>"}},
        // nesting up to the limit decodes; one level more is a parse error
        {deepest, {false, packet::frame_message, packet::type_event, "/", -1, nested(max_json_depth)}},
        {too_deep, {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        {"42" + std::string(1000000, '['), {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
        {"42" + std::string(100000, '{'), {false, packet::frame_message, packet::type_event, "/", -1, "null"}},
    };
    for (const auto& r : rows) {
        // Some frames are up to a million brackets long, so only the start is shown.
        INFO(r.frame.substr(0, 80));
        // A new packet for each row, because an invalid type leaves the old namespace in place and
        // rows would otherwise affect each other.
        packet p;
        const decoded d = decode_into(p, r.frame);
        CHECK(d.result == r.expected.result);
        CHECK(d.frame == r.expected.frame);
        CHECK(d.type == r.expected.type);
        CHECK(d.nsp == r.expected.nsp);
        CHECK(d.pack_id == r.expected.pack_id);
        CHECK(d.msg == r.expected.msg);
    }
}

TEST_CASE("every decode replaces what the packet held") {
    packet p;
    decode_into(p, "42/nsp,1001[\"event\",\"text\"]");
    // The second frame names no namespace, so it must go back to "/" instead of keeping "/nsp"
    // from the first.
    decoded d = decode_into(p, "431111[\"ack\",{\"count\":5}]");
    CHECK(d.nsp == "/");
    decode_into(p, "40/nsp");
    CHECK(decode_into(p, "40").nsp == "/");
    // Fills the namespace, the ack id and the message, so that the next frame has something to
    // keep and something to clear.
    decode_into(p, "42/nsp,7[1]");
    d = decode_into(p, "4");  // an invalid type keeps the namespace, clears the rest
    CHECK(d.nsp == "/nsp");
    CHECK(d.pack_id == -1);
    CHECK(d.msg == "<none>");

    // A frame decoded into a waiting packet drops the wait.
    REQUIRE(p.parse("451-[{\"_placeholder\":true,\"num\":0}]"));
    CHECK_FALSE(p.parse("42[\"a\"]"));
    // The wait for one attachment ended with the text frame, so this one is refused and the
    // message of that frame stays.
    CHECK_FALSE(p.parse_buffer("late"));
    CHECK(kiv::to_string(p.get_message()) == "[\"a\"]");
}

TEST_CASE("malformed header numbers raise the standard number exceptions") {
    // `what` tells which number could not be read: stoul stands for the attachment count and stoi
    // for the ack id.
    struct row {
        const char* frame;
        bool out_of_range;  // else invalid_argument
        const char* what;
    };
    // In 45["a-b"] the "-" inside the string is taken as the end of the count, which then starts
    // with a bracket and is no number. 4294967297 is 2^32 + 1 and would pass for 1 if it were cut
    // to 32 bits. 2147483648 is one above the largest 32-bit ack id, and -2147483649 is one below
    // the smallest.
    const row rows[] = {
        {"45-[\"a\"]", false, "stoul"},
        {"45[\"a-b\"]", false, "stoul"},
        {"45", false, "stoul"},
        {"45x-[\"a\"]", false, "stoul"},
        {"4518446744073709551616-[\"a\"]", true, "stoul"},
        // more attachments than a receiver waits for, or a count beyond 32 bits
        {"451001-[\"a\"]", true, "stoul"},
        {"464294967295-[\"a\"]", true, "stoul"},
        {"454294967296-[\"a\"]", true, "stoul"},
        {"454294967297-[\"a\"]", true, "stoul"},
        {"2ab[1]", false, "stoi"},
        {"42/nsp,x[\"a\"]", false, "stoi"},
        {"43/nsp,x", false, "stoi"},
        // a comma before the namespace ends none: "/x," is read as the ack id
        {"421,/x,[\"a\"]", false, "stoi"},
        {"4299999999999", true, "stoi"},
        {"422147483648[\"a\"]", true, "stoi"},
        {"42-2147483649[\"a\"]", true, "stoi"},
        {"42999999999999999999999999999999[\"a\"]", true, "stoi"},
    };
    for (const auto& r : rows) {
        INFO(r.frame);
        packet p;
        try {
            p.parse(r.frame);
            // Reached when parse accepts the frame. FAIL throws a type of Catch's own, which
            // neither handler below catches, so the failure is not mistaken for a number
            // exception.
            FAIL("no exception");
        } catch (const std::out_of_range& e) {
            CHECK(r.out_of_range);
            CHECK(std::string(e.what()) == r.what);
        } catch (const std::invalid_argument& e) {
            // The two exception types are siblings under logic_error, so the order of the handlers
            // does not matter and each can check the flag by itself.
            CHECK_FALSE(r.out_of_range);
            CHECK(std::string(e.what()) == r.what);
        }
    }

    packet p;
    // Leaves "/old" in the packet, so the checks below can tell whether a failed parse got as far
    // as the namespace.
    decode_into(p, "40/old");
    CHECK_THROWS_AS(p.parse("45-/new,[\"a\"]"), const std::invalid_argument&);
    CHECK(p.get_nsp() == "/old");  // a count that cannot be read leaves the namespace
    // The count reads as a number here but is too large. It must be refused before the namespace
    // is stored, just like a count that is no number at all.
    CHECK_THROWS_AS(p.parse("454294967297-/new,[{\"_placeholder\":true,\"num\":0}]"), const std::out_of_range&);
    CHECK(p.get_nsp() == "/old");
    // The failed frame announced attachments, yet it must not leave the packet waiting for them.
    CHECK_FALSE(p.parse_buffer("x"));  // nothing is awaited
    CHECK(p.get_message() == nullptr);
    // The header is taken from left to right: the namespace is stored by the time the "x" fails as
    // an ack id. A caller that goes on using the packet after this exception finds the new
    // namespace and no message.
    CHECK_THROWS_AS(p.parse("42/new,x[\"a\"]"), const std::invalid_argument&);
    CHECK(p.get_nsp() == "/new");  // an ack id that cannot be read comes after it
    CHECK(p.get_message() == nullptr);
}

TEST_CASE("JSON to message, through a document and through the frames") {
    // The sizes differ so that the printed text tells which attachment was picked: 100 bytes is
    // index 0 and 50 bytes is index 1.
    const buffer a = bytes(std::string(100, '\0'));
    const buffer b = bytes(std::string(50, '\0'));
    struct row {
        // The bare value; through_frames puts it into an array, while the other two ways take it
        // as the whole text.
        const char* json;
        buffer_list attachments;
        const char* msg;
    };
    // An object is a placeholder only if its "_placeholder" is the boolean true; 1, "true" or an
    // object in that place leaves it an ordinary object. Without a "num" the index is 0, while a
    // "num" of the wrong kind names nothing. -0 is an integer and loses its sign, but -0.0 is a
    // double and keeps it. 18446744073709551615 prints as ...616.0 because doubles just below 2^64
    // are 2048 apart, and 2^64 is the nearest one.
    const row rows[] = {
        {"{\"_placeholder\":true,\"num\":0}", {a}, "<binary 100 bytes>"},
        {"{\"_placeholder\":true,\"num\":0}", {}, "<none>"},
        {"{\"_placeholder\":true,\"num\":-1}", {a, b}, "<none>"},
        {"{\"_placeholder\":true,\"num\":2}", {a, b}, "<none>"},
        {"{\"num\":1,\"_placeholder\":true,\"x\":5}", {a, b}, "<binary 50 bytes>"},
        {"{\"_placeholder\":true}", {a}, "<binary 100 bytes>"},
        {"{\"_placeholder\":false,\"num\":0}", {a}, "{\"_placeholder\":false,\"num\":0}"},
        {"{\"_placeholder\":1,\"num\":0}", {a}, "{\"_placeholder\":1,\"num\":0}"},
        {"{\"_placeholder\":\"true\",\"num\":0}", {a}, "{\"_placeholder\":\"true\",\"num\":0}"},
        {"{\"_placeholder\":{\"_placeholder\":true},\"num\":0}",
         {a},
         "{\"_placeholder\":<binary 100 bytes>,\"num\":0}"},
        // the member of each name that the object keeps, the last, decides
        {"{\"_placeholder\":false,\"_placeholder\":true}", {a}, "<binary 100 bytes>"},
        {"{\"_placeholder\":true,\"_placeholder\":false}", {a}, "{\"_placeholder\":false}"},
        {"{\"_placeholder\":1,\"_placeholder\":true}", {a}, "<binary 100 bytes>"},
        {"{\"_placeholder\":true,\"_placeholder\":1}", {a}, "{\"_placeholder\":1}"},
        {"{\"_placeholder\":true,\"num\":1,\"num\":0}", {a, b}, "<binary 100 bytes>"},
        {"{\"_placeholder\":true,\"num\":0,\"num\":1}", {a, b}, "<binary 50 bytes>"},
        {"{\"_placeholder\":true,\"num\":0,\"num\":\"0\"}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":\"0\",\"num\":0}", {a}, "<binary 100 bytes>"},
        {"[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0},\"text\"]",
         {a, b},
         "[<binary 50 bytes>,<binary 100 bytes>,\"text\"]"},
        {"[{\"_placeholder\":true,\"num\":5}]", {}, "[<none>]"},
        {"{\"x\":[{\"y\":{\"_placeholder\":true,\"num\":1}}]}", {a, b}, "{\"x\":[{\"y\":<binary 50 bytes>}]}"},
        // only an integer in the signed 32-bit range names an attachment
        {"{\"_placeholder\":true,\"num\":4294967296}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":2147483648}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":-2147483649}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":18446744073709551615}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":0.0}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":\"0\"}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":null}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":false}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":[0]}", {a}, "<none>"},
        {"{\"_placeholder\":true,\"num\":{}}", {a}, "<none>"},
        // objects: later duplicates replace, keys in ascending order
        {"{\"a\":1,\"a\":2}", {}, "{\"a\":2}"},
        {"{\"b\":1,\"a\":2}", {}, "{\"a\":2,\"b\":1}"},
        {"{\"k\\u0000\":1,\"\":null}", {}, "{\"\":null,\"k\\u0000\":1}"},
        // keys out of order, repeated before and after they first go astray,
        // in objects nested in such objects
        {"{\"b\":1,\"a\":2,\"b\":3,\"a\":4,\"c\":5}", {}, "{\"a\":4,\"b\":3,\"c\":5}"},
        {"{\"a\":1,\"c\":2,\"b\":3,\"a\":9,\"d\":0,\"c\":7}", {}, "{\"a\":9,\"b\":3,\"c\":7,\"d\":0}"},
        {"{\"z\":{\"y\":1,\"x\":2},\"a\":[{\"n\":1,\"m\":2},{\"b\":{\"d\":0,\"c\":1}}],\"m\":3}",
         {},
         "{\"a\":[{\"m\":2,\"n\":1},{\"b\":{\"c\":1,\"d\":0}}],\"m\":3,\"z\":{\"x\":2,\"y\":1}}"},
        {"{\"y\":{\"num\":0,\"_placeholder\":true},\"x\":1,\"w\":{\"num\":0,\"_placeholder\":false}}",
         {a},
         "{\"w\":{\"_placeholder\":false,\"num\":0},\"x\":1,\"y\":<binary 100 bytes>}"},
        // numbers
        {"9223372036854775807", {}, "9223372036854775807"},
        // above the signed range, the nearest double, as beyond 64 bits
        {"9223372036854775808", {}, "9223372036854775808.0"},
        {"10000000000000000000", {}, "1e+19"},
        {"18446744073709551615", {}, "18446744073709551616.0"},
        {"18446744073709551616", {}, "18446744073709551616.0"},
        {"-9223372036854775808", {}, "-9223372036854775808"},
        {"-9223372036854775809", {}, "-9223372036854775808.0"},
        {"[5,5.0,-0,-0.0,2e3,-0.5,1E2,1e+2]", {}, "[5,5.0,0,-0.0,2000.0,-0.5,100.0,100.0]"},
        {"[4294967295,4294967296,-2147483648,-2147483649]", {}, "[4294967295,4294967296,-2147483648,-2147483649]"},
        {"\"a\\u0000b\"", {}, "\"a\\u0000b\""},
        {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", {}, "\"\xC3\xA9\xF0\x9F\x98\x80\\n/\""},
        {"\"\\u07ff\\u0800\"", {}, "\"\xDF\xBF\xE0\xA0\x80\""},  // the last of two bytes, the first of three
        {"[true,false,null,[],{}]", {}, "[true,false,null,[],{}]"},
    };
    // Each row goes three ways: through a RapidJSON document, through the packet's frames and
    // through parse_json. All must give the same text, so a rule changed in one reader has to be
    // changed in the others.
    for (const auto& r : rows) {
        INFO(r.json);
        CHECK(kiv::to_string(through_document(r.json, r.attachments)) == r.msg);
        CHECK(kiv::to_string(through_frames(r.json, r.attachments)) == r.msg);
        CHECK(kiv::to_string(parse_json(r.json, r.attachments).value) == r.msg);
    }
}

TEST_CASE("long arrays keep every element in order, wherever they sit") {
    // run(3, 5) gives "[5,12,19]". The numbers differ from one another, so an element lost,
    // repeated or moved changes the text.
    const auto run = [](int n, int first) {
        std::string text = "[";
        for (int i = 0; i < n; ++i)
            text += (i ? "," : "") + std::to_string(first + i * 7);
        return text + "]";
    };
    // Around the length where an array takes over the decoder's element
    // stack, alone, after and before other elements, and nested.
    for (const int n : {4095, 4096, 4097, 10000}) {
        // Starts below zero, so the run holds a negative number as well: -3, 4, 11 and so on.
        const std::string long_run = run(n, -3);
        // Puts the parts together as they are, so the commas between elements have to be among
        // them.
        const auto join = [](std::initializer_list<std::string> parts) {
            std::string text;
            for (const std::string& part : parts)
                text += part;
            return text;
        };
        // The shapes differ in what was decoded before the long array ends: nothing, a few
        // elements of other kinds, another long array, or outer arrays still open. run(n / 2, 9)
        // adds an array of half the length, and run(n + 1, 0) one just past it.
        const std::string texts[] = {
            long_run,
            join({"[", long_run, "]"}),
            join({"[1,\"a\",", long_run, ",2]"}),
            join({"[", run(3, 5), ",", long_run, ",", long_run, "]"}),
            join({"[", run(n / 2, 9), ",[1,", long_run, "],{\"k\":", long_run, "}]"}),
            join({"[[[", long_run, "],", run(n + 1, 0), "]]"}),
        };
        for (const std::string& text : texts) {
            INFO("n " << n << ", " << text.substr(0, 40));
            buffer_list none;
            // The texts have no white space and their one object has a single key, so the writer
            // must give back exactly what was read.
            CHECK(to_json(parse_json(text).value, none) == text);
            CHECK(to_json(through_frames(text, {}), none) == text);
        }
    }
}

TEST_CASE("a placeholder shares its attachment; two placeholders share one") {
    const buffer a = bytes("attachment");
    rapidjson::Document doc;
    doc.Parse("[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":0}]");
    // The braces make a temporary list that holds a reference of its own to the attachment. It is
    // gone at the end of this statement, before the count below is taken.
    const node tree = from_json(doc, {a});
    REQUIRE(tree->get_vector().size() == 2);
    CHECK(tree->get_vector()[0]->get_binary() == a);
    CHECK(tree->get_vector()[1]->get_binary() == a);
    // One reference is `a` itself and two belong to the placeholders' nodes. A higher count would
    // mean that something else still holds the bytes, a lower one that a node made a copy.
    CHECK(a.use_count() == 3);
}

TEST_CASE("a value nested deeper than the limit becomes no message at all") {
    CHECK(kiv::to_string(through_document(nested(max_json_depth), {})) == nested(max_json_depth));
    // from_json gives a null pointer here, whereas a frame nested too deeply gives a null message.
    CHECK(through_document(nested(max_json_depth + 1), {}) == nullptr);
    // The object counts as a level too: one for it and max_json_depth for the arrays is one too
    // many.
    CHECK(through_document("{\"a\":" + nested(max_json_depth) + "}", {}) == nullptr);
}

TEST_CASE("numbers read back correctly rounded") {
    // The expected values are hexadecimal, which states the bits of a double directly and needs no
    // decimal rounding by the compiler.
    struct row {
        const char* text;
        double value;
    };
    // 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53.
    // 0x1p-1022 is the smallest normal double, and the row before it is the largest one below
    // that. Half the smallest double is about 2.47032822920623272e-324: the row ending in 328 lies
    // just above and rounds up, while the one ending in 327 lies just below and gives zero.
    const row rows[] = {
        {"0.184467440737095516159", 0x1.79ca10c924223p-3},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
        {"2.2250738585072012e-308", 0x1p-1022},
        {"1e23", 0x1.52d02c7e14af6p+76},
        {"8.98846567431158e307", 0x1p+1023},
        {"9007199254740993.0", 0x1p+53},
        {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
        {"1.7976931348623158e308", 0x1.fffffffffffffp+1023},  // RapidJSON reads infinity
        {"4.9e-324", 0x0.0000000000001p-1022},
        {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
        {"1e-320", 0x0.00000000007e8p-1022},
        {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96},
        {"0.30000000000000004", 0x1.3333333333334p-2},
        {"7.2057594037927933e16", 0x1p+56},
        // too small for a double: zero, with its sign
        {"2.4703282292062327e-324", 0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.00001e-330", 0.0},
        {"1000e-400", 0.0},
    };
    for (const auto& r : rows) {
        INFO(r.text);
        const node n = through_frames(r.text, {});
        REQUIRE(n);
        // Holds for the row of thirty digits too: it has no fraction or exponent but is too large
        // for 64 bits.
        CHECK(n->get_flag() == message::flag_double);
        const double got = n->get_double();
        // 0.0 == -0.0 is true, so the comparison below would not notice a lost sign.
        CHECK(std::signbit(got) == std::signbit(r.value));
        CHECK(got == r.value);
    }
    // Around the limits of the exact reading (digits within 53 bits, a
    // decimal exponent within 22), against the C library's correctly
    // rounded strtod.
    for (const char* text : {"0.1",
                             "-0.0",
                             "1e22",
                             "1e-22",
                             "1e23",
                             "1e-23",
                             "9007199254740992e22",
                             "9007199254740993e22",
                             "9007199254740991e-22",
                             "9007199254740993.0e-1",
                             "123456.789e-3",
                             "-3.14159265358979",
                             "13.123456",
                             "1234567890123456789e-5",
                             "12345678901234567890e-5",
                             "0.000000000000000000001",
                             "4.35e-20",
                             "1.5e+1",
                             "5e-0",
                             "0.000e5"}) {
        INFO(text);
        const node n = through_frames(text, {});
        REQUIRE(n);
        // strtod takes the same text and is the reference here, so no expected value has to be
        // written out by hand. "-0.0" is why the sign is compared again.
        const double expected = std::strtod(text, nullptr);
        CHECK(std::signbit(n->get_double()) == std::signbit(expected));
        CHECK(n->get_double() == expected);
    }
    // too big for a double: a parse error, as any JSON that does not parse
    // (1.7976931348623158623157e308 lies beyond the midpoint between the
    // largest double and the next power of two: it rounds to infinity.)
    for (const char* text :
         {"1e309", "10e308", "1.7976931348623159e308", "1.7976931348623158623157e308", "-1e400", "[1,1e999]"}) {
        INFO(text);
        // One number that is too big spoils the whole frame, even as the second element of an
        // array as in [1,1e999]. The packet shows only the null message; parse_json also tells the
        // reason.
        CHECK(kiv::to_string(through_frames(text, {})) == "null");
        CHECK(parse_json(text).error == json_error::number_too_big);
    }
}

TEST_CASE("every finite double the encoder writes reads back bit for bit") {
    // The seed is fixed, so a run that fails can be repeated with the same bit patterns.
    std::mt19937_64 random(20261222);
    // Random bits spread over the whole range of exponents and seldom give everyday sizes, so
    // numbers from 0 up to 1000 are mixed in.
    std::uniform_real_distribution<double> small(0.0, 1000.0);
    std::vector<node> values;
    // A pass adds one value or two, so the list ends with 200000 or 200001 before the edge cases
    // are added. Later checks therefore use values.size().
    while (values.size() < 200000) {
        const std::uint64_t bits = random();
        double d;
        // Copying the bytes is the way to view an integer's bits as a double without breaking the
        // aliasing rules.
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs are left out, as JSON has no number for them.
        if (std::isfinite(d))
            values.push_back(kiv::make(d));
        values.push_back(kiv::make(small(random)));
    }
    // Both zeros, the smallest double with each sign, the smallest normal and the largest finite
    // double, and values near the ends of the exact reading.
    for (double d : {0.0, -0.0, 5e-324, -5e-324, 0x1p-1022, 0x1.fffffffffffffp+1023, 0.1, 1e22, 1e23})
        values.push_back(kiv::make(d));

    packet out("/", kiv::array(values), -1, false);
    std::string frame;
    buffer_list none;
    // The tree holds no binary, so the whole packet is in `frame` and the list stays empty.
    out.accept(frame, none);
    packet in;
    in.parse(frame);
    REQUIRE(in.get_message());
    const auto& back = in.get_message()->get_vector();
    // Ends the test if the sizes differ, since the loop below uses one index for both lists.
    REQUIRE(back.size() == values.size());
    // Counting gives a single check at the end instead of hundreds of thousands.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The kind is tested first: a double written without its ".0" would come back as an
        // integer node, and get_double would be the wrong call for it. Comparing bits also tells
        // -0.0 from 0.0.
        if (back[i]->get_flag() != message::flag_double ||
            bits_of(back[i]->get_double()) != bits_of(values[i]->get_double()))
            ++differing;
    }
    CHECK(differing == 0);
}

TEST_CASE("attachment collection") {
    // The numbers are crossed on purpose: the first placeholder names attachment 1. Filling places
    // in order of arrival would swap the two sizes in the result.
    const std::string bin_event =
        "452-/nsp,101[\"bin_event\",[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0},\"text\"]]";

    SECTION("the worked example") {
        packet p;
        REQUIRE(p.parse(bin_event));
        CHECK(p.pending_attachments() == 2);
        CHECK(p.parse_buffer(std::string(100, '\0')));
        CHECK(p.pending_attachments() == 1);
        // No half-filled message can be seen; the message appears with the last attachment.
        CHECK(p.get_message() == nullptr);
        CHECK_FALSE(p.parse_buffer(std::string(50, '\0')));
        CHECK(p.pending_attachments() == 0);
        CHECK(kiv::to_string(p.get_message()) == "[\"bin_event\",[<binary 50 bytes>,<binary 100 bytes>,\"text\"]]");
        // Type, namespace and ack id come from the text frame and must outlast the attachments.
        CHECK(p.get_frame() == packet::frame_message);
        CHECK(p.get_type() == packet::type_binary_event);
        CHECK(p.get_nsp() == "/nsp");
        CHECK(p.get_pack_id() == 101);

        // Keeps the node itself, so the check after the extra frame shows that the same message is
        // still there and was not built again.
        const node before = p.get_message();
        CHECK_FALSE(p.parse_buffer("one too many"));
        CHECK(p.get_message() == before);
    }
    SECTION("one announced attachment completes at the first frame, stored whole") {
        packet p;
        // One attachment is announced and two places name it. The count of frames decides when the
        // packet is complete, not the count of placeholders.
        REQUIRE(p.parse("461-[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":0}]"));
        // The length is given because of the NUL: 1 + 1 + 5 = 7 bytes. The leading byte 4 looks
        // like a frame type but belongs to the content here and must not be stripped.
        const std::string frame("\x04\0bytes", 7);
        CHECK_FALSE(p.parse_buffer(frame));
        const auto& elements = p.get_message()->get_vector();
        REQUIRE(elements.size() == 2);
        CHECK(*elements[0]->get_binary() == frame);
        CHECK(elements[0]->get_binary() == elements[1]->get_binary());
        CHECK(p.get_type() == packet::type_binary_ack);
    }
    SECTION("an attachment handed over is kept without a copy") {
        packet p;
        REQUIRE(p.parse("452-[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]"));
        // Long enough that the characters live on the heap and not inside the string object, so a
        // move hands over the pointer itself.
        std::string first(1000, 'a');
        const std::string second(2000, 'b');
        // Taken before the move, as `first` no longer owns these bytes afterwards.
        const char* first_bytes = first.data();
        const bool more = p.parse_buffer(std::move(first));
        CHECK(more);
        CHECK_FALSE(p.parse_buffer(second));  // the borrowed form copies
        const auto& elements = p.get_message()->get_vector();
        CHECK(elements[0]->get_binary()->data() == first_bytes);
        CHECK(*elements[1]->get_binary() == second);
        // The caller keeps `second` and may change it later, so the node must have bytes of its
        // own.
        CHECK(elements[1]->get_binary()->data() != second.data());
        std::string ignored(100, 'c');
        const bool taken = p.parse_buffer(std::move(ignored));
        CHECK_FALSE(taken);
        // The string is moved from only if an attachment is awaited. A refused one stays with the
        // caller, who can still use it.
        CHECK(ignored.size() == 100);  // NOLINT(bugprone-use-after-move): nothing awaited, not taken
    }
    SECTION("an empty attachment is stored and counted") {
        packet p;
        REQUIRE(p.parse("452-[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]"));
        // An empty frame uses up one of the two places, so one more is awaited and true is
        // returned.
        CHECK(p.parse_buffer(""));
        CHECK_FALSE(p.parse_buffer("x"));
        CHECK(kiv::to_string(p.get_message()) == "[<binary 0 bytes>,<binary 1 byte>]");
    }
    SECTION("JSON that does not parse gives a null message") {
        packet p;
        // The closing bracket is missing, yet the packet still waits for its attachment. The
        // broken JSON shows only once that has arrived.
        REQUIRE(p.parse("451-[{\"_placeholder\":true,\"num\":0}"));
        CHECK_FALSE(p.parse_buffer("x"));
        CHECK(kiv::to_string(p.get_message()) == "null");
    }
    SECTION("nothing awaited: every frame is refused") {
        packet p;
        CHECK_FALSE(p.parse_buffer("x"));
        CHECK(p.get_message() == nullptr);
        // An announced count of 0 makes the packet complete within parse, so there is a message to
        // keep and still no place for an attachment.
        CHECK_FALSE(p.parse("450-[\"a\"]"));
        const node complete = p.get_message();
        CHECK(kiv::to_string(complete) == "[\"a\"]");
        CHECK_FALSE(p.parse_buffer("x"));
        CHECK(p.get_message() == complete);
    }
    SECTION("announced without JSON text: the first frame passed in is taken as the JSON") {
        packet p;
        // parse returns false although two frames are announced, so this result alone does not
        // tell a caller that the packet is complete.
        CHECK_FALSE(p.parse("452-"));
        // The JSON uses up the first of the two announced frames. The frame after it is then
        // attachment 0 and completes the packet, with the 10 bytes of "attachment".
        CHECK(p.parse_buffer("[{\"_placeholder\":true,\"num\":0}]"));
        CHECK_FALSE(p.parse_buffer("attachment"));
        CHECK(kiv::to_string(p.get_message()) == "[<binary 10 bytes>]");
    }
}

TEST_CASE("frame classifiers look at the first byte") {
    // The byte 4, not the character '4', marks a binary message. The text frame below starts with
    // the character.
    const std::string binary("\x04rest", 5);
    const std::string text = "42/nsp,1001[\"event\",\"text\"]";
    CHECK_FALSE(packet::is_binary_message(""));
    CHECK(packet::is_binary_message(binary));
    CHECK_FALSE(packet::is_binary_message(text));
    CHECK(packet::is_text_message(text));
    CHECK_FALSE(packet::is_text_message(binary));
    CHECK_FALSE(packet::is_text_message(""));
    // Holds for both forms of a message, the character and the byte. The "2" below is a ping and
    // counts as neither.
    CHECK(packet::is_message(text));
    CHECK(packet::is_message(binary));
    CHECK_FALSE(packet::is_message("2"));
    CHECK_FALSE(packet::is_message(""));
}

TEST_CASE("every prefix of a frame decodes or raises a number exception, nothing else") {
    const std::string frames[] = {
        "452-/nsp,101[\"bin_event\",[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0},\"text\"]]",
        "431111[\"ack\",{\"count\":5,\"list\":[1.5,-2e-3,null,true,\"\\u00e9\\\"\"]}]",
        "42/chat,77[\"msg\",{\"user\":\"ann\",\"text\":\"hi\\nthere\",\"ts\":1703203200123,\"read\":false}]",
    };
    for (const auto& frame : frames) {
        // The first bracket ends the header in all three frames, as their namespaces and numbers
        // contain none.
        const std::size_t json_start = frame.find('[');
        // Runs from the empty prefix up to the whole frame, both included.
        for (std::size_t length = 0; length <= frame.size(); ++length) {
            const std::string prefix = frame.substr(0, length);
            INFO(prefix);
            packet p;
            // Stays empty when no exception comes. Any type other than the two caught below leaves
            // the test case and fails it.
            std::string raised;
            try {
                // The same bytes are passed in until no more are awaited, since this test looks at
                // the kind of the message and not at its content.
                if (p.parse(prefix))
                    while (p.parse_buffer("attachment")) {
                    }
            } catch (const std::invalid_argument& e) {
                raised = e.what();
            } catch (const std::out_of_range& e) {
                raised = e.what();
            }
            // At length == json_start the prefix stops just before the bracket, so it still has no
            // JSON.
            if (length <= json_start) {
                // A cut header: a number that cannot be read raises; the
                // rest gives a packet without a message.
                if (raised.empty())
                    CHECK(p.get_message() == nullptr);
                else
                    CHECK((raised == "stoul" || raised == "stoi"));
                continue;
            }
            // With the bracket present the header is whole and its numbers can be read, so a cut
            // further on may only affect the JSON.
            CHECK(raised.empty());
            // The next check reads the flag through this pointer. Broken JSON must still give a
            // null message and not a missing one.
            REQUIRE(p.get_message());
            // Cut JSON is malformed and gives a null message; the whole
            // frame gives its array.
            CHECK(p.get_message()->get_flag() == (length < frame.size() ? message::flag_null : message::flag_array));
        }
    }
}
