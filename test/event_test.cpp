// Packets by intent, the ack tracker and the event router, without a
// transport: what they put on the wire, and how each wait and each event
// ends exactly once.
#include <catch.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>

namespace {

using clock_type = kiv::ack_tracker::clock;
using std::chrono::seconds;

// The packet is taken by value, so whatever accept changes stays in the copy and a caller's packet
// can be encoded again. Attachments land in binaries and are dropped, so a comparison of the
// result covers the text frame alone.
std::string text_frame(kiv::packet p) {
    std::string frame;
    kiv::buffer_list binaries;
    p.accept(frame, binaries);
    return frame;
}

// The result of parse is dropped. The frames decoded in these tests announce no attachments, so
// the packet is complete once its text has been read.
kiv::packet decoded(const std::string& frame) {
    kiv::packet p;
    p.parse(frame);
    return p;
}

// Records each result a tracker hands to a callback.
struct results {
    // Results stand in the order in which the waits ended, not the order in which they were
    // registered.
    std::vector<kiv::ack_result> seen;
    // The callback holds this, so the object must stay where it is and outlive the waits it
    // records.
    kiv::ack_tracker::callback record() {
        return [this](const kiv::ack_result& r) { seen.push_back(r); };
    }
};

}  // namespace

TEST_CASE("builders make the frames of events, acks, connects and pongs") {
    struct row {
        const char* what;
        kiv::packet pack;
        const char* frame;
    };
    // The two received events differ in how their frames begin: "42/chat,17" names a namespace and
    // puts the id after the comma, while "429" leaves the namespace out and so reads as event,
    // root, id 9. An ack has to take both values from the event it answers.
    const kiv::packet received = decoded(R"(42/chat,17["upload",{"size":3}])");
    const kiv::packet received_in_root = decoded(R"(429["ping"])");
    // The event name becomes the first element of the JSON array and the arguments follow it.
    // "420" and "42" differ only in the id: 0 is written out, while a missing id writes nothing,
    // so code that treats 0 as "no ack wanted" would break the fourth row.
    const row rows[] = {
        {"event without ack", kiv::event("/chat", "message", {"hi", 2}), R"(42/chat,["message","hi",2])"},
        {"event with ack", kiv::event("/chat", "message", {"hi"}, 7), R"(42/chat,7["message","hi"])"},
        {"event without arguments", kiv::event("/", "tick"), R"(42["tick"])"},
        {"ack id 0 is an id", kiv::event("/", "tick", {}, 0), R"(420["tick"])"},
        {"largest ack id", kiv::event("/", "tick", {}, kiv::max_ack_id), R"(422147483647["tick"])"},
        {"ack for a received event", kiv::ack_for(received, {"stored", 3}), R"(43/chat,17["stored",3])"},
        {"ack in the root namespace", kiv::ack_for(received_in_root), R"(439[])"},
        {"connect to a namespace", kiv::connect_packet("/chat"), "40/chat"},
        {"pong", kiv::pong(), "3"},
    };
    for (const row& r : rows) {
        INFO(r.what);
        CHECK(text_frame(r.pack) == r.frame);
    }
    // One type from builder to getter.
    const kiv::packet with_id = kiv::event("/", "x", {}, 41);
    CHECK(kiv::get_ack_id(with_id) == std::optional<kiv::ack_id>(41));
    // The id must survive the trip through text as well: 41 is written as "4241[...]" and read
    // back as 41, not as part of the type.
    CHECK(kiv::get_ack_id(decoded(text_frame(with_id))) == std::optional<kiv::ack_id>(41));
    CHECK_FALSE(kiv::get_ack_id(kiv::event("/", "x")).has_value());
}

TEST_CASE("builders refuse what cannot be answered or stored") {
    // This is 2147483648, one past the largest id that the test above encodes.
    CHECK_THROWS_AS(kiv::event("/", "x", {}, kiv::max_ack_id + 1), const std::out_of_range&);
    // An event without an id asks for no ack, so there is no number an ack could carry.
    CHECK_THROWS_AS(kiv::ack_for(decoded(R"(42["no id"])")), const std::invalid_argument&);
}

