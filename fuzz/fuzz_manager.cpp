// A stream of frames into a packet manager, which delivers whatever it
// completes to a callback that reads every node.
#include <stdexcept>

#include "fuzz_support.h"
#include "kiv_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kiv::packet_manager manager;
    std::size_t sum = 0;
    manager.set_decode_callback([&sum](const kiv::packet& p) {
        sum += kiv_fuzz::walk(p.get_message().get()) + p.get_nsp().size() + p.get_pack_id();
    });
    for (const auto& frame : kiv_fuzz::split_frames(data, size)) {
        try {
            manager.put_payload(frame);
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
    }
    volatile std::size_t keep = sum;
    (void)keep;
    return 0;
}
