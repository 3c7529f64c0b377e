// Frames that no encoder writes: the text and binary entries report them and
// deliver nothing, so that every packet they do deliver can be sent on as
// it came; parse and the stream entry keep their leniency.
#include <catch.hpp>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "relay.h"
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// The braces fill transport_message in the order of its members, is_binary first, so put sends
// these bytes through put_text and those of binary through put_binary.
transport_message text(std::string bytes) { return {false, std::move(bytes)}; }
transport_message binary(std::string bytes) { return {true, std::move(bytes)}; }

}  // namespace

// A row's messages all pass through one manager, so the outcomes also show what a refused frame
// leaves behind. In the first row "451[\"a\"]" is malformed, so no packet waits for the "x" that
// follows and it is ignored.
TEST_CASE("the text and binary entries deliver only what an encoder writes, and all of it relays") {
    using o = frame_outcome;
    struct row {
        const char* what;
        std::vector<transport_message> messages;
        // One outcome for each message, in order. A message that leaves its packet waiting counts
        // here but adds nothing to delivered, so the two lists can differ in length.
        std::vector<frame_outcome> outcomes;
        std::vector<std::string> delivered;
    };
    // The length is 7 characters of frame, 1 NUL and 4 of "junk". Without it the string would end
    // at the NUL and the row would hold a plain valid frame.
    const std::string nul_junk("42[\"a\"]\0junk", 12);
    // Some expected values need working out. 9223372036854775808 is 2^63, one past the signed
    // range, so it arrives as a double; 18446744073709551615 is 2^64 - 1, which has no exact
    // double and rounds to 2^64, hence the printed ...616.0. Where "_placeholder" stands twice,
    // the last one counts: 1 then true makes a placeholder, which a plain event may not hold,
    // while true then 1 leaves an ordinary object that is delivered. Ack ids end at 2147483647,
    // and one more is malformed.
    const row rows[] = {
        {"a binary type without its count", {text("451[\"a\"]"), binary("x")}, {o::malformed, o::ignored}, {}},
        {"JSON that does not read", {text("42["), text("42[\"n\",1e400]")}, {o::malformed_json, o::malformed_json}, {}},
        {"text after a NUL byte", {text(nul_junk)}, {o::malformed_json}, {}},
        {"integers past the signed 64-bit range",
         {text("42[\"n\",9223372036854775808,18446744073709551615]")},
         {o::delivered},
         {"frame=message type=event nsp=/ id=none [\"n\",9223372036854775808.0,18446744073709551616.0]"}},
        {"the placeholder member the object keeps decides",
         {text("42[{\"_placeholder\":1,\"_placeholder\":true}]"),
          text("451-[{\"_placeholder\":1,\"_placeholder\":true}]"), binary("b"),
          text("42[{\"_placeholder\":true,\"_placeholder\":1}]")},
         {o::malformed, o::waiting, o::delivered, o::delivered},
         {"frame=message type=binary_event nsp=/ id=none [<binary 1 byte>]",
          "frame=message type=event nsp=/ id=none [{\"_placeholder\":1}]"}},
        {"placeholders that name no attachment, or attachments none names",
         {text("42[{\"_placeholder\":true,\"num\":0}]"), text("451-[{\"_placeholder\":true,\"num\":1}]"), binary("b"),
          text("451-[\"no placeholder\"]"), binary("b")},
         {o::malformed, o::waiting, o::malformed, o::waiting, o::malformed},
         {}},
        {"a count written otherwise",
         {text("45 1-[{\"_placeholder\":true,\"num\":0}]"), text("45+1-[{\"_placeholder\":true,\"num\":0}]"),
          text("451x-[{\"_placeholder\":true,\"num\":0}]"), text("4501-[{\"_placeholder\":true,\"num\":0}]"),
          text("450-[\"a\"]")},
         {o::malformed, o::malformed, o::malformed, o::malformed, o::malformed},
         {}},
        {"an ack id written otherwise",
         {text("427x[\"a\"]"), text("42-7[\"a\"]"), text("42 7[\"a\"]"), text("4207[\"a\"]"), text("42+7[\"a\"]"),
          text("422147483648[\"a\"]")},
         {o::malformed, o::malformed, o::malformed, o::malformed, o::malformed, o::malformed},
         {}},
        {"a namespace written otherwise",
         {text("42xyz/a,[\"a\"]"), text("42/,[\"a\"]"), text("42,/a[\"a\"]")},
         {o::malformed, o::malformed, o::malformed},
         {}},
        {"a namespace's comma with nothing after it, as many peers write a connect",
         {text("40/nsp,"), text("41/a,"), text("40/a?x=1,")},
         {o::delivered, o::delivered, o::delivered},
         {"frame=message type=connect nsp=/nsp id=none <none>", "frame=message type=disconnect nsp=/a id=none <none>",
          "frame=message type=connect nsp=/a?x=1 id=none <none>"}},
        {"headers as an encoder writes them",
         {text("40"), text("40/nsp"), text("4212"), text("43/nsp,12"), text("42/nsp,0[\"a\"]"),
          text("461-/nsp,2147483647[{\"_placeholder\":true,\"num\":0}]"), binary(""), text("2"), text("3probe")},
         {o::delivered, o::delivered, o::delivered, o::delivered, o::delivered, o::waiting, o::delivered, o::delivered,
          o::delivered},
         {"frame=message type=connect nsp=/ id=none <none>", "frame=message type=connect nsp=/nsp id=none <none>",
          "frame=message type=event nsp=/ id=12 <none>", "frame=message type=ack nsp=/nsp id=12 <none>",
          "frame=message type=event nsp=/nsp id=0 [\"a\"]",
          "frame=message type=binary_ack nsp=/nsp id=2147483647 [<binary 0 bytes>]",
          "frame=ping type=undetermined nsp=/ id=none <none>", "frame=pong type=undetermined nsp=/ id=none <none>"}},
        {"a ping that carries JSON", {text("2[1]"), text("2ab[1]")}, {o::malformed, o::malformed}, {}},
    };
    for (const auto& r : rows) {
        INFO(r.what);
        const relay_outcome got = relay(r.messages);
        CHECK(got.outcomes == r.outcomes);
        CHECK(got.delivered == r.delivered);
        // relay tests each packet inside the decode callback and keeps the first failure, so an
        // empty string covers the whole row.
        CHECK(got.mismatch == "");
    }
}