TEST_CASE("invalid UTF-8 is located in the namespace or by JSON Pointer") {
    // 0xC3 opens a two-byte sequence and nothing follows it, so the string is invalid only at its
    // very end.
    const std::string bad = "caf\xC3";  // a sequence cut short
    struct row {
        const char* what;
        kiv::packet pack;
        std::optional<std::string> where;
    };
    // An empty optional means valid text, while an empty string is the JSON Pointer to the whole
    // message, as in the last row. Element 0 is the event name, so arguments start at /1:
    // "/1/a~1b/1" is the first argument, its key "a/b" with the slash escaped as ~1, then array
    // element 1. A bad byte in a key is spelled out as \xc3, which keeps the location itself
    // printable. The three encoding rows stand for U+D800, a two-byte "/" and U+110000.
    const row rows[] = {
        {"valid text, binaries not looked at",
         kiv::event("/chat", "m", {"caf\xC3\xA9 \xF0\x9F\x9A\xB2", std::make_shared<const std::string>("\xFF")}),
         std::nullopt},
        {"the first and last of each length",
         kiv::event("/", "m", {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"}), std::nullopt},
        {"namespace", kiv::event("/ch\xFF", "m"), "namespace"},
        {"event name", kiv::event("/", bad), "/0"},
        {"nested string", kiv::event("/", "m", {kiv::object({{"a/b", kiv::array({"ok", bad})}})}), "/1/a~1b/1"},
        {"key", kiv::event("/", "m", {kiv::object({{"ok", 1}, {bad, 2}})}), "/1/caf\\xc3"},
        {"surrogate", kiv::event("/", "m", {"\xED\xA0\x80"}), "/1"},
        {"overlong", kiv::event("/", "m", {"\xC0\xAF"}), "/1"},
        {"above U+10FFFF", kiv::event("/", "m", {"\xF4\x90\x80\x80"}), "/1"},
        {"the whole message", kiv::packet(kiv::packet::type_event, "/", kiv::make(bad)), ""},
    };
    for (const row& r : rows) {
        INFO(r.what);
        CHECK(kiv::invalid_utf8_location(r.pack) == r.where);
        // The same, received by either path.
        for (bool compact : {false, true}) {
            kiv::packet_manager sender, receiver;
            receiver.set_compact(compact);
            // The check inside the callback proves nothing if the callback never runs; the count
            // compared after encoding rules that out.
            int received = 0;
            receiver.set_decode_callback([&](const kiv::packet& p) {
                ++received;
                CHECK(kiv::invalid_utf8_location(p) == r.where);
            });
            // encode hands out attachments as bare bytes, but put_payload tells binary from text
            // by a leading 0x04, so the byte is added here. The first row needs it: its packet is
            // delivered only once its one attachment has arrived.
            sender.set_encode_callback([&](bool is_binary, const std::shared_ptr<const std::string>& frame) {
                receiver.put_payload(is_binary ? '\x04' + *frame : *frame);
            });
            // encode may change the type of the packet it is given, and the rows are const and
            // used for both passes, so a copy is sent.
            kiv::packet sent = r.pack;
            sender.encode(sent);
            CHECK(received == 1);
        }
    }
    CHECK(kiv::is_valid_utf8(""));
    CHECK(kiv::is_valid_utf8("plain ASCII, longer than eight bytes"));
    // The stray continuation byte comes after 18 ASCII bytes, so a check that stops early or skips
    // over long ASCII runs would miss it.
    CHECK_FALSE(kiv::is_valid_utf8("plain ASCII, then \x80"));
}

TEST_CASE("a tracker settles each wait once: answered, timed out or cancelled") {
    kiv::ack_tracker tracker;
    results r;
    // The tracker is told the time through its arguments, so the test moves from t0 to later
    // deadlines without sleeping.
    const auto t0 = clock_type::time_point{};
    const auto first = tracker.expect("/chat", t0 + seconds(5), r.record());
    const auto second = tracker.expect("/chat", t0 + seconds(1), r.record());
    const auto third = tracker.expect("/", t0 + seconds(9), r.record());
    REQUIRE(first);
    REQUIRE(second);
    REQUIRE(third);
    CHECK(*first != *second);
    // The second wait was added later but ends sooner: of 5, 1 and 9 seconds the smallest counts.
    CHECK(tracker.next_deadline() == t0 + seconds(1));

    // This stands in for the event as the other side receives it. ack_for copies its namespace and
    // id, which are what the tracker matches on.
    const kiv::packet event = kiv::event("/chat", "m", {}, *first);
    CHECK(tracker.answer(kiv::ack_for(event, {"yes"})) == kiv::ack_match::matched);
    REQUIRE(r.seen.size() == 1);
    CHECK(r.seen[0].outcome == kiv::ack_outcome::answered);
    CHECK(r.seen[0].arg(0).get_string() == "yes");
    // Twice, in another namespace, never asked for, or no ack at all.
    CHECK(tracker.answer(kiv::ack_for(event, {"again"})) == kiv::ack_match::unexpected);
    // The id is one that still waits, but in "/chat". The mismatch must leave that wait alone,
    // since it is the one that times out below.
    CHECK(tracker.answer(kiv::ack_for(kiv::event("/", "m", {}, *second))) == kiv::ack_match::unexpected);
    CHECK(tracker.answer(kiv::ack_for(kiv::event("/chat", "m", {}, 999))) == kiv::ack_match::unexpected);
    CHECK(tracker.answer(event) == kiv::ack_match::not_an_ack);
    CHECK(r.seen.size() == 1);

    // The waits left are due at 1 and 9 seconds, so nothing ends at t0.
    CHECK(tracker.expire(t0) == 0);
    CHECK(tracker.expire(t0 + seconds(1)) == 1);  // a deadline is due at its own time
    REQUIRE(r.seen.size() == 2);
    CHECK(r.seen[1].outcome == kiv::ack_outcome::timed_out);
    CHECK_FALSE(r.seen[1].args);
    // Late: the wait has ended.
    CHECK(tracker.answer(kiv::ack_for(kiv::event("/chat", "m", {}, *second))) == kiv::ack_match::unexpected);

    const auto fourth = tracker.expect("/", t0 + seconds(9), r.record());
    REQUIRE(fourth);
    CHECK(tracker.cancel(*fourth));
    // A second cancel reports false and adds no result, which the size of 3 below confirms.
    CHECK_FALSE(tracker.cancel(*fourth));
    REQUIRE(r.seen.size() == 3);
    CHECK(r.seen[2].outcome == kiv::ack_outcome::cancelled);
    // Only the third wait is left: the first was answered, the second timed out and the fourth was
    // cancelled by its id.
    CHECK(tracker.cancel_all() == 1);
    REQUIRE(r.seen.size() == 4);
    CHECK(r.seen[3].outcome == kiv::ack_outcome::cancelled);
    CHECK(tracker.outstanding() == 0);
    CHECK_FALSE(tracker.next_deadline());
    // An ack whose namespace is left out reads as "/".
    const auto root = tracker.expect("", t0, r.record());
    REQUIRE(root);
    // The deadline of this wait is t0 itself, yet it can still be answered, because a wait times
    // out only when expire is called.
    CHECK(tracker.answer(decoded("43" + std::to_string(*root) + "[]")) == kiv::ack_match::matched);
}

TEST_CASE("a tracker bounds its waits, and its ids wrap around the ones still waiting") {
    const auto t0 = clock_type::time_point{};
    // The tracker holds three waits at most and starts two ids before the end of the range, so the
    // third id has to wrap to 0.
    kiv::ack_tracker tracker(3, kiv::max_ack_id - 1);
    const auto a = tracker.expect("/", t0, {});
    const auto b = tracker.expect("/", t0, {});
    const auto c = tracker.expect("/", t0, {});
    CHECK(a == std::optional<kiv::ack_id>(kiv::max_ack_id - 1));
    CHECK(b == std::optional<kiv::ack_id>(kiv::max_ack_id));
    CHECK(c == std::optional<kiv::ack_id>(0));  // wrapped
    CHECK_FALSE(tracker.expect("/", t0, {}));   // full
    CHECK(tracker.forget(*b));
    CHECK_FALSE(tracker.forget(*b));
    CHECK(tracker.outstanding() == 2);

    // Ids 1 to max_ack_id - 2 are handed out in turn; the next pass skips
    // max_ack_id - 1 and 0, which still wait.
    CHECK(tracker.expect("/", t0, {}) == std::optional<kiv::ack_id>(1));
    tracker.forget(1);
    kiv::ack_tracker wrapping(3, kiv::max_ack_id);
    const auto last = wrapping.expect("/", t0, {});
    const auto zero = wrapping.expect("/", t0, {});
    wrapping.forget(*zero);
    CHECK(last == std::optional<kiv::ack_id>(kiv::max_ack_id));
    // Id 0 is free again, but the next id is 1: ids move forward and a released one is not reused
    // at once, so a late ack for 0 cannot meet a new wait here.
    CHECK(wrapping.expect("/", t0, {}) == std::optional<kiv::ack_id>(1));

    // Only max_ack_id itself still waits: a tracker that starts there skips it.
    kiv::ack_tracker skipping(2, kiv::max_ack_id);
    REQUIRE(skipping.expect("/", t0, {}) == std::optional<kiv::ack_id>(kiv::max_ack_id));
    REQUIRE(skipping.expect("/", t0, {}) == std::optional<kiv::ack_id>(0));
    // The limit is 2, so a place must be freed before another wait is accepted. The wait on
    // max_ack_id stays.
    skipping.forget(0);
    CHECK(skipping.expect("/", t0, {}) == std::optional<kiv::ack_id>(1));

    CHECK_THROWS_AS(kiv::ack_tracker(0), const std::invalid_argument&);
    CHECK_THROWS_AS(kiv::ack_tracker(1, kiv::max_ack_id + 1), const std::invalid_argument&);
}

TEST_CASE("callbacks may call the tracker, and one that throws leaves the rest settled") {
    kiv::ack_tracker tracker;
    const auto t0 = clock_type::time_point{};
    int told = 0;
    // Both waits are due at t0. This one registers a new wait and then throws, all while expire is
    // still at work.
    tracker.expect("/", t0, [&](const kiv::ack_result&) {
        ++told;
        tracker.expect("/", t0 + seconds(1), {});  // re-entered: no deadlock
        throw std::runtime_error("callback failed");
    });
    tracker.expect("/", t0, [&](const kiv::ack_result&) { ++told; });
    // The exception still reaches the caller of expire, but the other callback has been told by
    // then, hence a count of 2.
    CHECK_THROWS_AS(tracker.expire(t0), const std::runtime_error&);
    CHECK(told == 2);
    // The new wait is due one second after t0, so the running expire leaves it in place.
    CHECK(tracker.outstanding() == 1);  // the one added from the callback
}

TEST_CASE("a router calls the event's handler, the fallback, or nothing") {
    kiv::event_router router;
    std::vector<std::string> calls;
    std::vector<std::string> replies;
    // Replies are collected as text frames instead of being sent, so their number shows whether an
    // ack went out.
    const kiv::received_event::sender reply = [&](kiv::packet&& p) { replies.push_back(text_frame(std::move(p))); };
    // The checks in this handler hold only for an event with an ack id, so a frame routed here has
    // to carry one. arg and arg_count leave out the name: for ["message","hi",1] argument 0 is
    // "hi" and the count is 2.
    router.on("/chat", "message", [&](kiv::received_event& ev) {
        calls.push_back("message " + std::string(ev.arg(0).get_string()) + " of " + std::to_string(ev.arg_count()));
        CHECK(ev.wants_ack());
        CHECK(ev.ack({"delivered"}));
        CHECK_FALSE(ev.wants_ack());
        CHECK_FALSE(ev.ack({"twice"}));  // one ack per event
    });
    router.on("/", "tick", [&](kiv::received_event& ev) {
        calls.push_back("tick");
        CHECK_FALSE(ev.ack());  // none asked for
    });

    struct row {
        const char* frame;
        kiv::route_outcome outcome;
    };
    const row before_fallback[] = {
        {R"(42/chat,5["message","hi",1])", kiv::route_outcome::handled},
        {R"(42["tick"])", kiv::route_outcome::handled},
        {R"(42/chat,["tick"])", kiv::route_outcome::unhandled},  // names are per namespace
        {R"(42[7])", kiv::route_outcome::unhandled},             // no name
        {R"(43/chat,5["delivered"])", kiv::route_outcome::not_an_event},
        {"40/chat,", kiv::route_outcome::not_an_event},
        {"2", kiv::route_outcome::not_an_event},
    };
    for (const row& r : before_fallback) {
        INFO(r.frame);
        CHECK(router.dispatch(decoded(r.frame), reply) == r.outcome);
    }
    CHECK(calls == (std::vector<std::string>{"message hi of 2", "tick"}));
    // Three calls of ack were made, two for the message and one for the tick, but only the first
    // had an id left to answer.
    CHECK(replies == (std::vector<std::string>{R"(43/chat,5["delivered"])"}));
    // A packet made with the empty namespace is in "/".
    CHECK(router.dispatch(kiv::packet("", kiv::array({kiv::make("tick")}), -1, false), reply) ==
          kiv::route_outcome::handled);

    router.on_unknown([&](kiv::received_event& ev) { calls.push_back("unknown " + std::string(ev.name())); });
    // The same frame was unhandled above; with a fallback registered the outcome changes, and the
    // handler for "tick" in "/" is still not considered for "/chat".
    CHECK(router.dispatch(decoded(R"(42/chat,["tick"])"), reply) == kiv::route_outcome::fallback);
    // Registering a null handler removes the earlier one, so the event goes to the fallback
    // instead of failing on an empty function.
    router.on("/", "tick", nullptr);
    CHECK(router.dispatch(decoded(R"(42["tick"])"), reply) == kiv::route_outcome::fallback);
    CHECK(calls.back() == "unknown tick");
    router.clear();
    // clear drops the fallback along with the handlers, otherwise this would report fallback or
    // handled.
    CHECK(router.dispatch(decoded(R"(42/chat,5["message"])"), reply) == kiv::route_outcome::unhandled);

    // A handler's exception passes to the caller of dispatch.
    router.on("/", "fail", [](kiv::received_event&) { throw std::runtime_error("handler failed"); });
    CHECK_THROWS_AS(router.dispatch(decoded(R"(42["fail"])"), reply), const std::runtime_error&);
}
