// Two packet managers back to back over an in-memory transport: whatever one
// sends, the other receives whole.
#include <catch.hpp>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// The transport carries text frames as they are and puts the byte 0x04 in
// front of every attachment frame; frames wait on the wire until delivered.
struct loopback {
    packet_manager sender;
    packet_manager receiver;
    // Holds frames in the order the encoder hands them out, the text frame first and its
    // attachments after it. send() empties the queue, so nothing is left over for the next packet.
    std::deque<std::string> wire;
    std::vector<packet> received;

    // Both callbacks capture `this`, so a loopback has to stay where it was built: the callbacks
    // of a copy would still write to the first object's wire and received.
    loopback() {
        sender.set_encode_callback([this](bool is_binary, const std::shared_ptr<const std::string>& frame) {
            // put_payload takes text and attachments through one entry, so the is_binary flag has
            // to travel inside the frame. The attachment "one" goes out as four bytes, 0x04 and
            // then its three.
            wire.push_back(is_binary ? '\x04' + *frame : *frame);
        });
        receiver.set_decode_callback([this](const packet& p) { received.push_back(p); });
    }

    // Taken by value because encode settles the type in the packet it is given; the caller's
    // packet stays as built. The callback has run for the whole packet when encode returns, so
    // index 0 is the text frame and attachment n is at n + 1, which lets a test deliver them
    // singly.
    std::vector<std::string> send(packet p) {
        sender.encode(p);
        std::vector<std::string> frames(wire.begin(), wire.end());
        wire.clear();
        return frames;
    }

    void deliver(const std::string& frame) { receiver.put_payload(frame); }

    void deliver(const std::vector<std::string>& frames) {
        for (const auto& frame : frames)
            deliver(frame);
    }
};

// put_payload leaves the 0x04 on the attachments it stores, so a received binary is one byte
// longer than the one sent. same_tree is given this prefix for that reason.
const std::string framing(1, '\x04');

// The packet as the receiver must see it: the encoder settles the type, and
// the empty namespace reads back as "/".
void check_arrived_whole(packet sent, const packet& got) {
    // accept is run for its effect on the type of this copy; the text and buffers it writes are
    // thrown away. An event that carries bytes becomes a binary event here, as it did in the
    // sender, and without this the type check would use the unsettled type.
    std::string ignored;
    buffer_list also_ignored;
    sent.accept(ignored, also_ignored);
    CHECK(got.get_frame() == sent.get_frame());
    CHECK(got.get_type() == sent.get_type());
    CHECK(got.get_nsp() == (sent.get_nsp().empty() ? "/" : sent.get_nsp()));
    CHECK(got.get_pack_id() == sent.get_pack_id());
    CHECK(same_tree(sent.get_message().get(), got.get_message().get(), framing));
}

