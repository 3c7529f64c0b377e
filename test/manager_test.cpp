// The packet manager: encoding through callbacks, and the incoming state
// machine that holds a packet until its attachments have arrived.
#include <catch.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// The frame is kept as the shared pointer it came in, so a test can compare addresses and not just
// contents.
struct sent_frame {
    bool is_binary;
    std::shared_ptr<const std::string> frame;
};

// A manager whose decode callback records what it delivers.
struct receiver {
    // The manager's callback holds a pointer to this object, so a receiver must not be copied or
    // moved once it has been built.
    packet_manager manager;
    std::vector<std::string> delivered;

    receiver() {
        // Packets are recorded as text because the reference is only needed during the call.
        // to_string shows a binary by its size, so the expected strings below check which
        // attachment went where by giving them different lengths.
        manager.set_decode_callback([this](const packet& p) { delivered.push_back(kiv::to_string(p)); });
    }
};

// This is the form put_payload expects for a binary frame: one byte 0x04, then the data. The byte
// stays in the stored attachment, so "bytes" is later reported as 6 bytes.
std::string attachment(const std::string& bytes) { return '\x04' + bytes; }

// The digits read as message, binary event and one attachment; the dash ends the count.
const std::string announce_one = "451-[{\"_placeholder\":true,\"num\":0}]";
// The placeholders are numbered in reverse on purpose for the tests: the first array element takes
// the second attachment. With "0" and "11" sent in that order through put_payload, the array holds
// 3 bytes, then 2.
const std::string announce_two = "452-/nsp,3[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0}]";

}  // namespace

TEST_CASE("encode hands the text frame, then each attachment, to one callback") {
    const buffer a = bytes("first");
    const buffer b = bytes("second");
    // The 1 is the ack id, which shows up after the namespace in the text frame; the -1 used
    // further down leaves the id out.
    packet p("/nsp", kiv::array({kiv::make(a), kiv::make(b)}), 1, false);

    std::vector<sent_frame> frames;
    packet_manager manager;
    manager.encode(p, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
        frames.push_back({is_binary, f});
    });
    REQUIRE(frames.size() == 3);
    CHECK_FALSE(frames[0].is_binary);
    CHECK(*frames[0].frame == "452-/nsp,1[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]");
    CHECK(frames[1].is_binary);
    CHECK(frames[1].frame == a);  // the message's own buffers, no framing byte added
    CHECK(frames[2].is_binary);
    CHECK(frames[2].frame == b);
    // encode has changed the caller's packet: an event that turns out to hold binaries becomes a
    // binary event.
    CHECK(p.get_type() == packet::type_binary_event);

    frames.clear();
    packet plain("/", kiv::array({kiv::make("x")}), -1, false);
    manager.encode(plain, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
        frames.push_back({is_binary, f});
    });
    REQUIRE(frames.size() == 1);
    CHECK(*frames[0].frame == "42[\"x\"]");
}

TEST_CASE("encode chooses the argument, else the stored callback, else nothing") {
    int stored = 0, argument = 0;
    packet_manager manager;
    packet p("/", kiv::array({kiv::make("x")}), -1, false);

    manager.encode(p);  // nothing to call, but the packet is encoded
    // The packet's type is all there is to look at here, since no callback receives the frame.
    CHECK(p.get_type() == packet::type_event);

    manager.set_encode_callback([&](bool, const std::shared_ptr<const std::string>&) { ++stored; });
    manager.encode(p, [&](bool, const std::shared_ptr<const std::string>&) { ++argument; });
    CHECK(argument == 1);
    // The callback passed as an argument replaces the stored one for that call; the two are not
    // both run.
    CHECK(stored == 0);
    manager.encode(p);
    CHECK(stored == 1);
    manager.set_encode_callback(nullptr);
    manager.encode(p);
    // A null callback removes the stored one, so this encode succeeds silently and the count stays
    // at 1.
    CHECK(stored == 1);
}

