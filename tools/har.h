// kiv-frame's reader of browser captures: the WebSocket messages of a HAR
// file, decoded as the two ends of each connection would decode them.
#ifndef KIV_FRAME_HAR_H
#define KIV_FRAME_HAR_H

#include <cstdint>
#include <optional>
#include <string>

namespace kiv_frame {

// The bytes that base64 text (RFC 4648's alphabet, "=" padding optional)
// stands for; nothing when it is not base64.
std::optional<std::string> from_base64(const std::string& text);

// Decodes every WebSocket message of the HAR file at `path` in the order of
// its entries (each a connection) and of their _webSocketMessages: the
// messages of one direction of one connection go through one packet
// manager, so attachments meet their packet as a peer's manager would meet
// them. Each packet is printed as sent or received, with the time of the
// frame that completed it. True when the file reads and every message
// decodes. A file above max_har_bytes is refused unread: the capture and
// its tree are held whole, at several times the size of the file.
bool decode_har(const std::string& path, bool json);

constexpr std::uintmax_t max_har_bytes = std::uintmax_t{64} << 20;

}  // namespace kiv_frame

#endif
