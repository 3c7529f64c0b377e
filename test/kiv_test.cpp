// The packet layer's unit tests: construction, encoding and decoding.
// These eleven cases, their names, their assertions and the report they
// print are a fixed contract that others read: nothing is added to them or
// changed in them. Every other test lives in a suite of its own.
#define CATCH_CONFIG_MAIN
#include <catch.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <kiv/kiv_packet.h>

using namespace kiv;

// The expressions below are reported character for character: the
// formatter must not touch them.
// clang-format off

TEST_CASE("test_packet_construct_1", "") {
    // This constructor takes no type, just the ack flag, so the case does not ask for one; whether
    // the packet is a plain or a binary ack is settled when it is encoded.
    packet p("/nsp", std::shared_ptr<message>(nullptr), 1001, true);
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_message() == nullptr);
    CHECK(p.get_nsp() == std::string("/nsp"));
    CHECK(p.get_pack_id() == 1001);
}

TEST_CASE("test_packet_construct_2", "") {
    packet p(packet::frame_ping);
    CHECK(p.get_frame() == packet::frame_ping);
    CHECK(p.get_message() == nullptr);
    // A ping built by hand has an empty namespace, while a parsed one reports "/", as
    // test_packet_parse_2 shows.
    CHECK(p.get_nsp() == std::string(""));
    // No ack id is -1, which as an unsigned 32-bit number is 0xFFFFFFFF; the parse cases compare
    // the same mark with -1.
    CHECK(p.get_pack_id() == 0xFFFFFFFF);
}

TEST_CASE("test_packet_construct_3", "") {
    packet p(packet::type_connect, "/nsp", std::shared_ptr<message>(nullptr));
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_type() == packet::type_connect);
    CHECK(p.get_message() == nullptr);
    CHECK(p.get_nsp() == std::string("/nsp"));
    CHECK(p.get_pack_id() == 0xFFFFFFFF);
}

TEST_CASE("test_packet_accept_1", "") {
    packet p(packet::type_connect, "/nsp", std::shared_ptr<message>(nullptr));
    std::string payload;
    std::vector<std::shared_ptr<const std::string>> buffers;
    p.accept(payload, buffers);
    INFO("outputing payload:" << payload);
    CHECK(buffers.size() == 0);
    // 4 for a message frame and 0 for connect, then the namespace. No comma follows it, because
    // neither an ack id nor JSON comes after.
    CHECK(payload == "40/nsp");
}

TEST_CASE("test_packet_accept_2", "") {
    packet p(packet::frame_ping);
    std::string payload;
    std::vector<std::shared_ptr<const std::string>> buffers;
    p.accept(payload, buffers);
    INFO("outputing payload:" << payload);
    CHECK(buffers.size() == 0);
    // A ping has no type, namespace or id to write, so the frame is its one digit.
    CHECK(payload == "2");
}

TEST_CASE("test_packet_accept_3", "") {
    std::shared_ptr<message> array = array_message::create();
    array->get_vector().push_back(string_message::create(std::string("event")));
    array->get_vector().push_back(string_message::create(std::string("text")));
    packet p("/nsp", array, 1001, true);
    std::string payload;
    std::vector<std::shared_ptr<const std::string>> buffers;
    p.accept(payload, buffers);
    INFO("outputing payload:" << payload);
    // Read after accept(), which found no binary in the array and so settled on the plain ack
    // instead of the binary one.
    CHECK(p.get_type() == packet::type_ack);
    CHECK(buffers.size() == 0);
    // The comma ends the namespace, while the id needs no mark of its own: the '[' that follows is
    // no digit.
    CHECK(payload == "43/nsp,1001[\"event\",\"text\"]");
}