TEST_CASE("parse and the stream entry keep their leniency where they read the same values") {
    packet p;
    // False means that no attachments are awaited, not that the parse failed: the ack id is read
    // from the digits before the "x". The text entry calls the same frame malformed.
    CHECK_FALSE(p.parse("427x[\"a\"]"));
    CHECK(p.get_pack_id() == 7);
    CHECK(p.parse("451[\"a\"]"));  // the count runs to the frame's end, the ack id from its start
    CHECK(p.pending_attachments() == 1);

    packet_manager stream;
    std::vector<std::string> delivered;
    stream.set_decode_callback([&](const packet& q) { delivered.push_back(kiv::to_string(q)); });
    stream.put_payload("42[");
    // The explicit length again keeps the NUL and what follows it. Here the JSON before the NUL is
    // delivered, where put_text reports malformed_json.
    stream.put_payload(std::string("42[\"a\"]\0junk", 12));
    const std::vector<std::string> expected = {"frame=message type=event nsp=/ id=none null",
                                               "frame=message type=event nsp=/ id=none [\"a\"]"};
    CHECK(delivered == expected);

    struct number_row {
        const char* frame;
        bool out_of_range;
        const char* what;
    };
    // Both the exception type and its bare text are part of what callers see. A count of 1001 fits
    // an unsigned long, so its out_of_range comes from a bound on the count and not from the
    // conversion. The last two ids lie one past either end of the 32-bit signed range.
    const number_row numbers[] = {
        {"45-[\"a\"]", false, "stoul"},        {"4599999999999999999999-[]", true, "stoul"},
        {"451001-[]", true, "stoul"},          {"2ab[1]", false, "stoi"},
        {"422147483648[\"a\"]", true, "stoi"}, {"42-2147483649[\"a\"]", true, "stoi"},
    };
    for (const auto& n : numbers) {
        INFO(n.frame);
        packet q;
        try {
            q.parse(n.frame);
            // FAIL throws a type of Catch's own, which neither handler below catches, so a parse
            // that returns normally does fail the test.
            FAIL("no exception");
        } catch (const std::out_of_range& e) {
            CHECK(n.out_of_range);
            CHECK(std::string(e.what()) == n.what);
        } catch (const std::invalid_argument& e) {
            CHECK_FALSE(n.out_of_range);
            CHECK(std::string(e.what()) == n.what);
        }
    }
}

