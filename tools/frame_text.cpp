/*
 * Turns frames into lines of text and back: to_hex writes the bytes of an attachment, and frame_of
 * reads a line, undoing the hex when the line opens with binary_marker.
 */
#include "frame_text.h"

namespace kiv_frame {

const std::string binary_marker = "\\x04";

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Read as unsigned, a byte of 0x80 or more gives an index from 8 to 15 and not a negative one.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> frame_of(const std::string& line) {
    if (line.compare(0, binary_marker.size(), binary_marker) != 0)
        return line;
    std::string frame(1, '\x04');
    for (std::size_t i = binary_marker.size(); i < line.size(); i += 2) {
        const int high = hex_digit(line[i]);
        // A lone last digit has no partner and counts as malformed.
        const int low = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        frame += static_cast<char>(high << 4 | low);
    }
    return frame;
}

}  // namespace kiv_frame
