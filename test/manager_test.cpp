// The packet manager: encoding through callbacks, and the incoming state
// machine that holds a packet until its attachments have arrived.
#include <catch.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "kiv_packet.h"
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

struct sent_frame {
    bool is_binary;
    std::shared_ptr<const std::string> frame;
};

// A manager whose decode callback records what it delivers.
struct receiver {
    packet_manager manager;
    std::vector<std::string> delivered;

    receiver() {
        manager.set_decode_callback([this](const packet& p) { delivered.push_back(describe(p)); });
    }
};

std::string attachment(const std::string& bytes) { return '\x04' + bytes; }

const std::string announce_one = "451-[{\"_placeholder\":true,\"num\":0}]";
const std::string announce_two = "452-/nsp,3[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0}]";

}  // namespace

TEST_CASE("encode hands the text frame, then each attachment, to one callback") {
    const buffer a = bytes("first");
    const buffer b = bytes("second");
    packet p("/nsp", arr({bin(a), bin(b)}), 1, false);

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
    CHECK(p.get_type() == packet::type_binary_event);

    frames.clear();
    packet plain("/", arr({str("x")}), -1, false);
    manager.encode(plain, [&](bool is_binary, const std::shared_ptr<const std::string>& f) {
        frames.push_back({is_binary, f});
    });
    REQUIRE(frames.size() == 1);
    CHECK(*frames[0].frame == "42[\"x\"]");
}

TEST_CASE("encode chooses the argument, else the stored callback, else nothing") {
    int stored = 0, argument = 0;
    packet_manager manager;
    packet p("/", arr({str("x")}), -1, false);

    manager.encode(p);  // nothing to call, but the packet is encoded
    CHECK(p.get_type() == packet::type_event);

    manager.set_encode_callback([&](bool, const std::shared_ptr<const std::string>&) { ++stored; });
    manager.encode(p, [&](bool, const std::shared_ptr<const std::string>&) { ++argument; });
    CHECK(argument == 1);
    CHECK(stored == 0);
    manager.encode(p);
    CHECK(stored == 1);
    manager.set_encode_callback(nullptr);
    manager.encode(p);
    CHECK(stored == 1);
}

TEST_CASE("an encode callback that throws stops the frames there") {
    packet_manager manager;
    packet p("/", arr({bin(bytes("a")), bin(bytes("b"))}), -1, false);
    int calls = 0;
    CHECK_THROWS_AS(manager.encode(p,
                                   [&](bool is_binary, const std::shared_ptr<const std::string>&) {
                                       ++calls;
                                       if (is_binary)
                                           throw std::runtime_error("transport closed");
                                   }),
                    const std::runtime_error&);
    CHECK(calls == 2);
}

TEST_CASE("incoming frames, state by state") {
    struct row {
        const char* name;
        std::vector<std::string> frames;
        std::vector<std::string> delivered;
    };
    const row rows[] = {
        {"idle, a text packet is delivered at once", {"42[\"a\"]"}, {"4/2 / #-1 [\"a\"]"}},
        {"idle, an announcing text frame waits", {announce_one}, {}},
        {"idle, a binary frame is ignored", {attachment("x")}, {}},
        {"idle, transport frames and the empty frame are delivered",
         {"2", "3", ""},
         {"2/16 / #-1 <none>", "3/16 / #-1 <none>", "-48/16 / #-1 <none>"}},
        {"a malformed text frame is delivered as it decodes", {"42[\"a\""}, {"4/2 / #-1 null"}},
        {"waiting, the last attachment delivers, with its leading 0x04",
         {announce_one, attachment("bytes")},
         {"4/5 / #-1 [bin(6)]"}},
        {"waiting, N attachments deliver once, after the N-th",
         {announce_two, attachment("0"), attachment("11")},
         {"4/5 /nsp #3 [bin(3),bin(2)]"}},
        {"waiting, a text packet in between is delivered and the wait goes on",
         {announce_two, attachment("0"), "42[\"between\"]", "2", attachment("11")},
         {"4/2 / #-1 [\"between\"]", "2/16 / #-1 <none>", "4/5 /nsp #3 [bin(3),bin(2)]"}},
        {"waiting, a newer announcing frame replaces the waiting packet",
         {announce_two, attachment("0"), announce_one, attachment("new")},
         {"4/5 / #-1 [bin(4)]"}},
        {"an announced count of 0 delivers at the next binary frame, which is not stored",
         {"450-[\"a\"]", attachment("x"), attachment("y")},
         {"4/5 / #-1 <none>"}},
        {"after delivery the manager is idle again",
         {announce_one, attachment("a"), attachment("b")},
         {"4/5 / #-1 [bin(2)]"}},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        receiver in;
        for (const auto& frame : r.frames)
            in.manager.put_payload(frame);
        CHECK(in.delivered == r.delivered);
    }
}

