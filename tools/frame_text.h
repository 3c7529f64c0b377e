// How kiv-frame writes frames as text: a text frame as it is, a binary frame
// (an attachment) as \x04 followed by its bytes in hex, one frame a line.
#ifndef KIV_FRAME_TEXT_H
#define KIV_FRAME_TEXT_H

#include <optional>
#include <string>

namespace kiv_frame {

extern const std::string binary_marker;  // the text \x04

std::string to_hex(const std::string& bytes);

// The frame that a line stands for, a binary one beginning with the byte
// 0x04; nothing when the hex after \x04 is malformed.
std::optional<std::string> frame_of(const std::string& line);

}  // namespace kiv_frame

#endif
