// A packet as the WebSocket messages that carry it: encoded once, its text
// checked for UTF-8 once, and what its frames cost a write queue.
#ifndef KIV_WEBSOCKET_WIRE_H
#define KIV_WEBSOCKET_WIRE_H

#include <cstddef>
#include <string>

#include <kiv/kiv_packet.h>
#include <kiv/websocket/adapter.h>

namespace kiv::websocket::detail {

// What a frame of `bytes` costs a write queue (see options.h).
std::size_t frame_cost(std::size_t bytes);

// Encodes `p` into `out` (text frame, then attachments) and returns what its
// frames cost together. Throws std::invalid_argument for a packet the codec
// refuses or whose text frame is not valid UTF-8, saying where.
std::size_t encode(const packet& p, encoded_packet& out);

// What `frames` cost a write queue together.
std::size_t cost_of(const encoded_packet& frames);

// The namespace `nsp` names: "/" for the empty one, as a packet reads.
const std::string& namespace_name(const std::string& nsp);

// The longest frame of `frames`.
std::size_t longest_frame(const encoded_packet& frames);

}  // namespace kiv::websocket::detail

#endif