TEST_CASE("an attachment frame handed over is kept without a copy") {
    packet_manager manager;
    std::shared_ptr<message> kept;
    manager.set_decode_callback([&](const packet& p) { kept = p.get_message(); });
    manager.put_payload(std::string(announce_one));
    std::string frame = attachment(std::string(4096, 'z'));
    const char* bytes = frame.data();
    manager.put_payload(std::move(frame));
    REQUIRE(kept);
    CHECK(kept->get_vector()[0]->get_binary()->data() == bytes);
}

TEST_CASE("reset drops the waiting packet and keeps the callbacks") {
    receiver in;
    in.manager.put_payload(announce_one);
    in.manager.reset();
    in.manager.put_payload(attachment("x"));
    CHECK(in.delivered.empty());
    in.manager.put_payload(announce_one);
    in.manager.put_payload(attachment("x"));
    CHECK(in.delivered.size() == 1);
}

TEST_CASE("without a decode callback frames are still decoded and completed") {
    packet_manager manager;
    manager.put_payload(announce_one);
    manager.put_payload(attachment("x"));  // completes the packet, unseen
    std::vector<std::string> delivered;
    manager.set_decode_callback([&](const packet& p) { delivered.push_back(describe(p)); });
    manager.put_payload(attachment("late"));
    CHECK(delivered.empty());  // nothing was waiting any more
}

TEST_CASE("exceptions pass to the caller and leave the waiting packet waiting") {
    receiver in;
    in.manager.put_payload(announce_two);
    CHECK_THROWS_AS(in.manager.put_payload("45-[\"a\"]"), const std::invalid_argument&);
    CHECK_THROWS_AS(in.manager.put_payload("42x[\"a\"]"), const std::invalid_argument&);
    CHECK_THROWS_AS(in.manager.put_payload("4599999999999999999999-[]"), const std::out_of_range&);
    in.manager.put_payload(attachment("0"));
    in.manager.put_payload(attachment("11"));
    CHECK(in.delivered == std::vector<std::string>{"4/5 /nsp #3 [bin(3),bin(2)]"});

    // A decode callback that throws: the packet taken out for delivery is gone.
    packet_manager manager;
    manager.set_decode_callback([](const packet&) { throw std::runtime_error("application"); });
    manager.put_payload(announce_one);
    CHECK_THROWS_AS(manager.put_payload(attachment("x")), const std::runtime_error&);
    int delivered = 0;
    manager.set_decode_callback([&](const packet&) { ++delivered; });
    manager.put_payload(attachment("y"));
    CHECK(delivered == 0);
}

TEST_CASE("a decode callback may feed the manager and reset it") {
    packet_manager manager;
    std::vector<std::string> delivered;
    manager.set_decode_callback([&](const packet& p) {
        delivered.push_back(describe(p));
        if (p.get_frame() == packet::frame_ping) {
            manager.reset();
            manager.put_payload("3");
        }
    });
    manager.put_payload(announce_one);
    manager.put_payload("2");  // the callback drops the wait and answers a pong
    manager.put_payload(attachment("x"));
    CHECK(delivered == (std::vector<std::string>{"2/16 / #-1 <none>", "3/16 / #-1 <none>"}));
}