TEST_CASE("an encode callback that throws stops the frames there") {
    packet_manager manager;
    packet p("/", kiv::array({kiv::make(bytes("a")), kiv::make(bytes("b"))}), -1, false);
    int calls = 0;
    CHECK_THROWS_AS(manager.encode(p,
                                   [&](bool is_binary, const std::shared_ptr<const std::string>&) {
                                       ++calls;
                                       // The text frame is let through, so the failure falls on
                                       // the first of two attachments.
                                       if (is_binary)
                                           throw std::runtime_error("transport closed");
                                   }),
                    const std::runtime_error&);
    // One call for the text frame and one for "a"; "b" is never handed over.
    CHECK(calls == 2);
}

TEST_CASE("incoming frames, state by state") {
    struct row {
        const char* name;
        std::vector<std::string> frames;
        std::vector<std::string> delivered;
    };
    // Each row feeds its frames to one manager and lists the packets that come out, in order. In
    // the row with a text packet in between, the event and the ping overtake the binary packet,
    // which is delivered only after its second attachment. In the row after it, the newer
    // announcement discards the older packet together with the attachment it had collected, and
    // "new" completes the newer one with 3 + 1 = 4 bytes.
    const row rows[] = {
        {"idle, a text packet is delivered at once", {"42[\"a\"]"}, {"frame=message type=event nsp=/ id=none [\"a\"]"}},
        {"idle, an announcing text frame waits", {announce_one}, {}},
        {"idle, a binary frame is ignored", {attachment("x")}, {}},
        {"idle, transport frames and the empty frame are delivered",
         {"2", "3", ""},
         {"frame=ping type=undetermined nsp=/ id=none <none>", "frame=pong type=undetermined nsp=/ id=none <none>",
          "frame=-48 type=undetermined nsp=/ id=none <none>"}},
        {"a malformed text frame is delivered as it decodes",
         {"42[\"a\""},
         {"frame=message type=event nsp=/ id=none null"}},
        {"waiting, the last attachment delivers, with its leading 0x04",
         {announce_one, attachment("bytes")},
         {"frame=message type=binary_event nsp=/ id=none [<binary 6 bytes>]"}},
        {"waiting, N attachments deliver once, after the N-th",
         {announce_two, attachment("0"), attachment("11")},
         {"frame=message type=binary_event nsp=/nsp id=3 [<binary 3 bytes>,<binary 2 bytes>]"}},
        {"waiting, a text packet in between is delivered and the wait goes on",
         {announce_two, attachment("0"), "42[\"between\"]", "2", attachment("11")},
         {"frame=message type=event nsp=/ id=none [\"between\"]", "frame=ping type=undetermined nsp=/ id=none <none>",
          "frame=message type=binary_event nsp=/nsp id=3 [<binary 3 bytes>,<binary 2 bytes>]"}},
        {"waiting, a newer announcing frame replaces the waiting packet",
         {announce_two, attachment("0"), announce_one, attachment("new")},
         {"frame=message type=binary_event nsp=/ id=none [<binary 4 bytes>]"}},
        {"an announced count of 0 is delivered at once; binary frames after it are ignored",
         {"450-[\"a\"]", attachment("x"), attachment("y")},
         {"frame=message type=binary_event nsp=/ id=none [\"a\"]"}},
        {"after delivery the manager is idle again",
         {announce_one, attachment("a"), attachment("b")},
         {"frame=message type=binary_event nsp=/ id=none [<binary 2 bytes>]"}},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        // A new receiver per row keeps a packet left waiting by one row from taking the
        // attachments of the next.
        receiver in;
        for (const auto& frame : r.frames)
            in.manager.put_payload(frame);
        CHECK(in.delivered == r.delivered);
    }
}

TEST_CASE("an attachment frame handed over is kept without a copy") {
    packet_manager manager;
    std::shared_ptr<message> kept;
    // Holding the message keeps its buffers alive after the callback has returned and the packet
    // is gone.
    manager.set_decode_callback([&](const packet& p) { kept = p.get_message(); });
    manager.put_payload(std::string(announce_one));
    // At 4097 bytes the string lives on the heap, so a move passes on the same block. A short
    // string could sit inside the object itself and change address when moved.
    std::string frame = attachment(std::string(4096, 'z'));
    const char* bytes = frame.data();
    manager.put_payload(std::move(frame));
    REQUIRE(kept);
    // Equal addresses mean the leading 0x04 is still the first byte of the attachment: removing it
    // would have meant shifting or copying the rest.
    CHECK(kept->get_vector()[0]->get_binary()->data() == bytes);
}

