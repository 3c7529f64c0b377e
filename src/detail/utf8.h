// Validation of UTF-8 text, which a WebSocket text message must be.
#ifndef KIV_DETAIL_UTF8_H
#define KIV_DETAIL_UTF8_H

#include <cstddef>
#include <string_view>

namespace kiv::detail {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when
// the bytes there are not one: overlong forms, surrogates and code points
// above U+10FFFF are not.
inline std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below it
        if (lead == 0xED)
            high = 0x9F;  // surrogates above it
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF above it
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// The offset of the first byte of `text` that does not begin a valid
// sequence, or text.size() when all of it is valid.
inline std::size_t first_invalid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII runs, eight bytes at a time, are the common case.
        while (i + 8 <= text.size()) {
            unsigned char any_high = 0;
            for (std::size_t k = 0; k < 8; ++k)
                any_high |= static_cast<unsigned char>(text[i + k]);
            if (any_high & 0x80)
                break;
            i += 8;
        }
        if (i == text.size())
            break;
        const std::size_t length = utf8_sequence_length(text.substr(i));
        if (length == 0)
            return i;
        i += length;
    }
    return text.size();
}

}  // namespace kiv::detail

#endif