TEST_CASE("accept refuses what no manager reads back, appending nothing") {
    struct row {
        const char* what;
        packet p;
    };
    const row rows[] = {
        {"an unknown frame kind", packet(static_cast<packet::frame_type>(-126))},
        {"frame kind 0", packet(static_cast<packet::frame_type>(0))},
        {"a binary without a buffer", packet("/", kiv::array({"a", binary_message::create(nullptr)}), 1, false)},
        {"a binary message without a buffer", packet("/", binary_message::create(nullptr), -1, false)},
    };
    // Each row is copied because accept is called on a packet it may change: it settles the type.
    for (auto r : rows) {
        INFO(r.what);
        // Both outputs start non-empty, so a refusal that cleared them would show as well as one
        // that appended.
        std::string text = "kept";
        buffer_list buffers{bytes("kept")};
        CHECK_THROWS_AS(r.p.accept(text, buffers), const std::invalid_argument&);
        CHECK(text == "kept");
        CHECK(buffers.size() == 1);
    }

    // An empty pointer inside a container is the one thing that does not
    // come back as it went: it is written as null.
    packet p("/", kiv::array({"a", nullptr}), -1, false);
    std::string text;
    buffer_list buffers;
    p.accept(text, buffers);
    // The 4 is the message frame and the 2 the event type; the ack id of -1 writes no digits.
    CHECK(text == "42[\"a\",null]");
}

TEST_CASE("a manager holds no more than its byte limit, counting what held frames allocate") {
    packet_manager manager;
    manager.set_max_pending_bytes(std::size_t{1} << 20);
    std::string announce = "45999-[";
    // The array names each of the 999 announced attachments once, from 0 to 998, since a count
    // that disagrees with the placeholders is malformed.
    for (int k = 0; k < 999; ++k)
        announce += std::string(k ? "," : "") + "{\"_placeholder\":true,\"num\":" + std::to_string(k) + "}";
    announce += "]";
    REQUIRE(manager.put_text(announce) == frame_outcome::waiting);
    frame_outcome last = frame_outcome::waiting;
    int sent = 0;
    while (last == frame_outcome::waiting && sent < 999) {
        std::string read_buffer;
        // Assigning "x" keeps the reserved capacity, and the move hands that allocation to the
        // manager, so each one-byte message holds about 64 KiB.
        read_buffer.reserve(std::size_t{64} << 10);  // a transport's read buffer, one byte used
        read_buffer = "x";
        last = manager.put_binary(std::move(read_buffer));
        ++sent;
        CHECK(manager.get_pending_bytes() <= manager.get_max_pending_bytes());
    }
    CHECK(last == frame_outcome::over_limit);
    // 1 MiB divided by 64 KiB is 16, so the refusal comes soon after that many buffers. Were only
    // sizes counted, 999 single bytes would stay far below the limit.
    CHECK(sent < 20);
    // Going over the limit drops the waiting packet, not just the buffer that did not fit.
    CHECK(manager.waiting_packet() == nullptr);
}

// The frame is about 300 KB of text, well under the 1 MiB set below, so it is the 100000 decoded
// objects that exceed the limit. The same manager then takes the same frame under the default,
// which shows that a refusal leaves it usable.
TEST_CASE("the tree decoded from one frame holds no more than the tree limit") {
    std::string many_objects = "42[";
    for (int i = 0; i < 100000; ++i)
        many_objects += i ? ",{}" : "{}";
    many_objects += "]";
    packet_manager manager;
    manager.set_max_tree_bytes(std::size_t{1} << 20);
    CHECK(manager.put_text(many_objects) == frame_outcome::over_limit);
    manager.set_max_tree_bytes(packet_manager::default_max_tree_bytes);
    CHECK(manager.put_text(many_objects) == frame_outcome::delivered);
}
