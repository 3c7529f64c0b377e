// The relay property, shared by its test and its fuzzer: every packet that a
// manager's text and binary entries deliver can be handed to accept
// unchanged, and a second manager reads the frames it writes back as the
// same packet (frame kind, type, namespace, ack id, and a deep-equal
// message).
#ifndef KIV_TEST_RELAY_H
#define KIV_TEST_RELAY_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>

namespace kiv_test {

// One message of a transport that tells text from binary messages.
struct transport_message {
    bool is_binary;
    std::string bytes;
};

// What a manager made of a sequence of messages, and the first packet it
// delivered that did not relay (empty when all did).
struct relay_outcome {
    std::vector<kiv::frame_outcome> outcomes;
    std::vector<std::string> delivered;  // each packet, printed
    std::string mismatch;
};

inline kiv::frame_outcome put(kiv::packet_manager& manager, const transport_message& m) {
    return m.is_binary ? manager.put_binary(m.bytes) : manager.put_text(m.bytes);
}

// Sends `p` through accept and reads it back through a second manager.
inline std::string relay_mismatch(const kiv::packet& p) {
    kiv::packet out = p;
    std::string text;
    kiv::buffer_list buffers;
    try {
        out.accept(text, buffers);
    } catch (const std::exception& e) {
        return "accept refused " + kiv::to_string(p) + ": " + e.what();
    }
    kiv::packet_manager second;
    std::vector<kiv::packet> back;
    second.set_decode_callback([&back](const kiv::packet& q) { back.push_back(q); });
    kiv::frame_outcome last = second.put_text(text);
    for (const auto& buffer : buffers)
        last = second.put_binary(*buffer);
    if (back.size() != 1)
        return "the frames of " + kiv::to_string(p) + " came back as " + std::to_string(back.size()) +
               " packets, the last outcome " + kiv::describe(last) + ": " + text;
    const kiv::packet& q = back.front();
    const bool same_header =
        q.get_frame() == p.get_frame() &&
        (p.get_frame() != kiv::packet::frame_message ||
         (q.get_type() == p.get_type() && q.get_nsp() == p.get_nsp() && q.get_pack_id() == p.get_pack_id()));
    if (!same_header || !kiv::equal(q.get_message(), p.get_message()))
        return kiv::to_string(p) + " came back as " + kiv::to_string(q);
    return std::string();
}

inline relay_outcome relay(const std::vector<transport_message>& messages) {
    relay_outcome result;
    kiv::packet_manager manager;
    manager.set_decode_callback([&result](const kiv::packet& p) {
        result.delivered.push_back(kiv::to_string(p));
        if (result.mismatch.empty())
            result.mismatch = relay_mismatch(p);
    });
    for (const auto& m : messages)
        result.outcomes.push_back(put(manager, m));
    return result;
}

}  // namespace kiv_test

#endif
