// The round-trip property, shared by the seeded property test and the
// round-trip fuzzer: a packet made from arbitrary bytes (any frame kind and
// type, a namespace of any bytes, any ack id, a message of any kind nested
// up to and past the depth limit, entries already in the buffer list) is
// either refused by accept, exactly when it breaks one of the rules that
// kiv_packet.h lists, or read back equal by the decoder and by a packet
// manager behind a loopback transport; and both encoders (the JSON value
// functions with RapidJSON's writer, and the frame writer) give the same
// text, but for lone surrogates, which the frame writer escapes.
#ifndef KIV_TEST_ROUNDTRIP_H
#define KIV_TEST_ROUNDTRIP_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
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

// Every kind, strings and keys of any bytes (now and then the reserved key
// "_placeholder"), doubles of any bit pattern (NaNs and infinities too),
// binaries new or shared with earlier leaves, empty pointers inside
// containers, nesting up to `depth_left`, and chains of arrays and objects
// around a subtree, short ones and, now and then, one of a length near
// max_json_depth, so that trees reach the limit and pass it.
inline node tree_from_bytes(byte_source& in, std::vector<buffer>& binaries, std::size_t depth_left,
                            bool in_container = false) {
    const int kind = in.byte() % (in_container ? 11 : 10);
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
            if (key == "_")
                key = "_placeholder";
            object->get_map()[key] = tree_from_bytes(in, binaries, depth_left - 1, true);
        }
        return object;
    }
    case 9: {
        const std::uint8_t pick = in.byte();
        const std::size_t levels = pick < 32 ? kiv::max_json_depth - 8 + pick % 16 : 1 + pick % 32;
        const std::uint64_t shape = in.bits();  // bit i: level i is an object
        node tree = tree_from_bytes(in, binaries, depth_left - 1, true);
        for (std::size_t level = 0; level < levels; ++level)
            tree = shape >> (level % 64) & 1 ? kiv::object({{"k", std::move(tree)}}) : kiv::array({std::move(tree)});
        return tree;
    }
    default: return nullptr;
    }
}

// Whether a high surrogate's bytes stand right before a low one's.
inline bool holds_split_pair(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned high = surrogate_at(text, i), low = surrogate_at(text, i + 3);
        if (high >= 0xD800 && high < 0xDC00 && low >= 0xDC00)
            return true;
    }
    return false;
}

// What the rules of accept say of a tree: how deep its JSON nests (a
// binary's placeholder counting as a level), how many binaries it holds,
// whether an object in it has a member "_placeholder" that is true, and
// whether a string or key holds a high surrogate's bytes before a low one's.
struct tree_facts {
    std::size_t depth = 0;
    std::size_t binaries = 0;
    bool reserved_member = false;
    bool split_pair = false;
};

inline void find_facts(const kiv::message* msg, std::size_t depth, tree_facts& facts) {
    // Below the limit the tree is refused for its depth, which is already
    // known, whatever else it holds; chains of chains would overflow the stack.
    if (depth > kiv::max_json_depth)
        return;
    if (!msg)
        return;
    const kiv::message::flag f = msg->get_flag();
    if (f == kiv::message::flag_binary || f == kiv::message::flag_array || f == kiv::message::flag_object)
        facts.depth = std::max(facts.depth, depth + 1);
    if (f == kiv::message::flag_binary)
        ++facts.binaries;
    if (f == kiv::message::flag_string && holds_split_pair(msg->get_string()))
        facts.split_pair = true;
    if (f == kiv::message::flag_array)
        for (const auto& element : msg->get_vector())
            find_facts(element.get(), depth + 1, facts);
    if (f == kiv::message::flag_object) {
        for (const auto& member : msg->get_map()) {
            const kiv::message* value = member.second.get();
            if (member.first == "_placeholder" && value && value->get_flag() == kiv::message::flag_bool &&
                value->get_bool())
                facts.reserved_member = true;
            if (holds_split_pair(member.first))
                facts.split_pair = true;
            find_facts(value, depth + 1, facts);
        }
    }
}

