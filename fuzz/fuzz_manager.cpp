// A stream of frames into a packet manager with a small byte limit, which
// delivers whatever it completes to a callback that reads every node.
//
// The input's first byte sets the limit (a multiple of 64 bytes), and each
// frame's first byte how it goes in: "t" and "b" send the rest of the frame
// to put_text or put_binary; "f" and "F" flood 32 binaries of eight times the
// rest's length through put_binary or, framed with 0x04, put_payload; any
// other frame goes whole to put_payload. Announced counts (0, the most
// allowed, more, 2^32 and beyond) come from the seeds and their mutations.
// After every frame the waiting packet must hold no more than the limit, the
// bytes it holds must agree with the outcome reported, and only the
// exceptions each entry may raise are caught.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include <kiv/kiv_packet.h>
#include "fuzz_support.h"

namespace {

using kiv::frame_outcome;

void require(bool holds) {
    if (!holds)
        std::abort();
}

frame_outcome put_text(kiv::packet_manager& manager, std::string&& frame) {
    const std::size_t size = frame.size();
    const std::size_t before = manager.get_pending_bytes();
    const frame_outcome outcome = manager.put_text(std::move(frame));
    const std::size_t after = manager.get_pending_bytes();
    switch (outcome) {
    case frame_outcome::waiting:
    case frame_outcome::replaced: require(after == size); break;
    // A plain text frame over the limit leaves the waiting packet; one that
    // announces attachments would have replaced it, and drops it.
    case frame_outcome::over_limit: require(after == 0 || after == before); break;
    default: require(after == before);
    }
    return outcome;
}

template <typename Bytes>
void put_binary(kiv::packet_manager& manager, Bytes&& bytes) {
    const std::size_t size = bytes.size();
    const std::size_t before = manager.get_pending_bytes();
    const frame_outcome outcome = manager.put_binary(std::forward<Bytes>(bytes));
    const std::size_t after = manager.get_pending_bytes();
    require(outcome == frame_outcome::waiting ? after == before + size : after == 0);
    require(outcome != frame_outcome::ignored || before == 0);
}

void put_stream_frame(kiv::packet_manager& manager, std::string&& frame) {
    try {
        if (frame.size() % 2 == 0)
            manager.put_payload(frame);
        else
            manager.put_payload(std::move(frame));
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    kiv::packet_manager manager;
    const std::size_t limit = std::size_t{data[0]} * 64;
    manager.set_max_pending_bytes(limit);
    std::size_t sum = 0;
    manager.set_decode_callback([&sum](const kiv::packet& p) {
        sum += kiv_fuzz::walk(p.get_message().get()) + p.get_nsp().size() + p.get_pack_id();
    });
    const auto check_limit = [&] { require(manager.get_pending_bytes() <= limit); };
    for (auto& frame : kiv_fuzz::split_frames(data + 1, size - 1)) {
        const char way = frame.empty() ? '\0' : frame[0];
        std::string rest = frame.empty() ? std::string() : frame.substr(1);
        if (way == 't') {
            put_text(manager, std::move(rest));
        } else if (way == 'b') {
            put_binary(manager, rest);
        } else if (way == 'f' || way == 'F') {
            for (int i = 0; i < 32; ++i) {
                std::string flood(rest.size() * 8, 'f');
                if (way == 'f')
                    put_binary(manager, std::move(flood));
                else
                    put_stream_frame(manager, '\x04' + flood);
                check_limit();
            }
        } else {
            put_stream_frame(manager, std::move(frame));
        }
        check_limit();
    }
    volatile std::size_t keep = sum;
    (void)keep;
    return 0;
}
