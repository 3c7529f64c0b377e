// What the JSON reader and writer share: the placeholder's member names, the
// escape table and the scan for runs of bytes that need no escape.
#ifndef KIV_DETAIL_JSON_TEXT_H
#define KIV_DETAIL_JSON_TEXT_H

#include <cstdint>
#include <cstring>

namespace kiv {
namespace detail {

// A binary's placeholder is {"_placeholder":true,"num":k}.
constexpr char placeholder_key[] = "_placeholder";
constexpr char num_key[] = "num";

// For each byte: 0 when a JSON string holds it as it is, else the character
// after the reverse solidus that escapes it ('u' for \u00XX).
// clang-format off
constexpr char escape_table[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,
};
// clang-format on

// The first byte from `p` on that a JSON string cannot hold as it is: a
// quotation mark, a reverse solidus or a control byte; `end` if none. Eight
// bytes are looked at a time.
inline const char* skip_plain(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t special =
            ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (special & highs)
            break;
        p += 8;
    }
    while (p != end && !escape_table[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

}  // namespace detail
}  // namespace kiv

#endif
