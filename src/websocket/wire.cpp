// Packets into the frames that a session queues and a broadcast shares.
#include "websocket/wire.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <kiv/kiv_event.h>
#include <kiv/websocket/options.h>

#include "detail/packet_writer.h"

namespace kiv::websocket::detail {

// The fixed part makes even an empty frame count, so many tiny frames cannot fill a queue for
// free.
std::size_t frame_cost(std::size_t bytes) { return bytes + queued_frame_cost; }

std::size_t encode(const packet& p, encoded_packet& out) {
    auto text = std::make_shared<std::string>();
    // out may be reused, so old attachments go first. Its text is replaced only after the check
    // below: after a throw, out can hold old text beside new attachments and must not be sent.
    out.attachments.clear();
    kiv::detail::write_packet(p, *text, out.attachments);
    if (!is_valid_utf8(*text)) {
        // No location means that the bad bytes are in the header; an empty one means the message
        // itself, otherwise it is the path within it.
        const auto where = invalid_utf8_location(p);
        throw std::invalid_argument("kiv::websocket::session::send: the packet's text is not valid UTF-8 at " +
                                    (where ? (where->empty() ? "the message" : *where) : "its header"));
    }
    out.text = std::move(text);
    return cost_of(out);
}

std::size_t cost_of(const encoded_packet& frames) {
    // A missing text costs nothing. A text of 10 bytes with an attachment of 100 costs 110 plus
    // twice queued_frame_cost.
    std::size_t cost = frames.text ? frame_cost(frames.text->size()) : 0;
    for (const auto& attachment : frames.attachments)
        cost += frame_cost(attachment->size());
    return cost;
}

const std::string& namespace_name(const std::string& nsp) {
    static const std::string root = "/";
    // May return the argument itself, so the result must not outlive a temporary passed in.
    return nsp.empty() ? root : nsp;
}

std::size_t longest_frame(const encoded_packet& frames) {
    // Plain sizes, without queued_frame_cost: this is a frame's length, not its cost.
    std::size_t longest = frames.text ? frames.text->size() : 0;
    for (const auto& attachment : frames.attachments)
        longest = std::max(longest, attachment->size());
    return longest;
}

}  // namespace kiv::websocket::detail