TEST_CASE("test_packet_accept_4", "") {
    std::shared_ptr<message> object = object_message::create();
    object->get_map()["desc"] = string_message::create(std::string("Bin of 100 bytes"));
    char bin1[100];
    std::memset(bin1, 0, sizeof bin1);
    // The length has to be given: the array is all zero bytes, and without it the string would be
    // empty.
    object->get_map()["bin1"] = binary_message::create(std::make_shared<const std::string>(bin1, sizeof bin1));
    char bin2[50];
    std::memset(bin2, 1, sizeof bin2);
    // Half as long and filled with ones, so that size and content both tell the two attachments
    // apart. The array has no terminating zero, so the length is needed here too.
    object->get_map()["bin2"] = binary_message::create(std::make_shared<const std::string>(bin2, sizeof bin2));
    packet p("/nsp", object, 1001, false);
    std::string payload;
    std::vector<std::shared_ptr<const std::string>> buffers;
    p.accept(payload, buffers);
    // The ack flag is false and the tree holds binaries, which makes this a binary event, type 5
    // in the header, with a count of 2.
    CHECK(p.get_type() == packet::type_binary_event);
    REQUIRE(buffers.size() == 2);
    // The header has no '{' of its own, so the first one starts the JSON. The search must succeed
    // before substr(), which throws for npos.
    std::size_t json_start = payload.find('{');
    REQUIRE(json_start!=std::string::npos);
    std::string header = payload.substr(0, json_start);
    CHECK(header=="452-/nsp,1001");
    INFO("outputing payload:" << payload);
    // Read with another JSON library, so a mistake shared by the encoder and its own decoder would
    // still show.
    nlohmann::json j = nlohmann::json::parse(payload.substr(json_start));
    CHECK(j["desc"].get<std::string>() == "Bin of 100 bytes");
    INFO("outputing payload desc::" << j["desc"].get<std::string>());
    CHECK((bool)j["bin1"]["_placeholder"]);
    INFO("outputing payload bin1:" << j["bin1"].dump());
    CHECK((bool)j["bin2"]["_placeholder"]);
    INFO("outputing payload bin2:" << j["bin2"].dump());
    // The number is the attachment's place in buffers; the test takes it from the JSON and does
    // not assume which binary comes first.
    int bin1Num = j["bin1"]["num"].get<int>();
    char num_text[2] = {static_cast<char>('0' + bin1Num), '\0'};
    CHECK(buffers[bin1Num]->length()==100);
    INFO("outputing payload bin1 num:" << num_text);
    CHECK(buffers[bin1Num]->at(50)==0);
    CHECK(buffers[bin1Num]->at(0) == 0);
    int bin2Num = j["bin2"]["num"].get<int>();
    num_text[0] = static_cast<char>('0' + bin2Num);
    CHECK(buffers[bin2Num]->length()==50);
    INFO("outputing payload bin2 num:" << num_text);
    CHECK(buffers[bin2Num]->at(25)==1);
    CHECK(buffers[bin2Num]->at(0) == 1);
}

TEST_CASE("test_packet_parse_1", "") {
    packet p;
    bool hasbin = p.parse("42/nsp,1001[\"event\",\"text\"]");
    CHECK(!hasbin);
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_type() == packet::type_event);
    CHECK(p.get_nsp() == "/nsp");
    CHECK(p.get_pack_id() == 1001);
    CHECK(p.get_message()->get_flag() == message::flag_array);
    // REQUIRE and not CHECK, because the next line reads the node as a string and depends on its
    // kind.
    REQUIRE(p.get_message()->get_vector()[0]->get_flag() == message::flag_string);
    CHECK(p.get_message()->get_vector()[0]->get_string() == "event");
    REQUIRE(p.get_message()->get_vector()[1]->get_flag() == message::flag_string);
    CHECK(p.get_message()->get_vector()[1]->get_string() == "text");

    // The same packet is used again with no reset between, so parse() has to replace what the last
    // frame left: the namespace goes back to "/". After 4 and 3 the digits up to '[' are the id,
    // 1111.
    hasbin = p.parse("431111[\"ack\",{\"count\":5}]");
    CHECK(!hasbin);
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_type() == packet::type_ack);
    CHECK(p.get_pack_id() == 1111);
    CHECK(p.get_nsp() == "/");
    CHECK(p.get_message()->get_flag() == message::flag_array);
    REQUIRE(p.get_message()->get_vector()[0]->get_flag() == message::flag_string);
    CHECK(p.get_message()->get_vector()[0]->get_string() == "ack");
    REQUIRE(p.get_message()->get_vector()[1]->get_flag() == message::flag_object);
    CHECK(p.get_message()->get_vector()[1]->get_map()["count"]->get_int() == 5);
}