// Why accept must refuse the packet, by the rules that kiv_packet.h lists;
// null when it must not.
inline const char* refusal_expected(int frame, int type, const std::string& nsp, const kiv::message* msg,
                                    std::size_t attachments) {
    if (frame != kiv::packet::frame_ping && frame != kiv::packet::frame_pong && frame != kiv::packet::frame_message)
        return "frame kind";
    if (frame != kiv::packet::frame_message)
        return nullptr;
    const int bare = type & ~kiv::packet::type_undetermined;
    if (bare < 0 || bare > 6)
        return "packet type";
    if (!nsp.empty() && (nsp[0] != '/' || nsp.find(',') != std::string::npos))
        return "namespace";
    if (msg) {
        const kiv::message::flag f = msg->get_flag();
        if (f != kiv::message::flag_string && f != kiv::message::flag_binary && f != kiv::message::flag_array &&
            f != kiv::message::flag_object)
            return "top-level kind";
    }
    tree_facts facts;
    find_facts(msg, 0, facts);
    if (facts.depth > kiv::max_json_depth)
        return "depth";
    if (facts.reserved_member)
        return "reserved member";
    if (facts.split_pair)
        return "surrogate bytes that read back as one character";
    if (attachments + facts.binaries > 0 && (bare < 2 || bare == 4))
        return "attachments on a type that carries none";
    if (attachments + facts.binaries > 0 && !msg)
        return "attachments without a message";
    return nullptr;
}

// Whether `got` is `sent` read back: the frame kind and, for a message
// frame, the settled type, the namespace ("" and "/" alike), the ack id (a
// negative one as none) and the message.
inline std::string read_back_mismatch(const kiv::packet& sent, int pack_id, const kiv::packet& got,
                                      const std::string& binary_prefix) {
    if (got.get_frame() != sent.get_frame())
        return "frame kinds differ: " + kiv::to_string(got);
    if (sent.get_frame() != kiv::packet::frame_message)
        return got.get_message() ? "a transport frame with a message: " + kiv::to_string(got) : std::string();
    const std::string nsp = sent.get_nsp().empty() ? "/" : sent.get_nsp();
    if (got.get_type() != sent.get_type() || got.get_nsp() != nsp ||
        static_cast<std::int32_t>(got.get_pack_id()) != (pack_id < 0 ? -1 : pack_id))
        return "header fields differ: " + kiv::to_string(got);
    if (!same_tree(sent.get_message().get(), got.get_message().get(), binary_prefix))
        return "trees differ:\n  " + kiv::to_string(sent.get_message()) + "\n  " + kiv::to_string(got.get_message());
    return std::string();
}

// How the input's packet fared: `mismatch` is empty when it was refused as
// the rules say or made the round trip, and else says what went wrong.
struct roundtrip_outcome {
    std::string mismatch;
    bool refused = false;
};

