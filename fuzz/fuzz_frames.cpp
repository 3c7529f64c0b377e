// Frames into a packet: the first frame goes to parse, the others to
// parse_buffer. A decoded message must then survive being forwarded: encoded
// again and decoded again, it comes back equal.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fuzz_support.h"
#include "kiv_packet.h"
#include "test_support.h"

namespace {

// An object with a member "_placeholder" that is true is written exactly as
// a placeholder is: the member name is reserved, and such a tree cannot come
// back as it was. The decoder makes one from {"_placeholder":1,"_placeholder":true},
// where the first member decides and the last one stays.
bool holds_reserved_member(const kiv::message* msg) {
    if (!msg)
        return false;
    for (const auto& element : msg->get_vector())
        if (holds_reserved_member(element.get()))
            return true;
    for (const auto& member : msg->get_map()) {
        const kiv::message* value = member.second.get();
        if (member.first == "_placeholder" && value && value->get_flag() == kiv::message::flag_bool &&
            value->get_bool())
            return true;
        if (holds_reserved_member(value))
            return true;
    }
    return false;
}

void forward_and_compare(const kiv::packet& received) {
    const auto& msg = received.get_message();
    if (msg && msg->get_flag() == kiv::message::flag_null)
        return;  // a null root is what JSON that does not parse gives; no frame carries it
    if (holds_reserved_member(msg.get()))
        return;
    kiv::packet forwarded(kiv::packet::type_event, "/", msg);
    std::string text;
    kiv::buffer_list buffers;
    forwarded.accept(text, buffers);
    kiv::packet again;
    if (again.parse(text))
        for (const auto& b : buffers)
            again.parse_buffer(*b);
    if (!kiv_test::same_tree(msg.get(), again.get_message().get(), "")) {
        std::fprintf(stderr, "forwarded tree differs:\n  %s\n  %s\n  frame %s\n", kiv::to_string(msg).c_str(),
                     kiv::to_string(again.get_message()).c_str(), text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto frames = kiv_fuzz::split_frames(data, size);
    kiv::packet p;
    try {
        if (p.parse(frames[0])) {
            for (std::size_t i = 1; i < frames.size() && p.parse_buffer(frames[i]); ++i) {
            }
        }
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    volatile std::size_t sum = kiv_fuzz::walk(p.get_message().get()) + p.get_nsp().size();
    (void)sum;
    forward_and_compare(p);
    return 0;
}