TEST_CASE("reset drops the waiting packet and keeps the callbacks") {
    receiver in;
    in.manager.put_payload(announce_one);
    in.manager.reset();
    in.manager.put_payload(attachment("x"));
    // The attachment would have completed the packet had reset left it waiting.
    CHECK(in.delivered.empty());
    in.manager.put_payload(announce_one);
    in.manager.put_payload(attachment("x"));
    // The same announcement works again after the reset, delivered through the callback set before
    // it.
    CHECK(in.delivered.size() == 1);
}

TEST_CASE("without a decode callback frames are still decoded and completed") {
    packet_manager manager;
    manager.put_payload(announce_one);
    manager.put_payload(attachment("x"));  // completes the packet, unseen
    // The callback is set only now, so a packet still waiting would be completed by the next
    // attachment and show up here.
    std::vector<std::string> delivered;
    manager.set_decode_callback([&](const packet& p) { delivered.push_back(kiv::to_string(p)); });
    manager.put_payload(attachment("late"));
    CHECK(delivered.empty());  // nothing was waiting any more
}

TEST_CASE("exceptions pass to the caller and leave the waiting packet waiting") {
    receiver in;
    // This packet waits through all the failures below, and its two attachments then complete it.
    in.manager.put_payload(announce_two);
    // The two kinds of exception tell the failures apart: a missing count or an id that is not a
    // number is an invalid argument, a number that is too large is out of range. 4294967296 is
    // 2^32 and would become 0 if cut to 32 bits. 1001 fits any integer type in use, so it is
    // refused as a count of attachments, not as a number.
    CHECK_THROWS_AS(in.manager.put_payload("45-[\"a\"]"), const std::invalid_argument&);
    CHECK_THROWS_AS(in.manager.put_payload("42x[\"a\"]"), const std::invalid_argument&);
    CHECK_THROWS_AS(in.manager.put_payload("4599999999999999999999-[]"), const std::out_of_range&);
    CHECK_THROWS_AS(in.manager.put_payload("454294967296-[]"), const std::out_of_range&);
    CHECK_THROWS_AS(in.manager.put_payload("451001-[]"), const std::out_of_range&);
    in.manager.put_payload(attachment("0"));
    in.manager.put_payload(attachment("11"));
    CHECK(in.delivered == std::vector<std::string>{
                              "frame=message type=binary_event nsp=/nsp id=3 [<binary 3 bytes>,<binary 2 bytes>]"});

    // A decode callback that throws: the packet taken out for delivery is gone.
    packet_manager manager;
    // The exception is thrown while a completed packet is being delivered, not while a frame is
    // read, and that decides whether the packet goes on waiting.
    manager.set_decode_callback([](const packet&) { throw std::runtime_error("application"); });
    manager.put_payload(announce_one);
    CHECK_THROWS_AS(manager.put_payload(attachment("x")), const std::runtime_error&);
    CHECK(manager.get_pending_bytes() == 0);
    int delivered = 0;
    manager.set_decode_callback([&](const packet&) { ++delivered; });
    manager.put_payload(attachment("y"));
    // The later attachment finds no packet to complete, so the failed delivery is not repeated.
    CHECK(delivered == 0);
}

TEST_CASE("a decode callback may feed the manager and reset it") {
    packet_manager manager;
    std::vector<std::string> delivered;
    manager.set_decode_callback([&](const packet& p) {
        delivered.push_back(kiv::to_string(p));
        // Only a ping feeds the manager again. The pong comes back through this same callback, and
        // without the condition it would recurse without end.
        if (p.get_frame() == packet::frame_ping) {
            manager.reset();
            manager.put_payload("3");
        }
    });
    manager.put_payload(announce_one);
    manager.put_payload("2");  // the callback drops the wait and answers a pong
    manager.put_payload(attachment("x"));
    // The ping is recorded before the nested call, so it comes first. No binary event follows,
    // since the reset dropped the packet before its attachment arrived.
    CHECK(delivered == (std::vector<std::string>{"frame=ping type=undetermined nsp=/ id=none <none>",
                                                 "frame=pong type=undetermined nsp=/ id=none <none>"}));
}

