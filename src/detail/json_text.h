// What the JSON reader and writer share: the placeholder's member names, the
// order of keys, the escape table, the scan for runs of bytes that need no escape, and the
// three-byte form in which strings keep lone surrogates.
#ifndef KIV_DETAIL_JSON_TEXT_H
#define KIV_DETAIL_JSON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kiv {
namespace detail {

// A binary's placeholder is {"_placeholder":true,"num":k}.
constexpr char placeholder_key[] = "_placeholder";
constexpr char num_key[] = "num";

// Byte-wise order, as the tree's map orders its keys: negative when `a`
// comes first, 0 when equal, positive when `b` does. Short keys compare
// faster here than through a call.
inline int key_order(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
inline bool key_less(std::string_view a, std::string_view b) { return key_order(a, b) < 0; }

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

// A string keeps the UTF-16 code unit of a lone surrogate, U+D800 to
// U+DFFF, as the three bytes that UTF-8's rule gives it (as WTF-8 does): ED,
// then A0 to AF for a high one or B0 to BF for a low one, then 80 to BF.
// Valid UTF-8 holds no such bytes. A high one's bytes right before a low
// one's would read back as a single four-byte character, so no string that
// kiv reads or writes holds them.
constexpr unsigned char surrogate_lead = 0xED;

// The code unit whose three bytes start at `p`, or 0 when they are no
// surrogate's; stops at the first byte that does not fit, so a NUL ends it.
inline unsigned surrogate_at(const char* p) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 != surrogate_lead)
        return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 < 0xA0 || b1 > 0xBF)
        return 0;
    const auto b2 = static_cast<unsigned char>(p[2]);
    if (b2 < 0x80 || b2 > 0xBF)
        return 0;
    return 0xD000u | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
}

inline bool is_high_surrogate(unsigned code) { return code >= 0xD800 && code <= 0xDBFF; }
inline bool is_low_surrogate(unsigned code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Whether a high surrogate's bytes at `p` are followed by a low one's.
inline bool starts_split_pair(const char* p) {
    return is_high_surrogate(surrogate_at(p)) && is_low_surrogate(surrogate_at(p + 3));
}

// Whether `text` holds a high surrogate's bytes right before a low one's.
inline bool holds_split_pair(std::string_view text) {
    if (text.size() < 6)  // most keys, which need no look
        return false;
    const char* p = text.data();
    const char* const last = p + text.size() - 5;  // past the last place a pair may start
    while ((p = static_cast<const char*>(std::memchr(p, surrogate_lead, static_cast<std::size_t>(last - p))))) {
        if (starts_split_pair(p))
            return true;
        ++p;
    }
    return false;
}

// For each byte: whether a run of plain bytes ends at it, because it needs an
// escape or may start a surrogate's bytes.
struct byte_set {
    bool at[256];
};
constexpr byte_set make_plain_stops() {
    byte_set stops{};
    for (int b = 0; b < 256; ++b)
        stops.at[b] = escape_table[b] != 0 || b == surrogate_lead;
    return stops;
}
constexpr byte_set plain_stops = make_plain_stops();

// The first byte from `p` on that a JSON string cannot hold as it is (a
// quotation mark, a reverse solidus or a control byte) or that may start a
// surrogate's bytes; `end` if none. Eight bytes are looked at a time, and
// the lowest byte flagged in a word is the one: each test flags a byte
// above a true one at most, through the borrow out of it.
inline const char* skip_plain(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        std::uint64_t special =
            ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (word & highs) {  // ASCII text needs no look for the lead byte
            const std::uint64_t lead = word ^ (ones * surrogate_lead);
            special |= (lead - ones) & ~lead;
        }
        if (special & highs) {
            if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
                break;  // the word's lowest byte is not its first
            return p + (__builtin_ctzll(special & highs) >> 3);
        }
        p += 8;
    }
    while (p != end && !plain_stops.at[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

}  // namespace detail
}  // namespace kiv

#endif