TEST_CASE("test_packet_parse_2", "") {
    packet p;
    bool hasbin = p.parse("3");
    CHECK(!hasbin);
    CHECK(p.get_frame() == packet::frame_pong);
    CHECK(!p.get_message());
    CHECK(p.get_nsp() == "/");
    CHECK(p.get_pack_id() == -1);

    hasbin = p.parse("2");
    CHECK(!hasbin);
    CHECK(p.get_frame() == packet::frame_ping);
    CHECK(!p.get_message());
    CHECK(p.get_nsp() == "/");
    CHECK(p.get_pack_id() == -1);
}

TEST_CASE("test_packet_parse_3", "") {
    packet p;
    bool hasbin = p.parse("40/nsp");
    CHECK(!hasbin);
    CHECK(p.get_type() == packet::type_connect);
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_nsp() == "/nsp");
    CHECK(p.get_pack_id() == -1);
    CHECK(!p.get_message());

    // Parsed over the frame before, so "/nsp" must not linger when the new frame names no
    // namespace.
    p.parse("40");
    CHECK(p.get_type() == packet::type_connect);
    CHECK(p.get_nsp() == "/");
    CHECK(p.get_pack_id() == -1);
    CHECK(!p.get_message());

    // The opening quote ends the header just as '[' does, and the message is a bare JSON string
    // instead of an array.
    p.parse("44\"error\"");
    CHECK(p.get_type() == packet::type_error);
    CHECK(p.get_nsp() == "/");
    CHECK(p.get_pack_id() == -1);
    CHECK(p.get_message()->get_flag() == message::flag_string);

    p.parse("44/nsp,\"error\"");
    CHECK(p.get_type() == packet::type_error);
    CHECK(p.get_nsp() == "/nsp");
    CHECK(p.get_pack_id() == -1);
    CHECK(p.get_message()->get_flag() == message::flag_string);
}

TEST_CASE("test_packet_parse_4", "") {
    packet p;
    bool hasbin = p.parse(
        "452-/nsp,101[\"bin_event\",[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0},\"text\"]]");
    CHECK(hasbin);
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    std::string bufstr(buf, 100);
    std::string bufstr2(buf, 50);
    // Two attachments are announced: the first leaves the packet waiting, so the answer is true,
    // and the second completes it and gives false.
    CHECK(p.parse_buffer(bufstr));
    CHECK(!p.parse_buffer(bufstr2));
    CHECK(p.get_frame() == packet::frame_message);
    CHECK(p.get_nsp() == "/nsp");
    CHECK(p.get_pack_id() == 101);

    std::shared_ptr<message> msg = p.get_message();
    REQUIRE(msg);
    REQUIRE(msg->get_flag() == message::flag_array);
    CHECK(msg->get_vector()[0]->get_string() == "bin_event");

    std::shared_ptr<message> array = msg->get_vector()[1];
    REQUIRE(array->get_flag() == message::flag_array);
    REQUIRE(array->get_vector()[0]->get_flag() == message::flag_binary);
    REQUIRE(array->get_vector()[1]->get_flag() == message::flag_binary);
    REQUIRE(array->get_vector()[2]->get_flag() == message::flag_string);
    // The first entry is placeholder number 1, so it holds the buffer that came second, with 50
    // bytes; number 0 holds the first, with 100.
    CHECK(array->get_vector()[0]->get_binary()->size() == 50);
    CHECK(array->get_vector()[1]->get_binary()->size() == 100);
    CHECK(array->get_vector()[2]->get_string() == "text");
}
// clang-format on
