// Decoding frames for kiv-frame: through a packet manager's text and binary
// entries, each delivered packet printed on standard output, each frame that
// does not decode reported on standard error with why.
#ifndef KIV_FRAME_DECODER_H
#define KIV_FRAME_DECODER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <kiv/kiv_message.h>
#include <kiv/kiv_packet.h>

namespace kiv_frame {

// Where a frame came from: the name a report gives it and, in a capture,
// who sent it and when.
struct frame_origin {
    frame_origin() = default;
    explicit frame_origin(std::string frame_name) : name(std::move(frame_name)) {}

    std::string name;                    // "frame 3", "entry 1 message 4"
    const char* direction = nullptr;     // "sent" or "received"; nullptr outside a capture
    std::shared_ptr<kiv::message> time;  // the capture's time of the frame
};

// Reports on standard error that the frame of `origin` does not decode.
void report(const frame_origin& origin, const std::string& reason);

// Goes through the frames of one direction of one connection as a packet
// manager does: a binary packet is printed once its last attachment has
// come, with the origin of that attachment.
class frame_decoder {
public:
    // `json`: one JSON object a packet in place of the printed text.
    explicit frame_decoder(bool json);

    void put_text(const std::string& frame, const frame_origin& origin);
    // The bytes of one attachment, as the sender's encoder handed them out.
    void put_binary(const std::string& bytes, const frame_origin& origin);

    // Reports a frame that could not be put to the manager at all.
    void fail(const frame_origin& origin, const std::string& reason);

    // Prints the packet still waiting for attachments, if any, and reports
    // those missing; true when every frame decoded.
    bool finish();

private:
    // What the manager reported waiting, kept to show it when it is given up.
    struct waiting_packet {
        std::string frame;
        frame_origin origin;
        kiv::packet pack;  // as its text frame read, without message
        std::uint32_t announced;
        std::uint32_t received = 0;
    };

    void print(const kiv::packet& pack);
    void give_up();
    void fail_text(kiv::frame_outcome outcome, const std::string& frame, const frame_origin& origin);

    bool json_;
    bool ok_ = true;
    kiv::packet_manager manager_;
    frame_origin current_;  // of the frame the manager is being fed
    std::optional<waiting_packet> waiting_;
};

}  // namespace kiv_frame

#endif