namespace {

// A frame as a transport that tells text from binary messages delivers it.
struct message_frame {
    // The flag carries what the 0x04 byte says in the other form, so the bytes here hold the data
    // alone.
    bool is_binary;
    std::string bytes;
};

message_frame text(std::string bytes) { return {false, std::move(bytes)}; }
message_frame binary(std::string bytes) { return {true, std::move(bytes)}; }

// The frame is const, so the manager gets a copy and the rows remain usable.
frame_outcome put(packet_manager& manager, const message_frame& f) {
    return f.is_binary ? manager.put_binary(f.bytes) : manager.put_text(f.bytes);
}

}  // namespace

TEST_CASE("text and binary entries report what became of each frame") {
    using o = frame_outcome;
    struct row {
        const char* name;
        std::vector<message_frame> frames;
        std::vector<frame_outcome> outcomes;
        std::vector<std::string> delivered;
    };
    // Unlike put_payload, these entries return a result where the other delivers or throws. The
    // empty frame and the count of 0, both delivered above, are refused here, and the unreadable
    // numbers that threw are reported as malformed. Sizes are one byte smaller than with
    // put_payload, as there is no 0x04: for announce_two with "0" and "", the first element takes
    // the second attachment and has 0 bytes, the second has 1.
    const row rows[] = {
        {"a text packet", {text("42[\"a\"]")}, {o::delivered}, {"frame=message type=event nsp=/ id=none [\"a\"]"}},
        {"attachments are the bytes as sent, without framing",
         {text(announce_two), binary("0"), binary("")},
         {o::waiting, o::waiting, o::delivered},
         {"frame=message type=binary_event nsp=/nsp id=3 [<binary 0 bytes>,<binary 1 byte>]"}},
        {"a binary that starts with 0x04 keeps it",
         {text(announce_one), binary("\x04")},
         {o::waiting, o::delivered},
         {"frame=message type=binary_event nsp=/ id=none [<binary 1 byte>]"}},
        {"a stray binary", {binary("x")}, {o::ignored}, {}},
        {"a newer announcing frame",
         {text(announce_two), text(announce_one), binary("x")},
         {o::waiting, o::replaced, o::delivered},
         {"frame=message type=binary_event nsp=/ id=none [<binary 1 byte>]"}},
        {"pings and pongs",
         {text("2"), text("3probe")},
         {o::delivered, o::delivered},
         {"frame=ping type=undetermined nsp=/ id=none <none>", "frame=pong type=undetermined nsp=/ id=none <none>"}},
        {"what is not a packet frame",
         {text(""), text("hello"), text("0{\"sid\":1}"), text(std::string(1, '\x04'))},
         {o::not_a_packet, o::not_a_packet, o::not_a_packet, o::not_a_packet},
         {}},
        {"unreadable numbers leave the waiting packet waiting",
         {text(announce_one), text("45-[\"a\"]"), text("42x[\"a\"]"), text("4599999999999999999999-[]"),
          text("454294967296-[]"), text("451001-[]"), binary("y")},
         {o::waiting, o::malformed, o::malformed, o::malformed, o::malformed, o::malformed, o::delivered},
         {"frame=message type=binary_event nsp=/ id=none [<binary 1 byte>]"}},
        {"a message frame of no known type, or announcing attachments without JSON",
         {text("4"), text("47[\"a\"]"), text("4/[\"a\"]"), text("451-"), text("452-/chat,7")},
         {o::malformed, o::malformed, o::malformed, o::malformed, o::malformed},
         {}},
        {"a count of 0, which no encoder writes", {text("450-[\"up\"]"), binary("x")}, {o::malformed, o::ignored}, {}},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        receiver in;
        std::vector<frame_outcome> outcomes;
        for (const auto& f : r.frames)
            outcomes.push_back(put(in.manager, f));
        // Outcomes line up with the frames one to one, while the deliveries can be fewer.
        CHECK(outcomes == r.outcomes);
        CHECK(in.delivered == r.delivered);
    }
}

