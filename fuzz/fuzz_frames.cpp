// Frames into a packet: the first frame goes to parse, the others to
// parse_buffer. A decoded message must then survive being forwarded: encoded
// again and decoded again, it comes back equal, unless accept's rules refuse
// it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#if KIV_INTERNALS_LINKED
#include "detail/frame_header.h"
#endif
#include "fuzz_support.h"
#include "roundtrip.h"
#include "test_support.h"

namespace {

// Forwarding is refused exactly where accept's rules say, which for a
// decoded message means a number, boolean or null (JSON that does not parse
// gives a null root): the decoder makes no object whose member
// "_placeholder" is true (the member that the object keeps decides) and no
// string whose surrogate bytes would read back as one character.
bool forwarding_refused(const kiv::message* msg) {
    return kiv_test::refusal_expected(kiv::packet::frame_message, kiv::packet::type_event, "/", msg, 0) != nullptr;
}

[[noreturn]] void finding(const char* what, const std::shared_ptr<kiv::message>& msg, const std::string& detail) {
    std::fprintf(stderr, "%s:\n  %s\n  %s\n", what, kiv::to_string(msg).c_str(), detail.c_str());
    std::abort();
}

void forward_and_compare(const kiv::packet& received) {
    const auto& msg = received.get_message();
    kiv::packet forwarded(kiv::packet::type_event, "/", msg);
    std::string text;
    kiv::buffer_list buffers;
    try {
        forwarded.accept(text, buffers);
    } catch (const std::invalid_argument& refusal) {
        if (!forwarding_refused(msg.get()))
            finding("forwarding refused", msg, refusal.what());
        return;
    }
    if (forwarding_refused(msg.get()))
        finding("forwarded what no frame can carry", msg, text);
    kiv::packet again;
    if (again.parse(text))
        for (const auto& b : buffers)
            again.parse_buffer(*b);
    if (!kiv_test::same_tree(msg.get(), again.get_message().get(), ""))
        finding("forwarded tree differs", msg, kiv::to_string(again.get_message()) + "\n  frame " + text);
}

#if KIV_INTERNALS_LINKED
// The plain header read in the caller is the full scan's reading of it
// (where the library's internals are linked: a shared build hides them).
void compare_header_readings(const std::string& frame) {
    const kiv::detail::frame_header quick = kiv::detail::read_frame_header(frame);
    const kiv::detail::frame_header full = kiv::detail::read_any_frame_header(frame);
    if (quick.status != full.status || quick.frame != full.frame || quick.type != full.type ||
        quick.attachments != full.attachments || quick.has_nsp != full.has_nsp || quick.nsp != full.nsp ||
        quick.ack_id != full.ack_id || quick.json_start != full.json_start || quick.as_written != full.as_written) {
        std::fprintf(stderr, "the header reads otherwise in full: %s\n", frame.c_str());
        std::abort();
    }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto frames = kiv_fuzz::split_frames(data, size);
#if KIV_INTERNALS_LINKED
    compare_header_readings(frames[0]);
#endif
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