// Strings with a zero byte inside need an explicit length, 10 for the value and 12 for the key,
// because a plain literal would end at the zero. The empty binary travels as the lone byte 0x04.
node every_kind() {
    return kiv::object({
        {"null", null_message::create()},
        {"bools", kiv::array({bool_message::create(true), bool_message::create(false)})},
        {"ints", kiv::array({kiv::make(0), kiv::make(-1), kiv::make(std::numeric_limits<std::int64_t>::min()),
                             kiv::make(std::numeric_limits<std::int64_t>::max())})},
        {"doubles", kiv::array({kiv::make(0.1), kiv::make(-0.0), kiv::make(1e300), kiv::make(5e-324), kiv::make(2.0),
                                kiv::make(std::numeric_limits<double>::quiet_NaN())})},
        {"strings", kiv::array({kiv::make(""), kiv::make(std::string("nul\0inside", 10)),
                                kiv::make("quote\" slash\\ / \x01\x1f\n"),
                                kiv::make("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), kiv::make("\xff\xfe not UTF-8")})},
        {std::string("key\0with nul", 12), kiv::make("v")},
        {"", kiv::make("empty key")},
        {"nested", kiv::array({kiv::object({{"deeper", kiv::array({kiv::array({kiv::object({})})})}})})},
        {"binaries", kiv::array({kiv::make(bytes(std::string("\0\x04\xff", 3))), kiv::make(bytes("")),
                                 kiv::make(bytes(std::string(1 << 20, 'm')))})},
    });
}

}  // namespace

TEST_CASE("packets of every type arrive whole") {
    const buffer shared = bytes("shared bytes");
    const packet packets[] = {
        packet(packet::type_connect, "/", nullptr),
        packet(packet::type_connect, "/admin", nullptr),
        packet(packet::type_connect, "/admin", kiv::object({{"token", kiv::make("t")}})),
        packet("/", kiv::array({kiv::make("chat"), kiv::make("hello")}), -1, false),
        packet("", kiv::array({kiv::make("chat"), kiv::make("hello")}), 0, false),
        packet("/room/42", kiv::array({kiv::make("chat"), every_kind()}), 12345, false),
        packet("/nsp", kiv::array({kiv::make("ok")}), 7, true),
        packet("/nsp", nullptr, 8, true),
        packet(packet::type_error, "/", kiv::make("not authorized")),
        packet(packet::type_error, "/nsp", kiv::object({{"message", kiv::make("bad")}, {"code", kiv::make(401)}})),
        packet("/files",
               kiv::array({kiv::make("upload"), kiv::make(shared), kiv::make(shared), kiv::make(bytes("third"))}), 3,
               false),
        packet("/", kiv::array({kiv::make(bytes("ack with bytes"))}), 4, true),
        packet(packet::frame_ping),
        packet(packet::frame_pong),
    };
    for (const auto& sent : packets) {
        // A fresh link for each packet, so that one left waiting can't take the next packet's
        // frames and the count of one below speaks for this packet alone.
        loopback link;
        link.deliver(link.send(sent));
        INFO(kiv::to_string(sent));
        REQUIRE(link.received.size() == 1);
        check_arrived_whole(sent, link.received[0]);
    }
}

TEST_CASE("many attachments arrive in order") {
    std::vector<node> elements;
    elements.reserve(40);
    // Multiples of 3 become integers, 14 of the 40, which leaves 26 attachments. Attachment i is i
    // bytes of value i, so two that changed places would differ in both length and content.
    for (int i = 0; i < 40; ++i)
        elements.push_back(i % 3 ? kiv::make(bytes(std::string(static_cast<std::size_t>(i), static_cast<char>(i))))
                                 : kiv::make(i));
    const packet sent("/", kiv::array(elements), 1, false);
    loopback link;
    const auto frames = link.send(sent);
    CHECK(frames.size() == 1 + 26);
    link.deliver(frames);
    REQUIRE(link.received.size() == 1);
    check_arrived_whole(sent, link.received[0]);
}

TEST_CASE("a text packet may arrive between a binary packet's attachments") {
    loopback link;
    const packet binary("/", kiv::array({kiv::make("b"), kiv::make(bytes("one")), kiv::make(bytes("two"))}), 1, false);
    const packet text("/", kiv::array({kiv::make("t")}), 2, false);
    const auto binary_frames = link.send(binary);
    const auto text_frames = link.send(text);
    REQUIRE(binary_frames.size() == 3);
    link.deliver(binary_frames[0]);
    link.deliver(binary_frames[1]);
    link.deliver(text_frames);
    link.deliver(binary_frames[2]);
    // The text packet comes first although it was sent second: the binary packet is complete only
    // with its last attachment.
    REQUIRE(link.received.size() == 2);
    check_arrived_whole(text, link.received[0]);
    check_arrived_whole(binary, link.received[1]);
}

TEST_CASE("a binary packet is replaced by a newer one before its attachments arrive") {
    loopback link;
    const packet older("/", kiv::array({kiv::make("older"), kiv::make(bytes("o1")), kiv::make(bytes("o2"))}), 1, false);
    const packet newer("/", kiv::array({kiv::make("newer"), kiv::make(bytes("n1"))}), 2, false);
    const auto older_frames = link.send(older);
    const auto newer_frames = link.send(newer);
    link.deliver(older_frames[0]);
    link.deliver(older_frames[1]);
    link.deliver(newer_frames);
    // The older packet had one of its two attachments when the newer text frame took its place.
    // The attachment after that counts for the newer packet, which needs just one.
    REQUIRE(link.received.size() == 1);
    check_arrived_whole(newer, link.received[0]);
}

TEST_CASE("reset in the middle of a binary packet drops it; the next packet arrives") {
    loopback link;
    const packet dropped("/", kiv::array({kiv::make(bytes("a")), kiv::make(bytes("b"))}), 1, false);
    const packet next("/", kiv::array({kiv::make(bytes("c"))}), 2, false);
    const auto dropped_frames = link.send(dropped);
    link.deliver(dropped_frames[0]);
    link.deliver(dropped_frames[1]);
    link.receiver.reset();
    // After the reset nothing is waiting, so this last attachment is a stray and must neither
    // complete the old packet nor disturb the next.
    link.deliver(dropped_frames[2]);
    CHECK(link.received.empty());
    link.deliver(link.send(next));
    REQUIRE(link.received.size() == 1);
    check_arrived_whole(next, link.received[0]);
}

TEST_CASE("a received message outlives its packet and shares the attachment frames") {
    loopback link;
    link.deliver(link.send(packet("/", kiv::array({kiv::make(bytes("kept"))}), -1, false)));
    REQUIRE(link.received.size() == 1);
    const node msg = link.received[0].get_message();
    link.received.clear();
    REQUIRE(msg->get_vector().size() == 1);
    CHECK(*msg->get_vector()[0]->get_binary() == "\x04kept");
    // A count of 1 means that the message is the sole owner: neither the receiver nor the cleared
    // packet still holds the buffer.
    CHECK(msg->get_vector()[0]->get_binary().use_count() == 1);
}