TEST_CASE("each outcome has a text of its own, for logs") {
    using o = frame_outcome;
    std::set<std::string> texts;
    // A set drops duplicates, so eight outcomes give eight texts only if no two are alike. An
    // outcome added to the enumeration has to be added to this list and to the count.
    for (o outcome : {o::delivered, o::waiting, o::replaced, o::ignored, o::not_a_packet, o::malformed, o::over_limit,
                      o::malformed_json})
        texts.insert(describe(outcome));
    CHECK(texts.size() == 8);
    CHECK(texts.count("") == 0);
    CHECK(std::string(describe(o::not_a_packet)) == "not a packet");
}

TEST_CASE("a binary received through the binary entry is the sender's, byte for byte") {
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. The first byte is 0x04, the one the other entry uses as a mark, so a receiver that
    // strips it here would be caught.
    const buffer photo = bytes(std::string("\x04\0\xff photo", 9));
    packet sent("/chat", kiv::array({"share", photo, bytes("")}), 7, false);

    // Each hop receives through the entries and sends what it received on.
    std::vector<message_frame> wire;
    packet_manager first;
    first.encode(sent, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
        wire.push_back({is_binary, *f});
    });
    // The second hop receives what the first one sent, so a byte added or lost at one hop would
    // carry over into the next.
    for (int hop = 0; hop < 2; ++hop) {
        INFO("hop " << hop);
        packet_manager relay;
        std::vector<message_frame> forwarded;
        // The packet is encoded from inside the decode callback, by the very manager that is
        // delivering it. The received packet is const and encode changes its argument, so a new
        // packet is built around the same message; it starts as a plain event and becomes binary
        // again when encoded.
        relay.set_decode_callback([&](const packet& p) {
            packet copy(p.get_nsp(), p.get_message(), static_cast<int>(p.get_pack_id()), false);
            relay.encode(copy, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
                forwarded.push_back({is_binary, *f});
            });
        });
        for (const auto& f : wire)
            put(relay, f);
        // The indexes below need the text frame and both attachments; the empty attachment must
        // also be sent as a frame of its own, or the count would be 2.
        REQUIRE(forwarded.size() == 3);
        CHECK(forwarded[0].bytes == wire[0].bytes);
        CHECK(forwarded[1].bytes == *photo);
        CHECK(forwarded[2].bytes.empty());
        // Replacing the input is safe at this point because the loop over the frames has finished.
        wire = forwarded;
    }
}

TEST_CASE("the entries take their frames over") {
    packet_manager manager;
    std::shared_ptr<message> kept;
    manager.set_decode_callback([&](const packet& p) { kept = p.get_message(); });
    CHECK(manager.put_text(std::string(announce_one)) == frame_outcome::waiting);
    // The string is long enough to live on the heap, so its address survives the moves.
    std::string frame(4096, 'z');
    const char* data = frame.data();
    const frame_outcome outcome = manager.put_binary(std::move(frame));
    CHECK(outcome == frame_outcome::delivered);
    REQUIRE(kept);
    // Nothing is added or removed on this path, so the stored attachment is the very buffer that
    // the caller handed over.
    CHECK(kept->get_vector()[0]->get_binary()->data() == data);
}

TEST_CASE("exceptions of the decode callback are the application's, even number exceptions") {
    packet_manager manager;
    // This is the type that reading a bad number throws from put_payload. put_text turns that
    // failure into an outcome, so it must not catch the same type when it comes from the
    // application.
    manager.set_decode_callback([](const packet&) { throw std::invalid_argument("application"); });
    CHECK_THROWS_AS(manager.put_text("42[\"a\"]"), const std::invalid_argument&);
    // The callback does not run for a packet that still waits, so nothing is thrown here.
    CHECK(manager.put_text(announce_one) == frame_outcome::waiting);
    CHECK_THROWS_AS(manager.put_binary("x"), const std::invalid_argument&);
    CHECK(manager.get_pending_bytes() == 0);  // taken out for delivery, gone
    CHECK(manager.put_binary("y") == frame_outcome::ignored);
}

