// The frame header on its own: frame kind, packet type, attachment count,
// namespace and ack id, each row written by the encoder and read back by
// the decoder.
#include <catch.hpp>

#include <cstdint>
#include <string>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// Checks a packet's header in both directions. Each row holds a packet built through a constructor
// and the text it must give: the loop sends it through accept(), then has a fresh packet parse()
// the expected text and compares the fields. The second case starts from text instead, fills in
// the attachment, changes the tree and encodes again. accept() settles the packet's type, so
// get_type() is read after it.
struct header_row {
    packet sent;
    std::string frame;        // what the encoder writes
    bool awaits_attachments;  // what parse() answers
    int type;                 // the settled type, and the one read back
    std::string nsp;          // as read back
    std::int32_t pack_id;     // as read back
};

const node one_binary = kiv::array({kiv::make(bytes("b"))});
const std::string one_placeholder = "[{\"_placeholder\":true,\"num\":0}]";
const int kept = packet::type_undetermined;

}  // namespace

TEST_CASE("the frame header, written and read back") {
    // The fields stand in a fixed order: "461-/nsp,3" is frame 4, type 6, count 1 with '-', the
    // namespace with ',', then ack id 3. The namespace "/" is left out, the comma is dropped when
    // nothing follows, as in "40/nsp", and a negative id such as -5 is not written and reads back
    // as -1.
    const header_row rows[] = {
        {packet(packet::frame_ping), "2", false, kept, "/", -1},
        {packet(packet::frame_pong), "3", false, kept, "/", -1},
        {packet(packet::type_connect, "/", nullptr), "40", false, packet::type_connect, "/", -1},
        {packet(packet::type_connect, "", nullptr), "40", false, packet::type_connect, "/", -1},
        {packet(packet::type_connect, "/nsp", nullptr), "40/nsp", false, packet::type_connect, "/nsp", -1},
        {packet(packet::type_error, "/nsp", kiv::make("e")), "44/nsp,\"e\"", false, packet::type_error, "/nsp", -1},
        {packet("/", nullptr, 12, false), "4212", false, packet::type_event, "/", 12},
        {packet("/nsp", nullptr, 12, true), "43/nsp,12", false, packet::type_ack, "/nsp", 12},
        {packet("/nsp", kiv::array({}), -1, false), "42/nsp,[]", false, packet::type_event, "/nsp", -1},
        {packet("/nsp", kiv::array({}), 7, false), "42/nsp,7[]", false, packet::type_event, "/nsp", 7},
        {packet("/", kiv::array({}), 0, true), "430[]", false, packet::type_ack, "/", 0},
        {packet("/", one_binary, -1, false), "451-" + one_placeholder, true, packet::type_binary_event, "/", -1},
        {packet("/nsp", one_binary, 3, true), "461-/nsp,3" + one_placeholder, true, packet::type_binary_ack, "/nsp", 3},
        // the edges of what reads back
        {packet("/", kiv::array({}), 2147483647, false), "422147483647[]", false, packet::type_event, "/", 2147483647},
        {packet("/", kiv::make("s"), 3, false), "423\"s\"", false, packet::type_event, "/", 3},
        {packet("/", kiv::array({}), -5, false), "42[]", false, packet::type_event, "/", -1},
        {packet(packet::type_binary_event, "/nsp", kiv::array({})), "42/nsp,[]", false, packet::type_event, "/nsp", -1},
        {packet("/a\"[{-b", nullptr, 5, true), "43/a\"[{-b,5", false, packet::type_ack, "/a\"[{-b", 5},
        {packet(std::string("/a\0b", 4), kiv::array({}), -1, false), std::string("42/a\0b,[]", 9), false,
         packet::type_event, std::string("/a\0b", 4), -1},
        {packet("/a-b", one_binary, -1, false), "451-/a-b," + one_placeholder, true, packet::type_binary_event, "/a-b",
         -1},
    };
    // Copied because rows is const and accept() changes the packet: the row built as
    // type_binary_event without binaries becomes type_event.
    for (auto row : rows) {
        INFO(row.frame);
        std::string text;
        buffer_list buffers;
        CHECK(row.sent.accept(text, buffers) == row.awaits_attachments);
        CHECK(text == row.frame);
        CHECK(row.sent.get_type() == row.type);

        packet got;
        // Parses the expected text rather than the encoder's output, so a failure in one direction
        // does not cause one in the other.
        CHECK(got.parse(row.frame) == row.awaits_attachments);
        CHECK(got.get_frame() == row.sent.get_frame());
        CHECK(got.get_type() == row.type);
        CHECK(got.get_nsp() == row.nsp);
        CHECK(static_cast<std::int32_t>(got.get_pack_id()) == row.pack_id);
    }
}

TEST_CASE("a decoded binary packet whose binaries were removed is written as a plain one") {
    packet p;
    REQUIRE(p.parse("451-[\"a\",{\"_placeholder\":true,\"num\":0}]"));
    // The letter z is no hex digit and so ends the escape: the string is two bytes, 0x04 and 'z'.
    // False means that no attachment is still awaited.
    REQUIRE_FALSE(p.parse_buffer(std::string("\x04z")));
    REQUIRE(p.get_type() == packet::type_binary_event);
    p.get_message()->get_vector().pop_back();

    std::string text;
    buffer_list buffers;
    // pop_back() above took the binary out of the packet's own tree, which get_message() shares.
    // The encoder goes by what the tree holds now, so "451-" becomes "42".
    CHECK_FALSE(p.accept(text, buffers));
    CHECK(text == "42[\"a\"]");
    CHECK(p.get_type() == packet::type_event);
    packet got;
    CHECK_FALSE(got.parse(text));
    CHECK(kiv::to_string(got.get_message()) == "[\"a\"]");
}
