// The round-trip property, shared by the seeded property test and the
// round-trip fuzzer: a message tree made from arbitrary bytes, sent through
// one packet manager and a loopback transport into another, arrives equal,
// and both encoders (the JSON value functions with RapidJSON's writer, and
// the frame writer) give the same text.
#ifndef KIV_TEST_ROUNDTRIP_H
#define KIV_TEST_ROUNDTRIP_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kiv_build.h"
#include "kiv_packet.h"
#include "test_support.h"

namespace kiv_test {

// Reads an input front to back; past its end every read gives zeros.
class byte_source {
public:
    byte_source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - pos_; }

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint64_t bits() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }

    // A length byte, then that many bytes (fewer at the end of the input).
    std::string text() {
        std::size_t length = byte();
        if (length == 0xFF)  // now and then a long one
            length = 256 + (static_cast<std::size_t>(byte()) << 8 | byte());
        length = std::min(length, left());
        std::string s(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Every kind, strings and keys of any bytes, doubles of any bit pattern
// (NaNs and infinities too), binaries new or shared with earlier leaves,
// empty pointers inside containers, nesting up to `depth_left`.
inline node tree_from_bytes(byte_source& in, std::vector<buffer>& binaries, std::size_t depth_left,
                            bool in_container = false) {
    const int kind = in.byte() % (in_container ? 10 : 9);
    switch (depth_left == 0 && kind >= 7 ? kind % 7 : kind) {
    case 0: return kiv::null_message::create();
    case 1: return kiv::bool_message::create(in.byte() & 1);
    case 2: return kiv::make(static_cast<std::int64_t>(in.bits()));
    case 3: {
        const std::uint64_t raw = in.bits();
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return kiv::make(d);
    }
    case 4: return kiv::make(in.text());
    case 5:
    case 6: {
        const std::uint8_t pick = in.byte();
        if (pick < binaries.size())
            return kiv::make(binaries[pick]);
        binaries.push_back(bytes(in.text()));
        return kiv::make(binaries.back());
    }
    case 7: {
        node array = kiv::array_message::create();
        for (int n = in.byte() % 8; n > 0 && in.left(); --n)
            array->get_vector().push_back(tree_from_bytes(in, binaries, depth_left - 1, true));
        return array;
    }
    case 8: {
        node object = kiv::object_message::create();
        for (int n = in.byte() % 8; n > 0 && in.left(); --n) {
            std::string key = in.text();
            if (key == "_placeholder")
                key += '_';  // reserved: an object with it set to true reads as a placeholder
            object->get_map()[key] = tree_from_bytes(in, binaries, depth_left - 1, true);
        }
        return object;
    }
    default: return nullptr;
    }
}

// RapidJSON's writer over the JSON value of a tree.
inline std::string value_json(const kiv::message& msg, kiv::buffer_list& buffers) {
    rapidjson::Document doc;
    kiv::accept_message(msg, doc, doc, buffers);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

// Empty when the input's tree makes the round trip; else what went wrong.
inline std::string roundtrip_mismatch(const std::uint8_t* data, std::size_t size) {
    byte_source in(data, size);
    static const char* const namespaces[] = {"", "/", "/nsp", "/a/b-c"};
    const std::string nsp = namespaces[in.byte() % 4];
    const auto pack_id = static_cast<std::int32_t>(in.bits());
    const bool is_ack = in.byte() & 1;
    std::vector<buffer> binaries;
    // The message is an array, as events are, so that every tree can stand
    // in it: a frame's JSON begins with a bracket, brace or quote. The JSON
    // nests one level deeper than the tree where a binary's placeholder
    // object stands at the bottom.
    const node args = kiv::array({tree_from_bytes(in, binaries, kiv::max_json_depth - 2, true)});
    while (in.left())
        args->get_vector().push_back(tree_from_bytes(in, binaries, 8, true));

    kiv::packet sent(nsp, args, pack_id, is_ack);
    std::vector<std::string> wire;
    std::vector<kiv::packet> received;
    kiv::packet_manager sender, receiver;
    sender.set_encode_callback([&](bool is_binary, const std::shared_ptr<const std::string>& frame) {
        wire.push_back(is_binary ? '\x04' + *frame : *frame);
    });
    receiver.set_decode_callback([&](const kiv::packet& p) { received.push_back(p); });
    sender.encode(sent);
    for (const auto& frame : wire)
        receiver.put_payload(frame);

    kiv::buffer_list value_buffers;
    const std::string json = value_json(*args, value_buffers);
    const std::size_t count = value_buffers.size();
    std::string header = count ? std::string(is_ack ? "46" : "45") + std::to_string(count) + "-" : is_ack ? "43" : "42";
    if (nsp.size() > 1)
        header += nsp + ",";
    if (pack_id >= 0)
        header += std::to_string(pack_id);
    if (wire.empty() || wire[0] != header + json)
        return "frames differ:\n  " + (wire.empty() ? std::string("<none>") : wire[0]) + "\n  " + header + json;
    if (wire.size() != 1 + count)
        return "frames: " + std::to_string(wire.size()) + ", attachments: " + std::to_string(count);
    if (received.size() != 1)
        return "delivered packets: " + std::to_string(received.size());
    const kiv::packet& got = received[0];
    if (got.get_type() != sent.get_type() || got.get_nsp() != (nsp.empty() ? "/" : nsp) ||
        static_cast<std::int32_t>(got.get_pack_id()) != (pack_id < 0 ? -1 : pack_id))
        return "header fields differ: " + kiv::to_string(got);
    if (!same_tree(args.get(), got.get_message().get(), "\x04"))
        return "trees differ:\n  " + kiv::to_string(args) + "\n  " + kiv::to_string(got.get_message());
    return std::string();
}

}  // namespace kiv_test

#endif