inline roundtrip_outcome roundtrip(const std::uint8_t* data, std::size_t size) {
    byte_source in(data, size);
    const std::uint8_t frame_pick = in.byte();
    int frame = kiv::packet::frame_message;
    if (frame_pick >= 240)
        frame = static_cast<std::int32_t>(in.bits());
    else if (frame_pick >= 200)
        frame = static_cast<signed char>(in.byte()) - '0';
    const std::uint8_t type_pick = in.byte();
    int type = type_pick % 8 == 7 ? static_cast<std::int32_t>(in.bits()) : type_pick % 7;
    if (type_pick & 8)
        type |= kiv::packet::type_undetermined;
    static const char* const namespaces[] = {"", "/", "/nsp", "/a/b-c"};
    const std::uint8_t nsp_pick = in.byte();
    std::string nsp = nsp_pick < 128 ? namespaces[nsp_pick % 4] : in.text();
    if (nsp_pick >= 128 && nsp_pick < 192)
        nsp.insert(0, 1, '/');
    const std::uint8_t id_pick = in.byte();
    const int pack_id = id_pick & 1 ? static_cast<std::int32_t>(in.bits()) : id_pick / 2 - 1;
    std::vector<buffer> binaries;
    kiv::buffer_list on_entry;
    for (int n = in.byte() % 16; n < 2; ++n)  // now and then one or two entries already in the list
        on_entry.push_back(bytes(in.text()));
    node msg;
    if (in.byte() % 8) {
        msg = tree_from_bytes(in, binaries, kiv::max_json_depth + 8);
        if (msg && msg->get_flag() == kiv::message::flag_array)
            while (in.left())
                msg->get_vector().push_back(tree_from_bytes(in, binaries, 8, true));
    }

    // The settled event or ack is made by the constructor that takes an ack
    // id; every other packet by the one that takes a type.
    const int bare = type & ~kiv::packet::type_undetermined;
    const bool is_ack = bare == kiv::packet::type_ack || bare == kiv::packet::type_binary_ack;
    const bool is_event = bare == kiv::packet::type_event || bare == kiv::packet::type_binary_event;
    kiv::packet sent = frame != kiv::packet::frame_message ? kiv::packet(static_cast<kiv::packet::frame_type>(frame))
                       : (is_ack || is_event) && (type & kiv::packet::type_undetermined)
                           ? kiv::packet(nsp, msg, pack_id, is_ack)
                           : kiv::packet(static_cast<kiv::packet::type>(type), nsp, msg);
    const int sent_pack_id =
        (is_ack || is_event) && (type & kiv::packet::type_undetermined) && frame == kiv::packet::frame_message ? pack_id
                                                                                                               : -1;
    const kiv::packet::type type_before = sent.get_type();

    std::string text;
    kiv::buffer_list buffers = on_entry;
    const char* const expected =
        refusal_expected(sent.get_frame(), sent.get_type(), sent.get_nsp(), sent.get_message().get(), on_entry.size());
    bool result = false;
    try {
        result = sent.accept(text, buffers);
    } catch (const std::invalid_argument& refusal) {
        if (!expected)
            return {std::string("refused: ") + refusal.what()};
        if (!text.empty() || buffers != on_entry || sent.get_type() != type_before)
            return {"a refusal left output or changed the type"};
        return {std::string(), true};
    }
    if (expected)
        return {std::string("accepted, though breaking the rule of the ") + expected + ": " + text};

    const bool is_message = sent.get_frame() == kiv::packet::frame_message;
    if (result != (is_message && !buffers.empty()))
        return {"accept's result is wrong"};
    const int settled = is_event ? (result ? kiv::packet::type_binary_event : kiv::packet::type_event)
                        : is_ack ? (result ? kiv::packet::type_binary_ack : kiv::packet::type_ack)
                                 : bare;
    if (is_message && sent.get_type() != settled)
        return {"settled to type " + std::to_string(sent.get_type())};
    if (is_message && msg) {
        // Both encoders write the same JSON, and the frame is that JSON behind
        // the header fields in their order.
        kiv::buffer_list value_buffers = on_entry;
        const std::string json = value_json(*msg, value_buffers);
        if (value_buffers != buffers)
            return {"the encoders' buffer lists differ"};
        std::string header = "4" + std::to_string(sent.get_type());
        if (!buffers.empty())
            header += std::to_string(buffers.size()) + "-";
        if (!sent.get_nsp().empty() && sent.get_nsp() != "/")
            header += sent.get_nsp() + ",";
        if (sent_pack_id >= 0)
            header += std::to_string(sent_pack_id);
        if (text != header + json)
            return {"frames differ:\n  " + text + "\n  " + header + json};
    }

    // Read back by a packet manager behind a transport that frames each
    // attachment with the byte 0x04, and by the decoder itself.
    std::vector<kiv::packet> received;
    kiv::packet_manager receiver;
    receiver.set_decode_callback([&](const kiv::packet& p) { received.push_back(p); });
    receiver.put_payload(text);
    if (result)
        for (const auto& b : buffers)
            receiver.put_payload('\x04' + *b);
    if (received.size() != 1)
        return {"delivered packets: " + std::to_string(received.size())};
    std::string mismatch = read_back_mismatch(sent, sent_pack_id, received[0], "\x04");
    if (!mismatch.empty())
        return {"through a manager, " + mismatch};

    kiv::packet decoded;
    if (decoded.parse(text) != result)
        return {"parse's result is wrong"};
    for (std::size_t i = 0; result && i < buffers.size(); ++i)
        if (decoded.parse_buffer(*buffers[i]) != (i + 1 < buffers.size()))
            return {"parse_buffer's result is wrong"};
    mismatch = read_back_mismatch(sent, sent_pack_id, decoded, "");
    return {mismatch.empty() ? mismatch : "through the decoder, " + mismatch};
}

}  // namespace kiv_test

#endif