TEST_CASE("the waiting packet holds no more than the byte limit") {
    using o = frame_outcome;
    // Three attachments are announced but the array is empty, so the packet goes on waiting after
    // two of them and its size is easy to follow.
    const std::string announce = "453-[]";  // 6 bytes
    struct row {
        const char* name;
        std::size_t limit;
        std::vector<message_frame> frames;
        std::vector<frame_outcome> outcomes;
        std::size_t pending_after;
    };
    // The bytes of the announcing text frame count along with the attachments. With a limit of 10,
    // 6 + 2 + 2 is held, while 6 + 2 + 1 + 2 = 11 is refused even though the last attachment would
    // have completed the packet. An oversized announcement, 9 bytes against 8, also drops the
    // packet that waited before it. An oversized plain packet does not: the 106-byte event is
    // refused and the wait goes on at 6 + 1 = 7.
    const row rows[] = {
        {"up to the limit, exactly",
         10,
         {text(announce), binary("ab"), binary("cd")},
         {o::waiting, o::waiting, o::waiting},
         10},
        {"the last attachment counts too",
         10,
         {text(announce), binary("ab"), binary("c"), binary("de")},
         {o::waiting, o::waiting, o::waiting, o::over_limit},
         0},
        {"one byte past drops the packet; what follows is stray",
         10,
         {text(announce), binary("abcde"), binary("f"), binary("g")},
         {o::waiting, o::over_limit, o::ignored, o::ignored},
         0},
        {"a text frame of exactly the limit is held", 6, {text(announce)}, {o::waiting}, 6},
        {"a text frame past the limit is not held", 5, {text(announce), binary("a")}, {o::over_limit, o::ignored}, 0},
        {"nor does it leave the packet that waited before",
         8,
         {text(announce), text(announce + "[0]"), binary("a")},
         {o::waiting, o::over_limit, o::ignored},
         0},
        {"a text packet past the limit is not decoded, and leaves the waiting one",
         10,
         {text(announce), text("42[\"" + std::string(100, 'x') + "\"]"), binary("a")},
         {o::waiting, o::over_limit, o::waiting},
         7},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        packet_manager manager;
        manager.set_max_pending_bytes(r.limit);
        std::vector<frame_outcome> outcomes;
        for (const auto& f : r.frames) {
            outcomes.push_back(put(manager, f));
            // The limit is checked after each frame, not just at the end, so a brief excess
            // between two frames would show.
            CHECK(manager.get_pending_bytes() <= r.limit);
        }
        CHECK(outcomes == r.outcomes);
        CHECK(manager.get_pending_bytes() == r.pending_after);
    }

    packet_manager manager;
    CHECK(manager.get_max_pending_bytes() == packet_manager::default_max_pending_bytes);
    manager.put_payload(announce);
    manager.put_payload(attachment("abc"));
    // The sum is 6 bytes of text, 1 of framing and 3 of data; through put_binary the same
    // attachment would count 3.
    CHECK(manager.get_pending_bytes() == 10);  // the stream's 0x04 is held too
    manager.set_max_pending_bytes(10);
    // A limit equal to what is held keeps the packet, in line with the rule for arriving frames.
    CHECK(manager.get_pending_bytes() == 10);
    manager.set_max_pending_bytes(9);  // lowered below what waits: dropped
    CHECK(manager.get_pending_bytes() == 0);
    CHECK(manager.put_binary("x") == frame_outcome::ignored);
    manager.put_payload(announce);
    manager.reset();
    // The count goes back to zero with the packet, otherwise later packets would be charged for
    // bytes no longer held.
    CHECK(manager.get_pending_bytes() == 0);
    manager.set_max_pending_bytes(announce.size());
    manager.put_payload(announce);  // exactly the limit
    CHECK(manager.get_pending_bytes() == announce.size());
}
