// The header of a text frame: frame kind, packet type, attachment count,
// namespace, ack id and where the JSON text begins, read in one pass over
// the frame's bytes into a result with a status. Nothing here throws.
#ifndef KIV_DETAIL_FRAME_HEADER_H
#define KIV_DETAIL_FRAME_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {
namespace detail {

enum class header_status : unsigned char {
    read,                // the fields hold what the frame says
    unknown_type,        // a message frame whose type byte is not "0" to "6"; nothing after it was read
    count_unreadable,    // no number where a binary type's attachment count stands
    count_out_of_range,  // a count beyond 64 bits, or above max_attachments
    id_unreadable,       // text before the JSON that is no number
    id_out_of_range,     // an ack id beyond the signed 32-bit range
};

struct frame_header {
    header_status status = header_status::read;
    int frame = 0;  // the first byte, read as a signed byte, minus '0'
    int type = 0;   // of a message frame: the second byte, so read
    std::uint32_t attachments = 0;
    // Set by every status but unknown_type and the count's two; "/" when
    // the frame names no namespace.
    bool has_nsp = false;
    std::string_view nsp;
    std::int32_t ack_id = -1;
    // Where the JSON text begins; npos when the frame holds none.
    std::size_t json_start = std::string_view::npos;
    // Byte for byte as packet::accept writes a header: a known frame kind and
    // type, a count of 1 to max_attachments before "-" exactly when the type
    // is binary (and then JSON follows), a namespace right after the header
    // and other than "/", a "," only before an ack id or JSON, an ack id in
    // plain digits, and nothing else. A ping or pong is its digit, perhaps
    // followed by text that holds no JSON ("3probe"), which is not read.
    bool as_written = false;

    bool is_message() const { return frame == 4; }
    bool announces_attachments() const { return is_message() && (type == 5 || type == 6); }
};

// Reads any header with the decoder's tolerances: numbers as the standard
// library's stoul and stoi read them (white space before them skipped, a
// sign accepted, the rest of their text ignored), the namespace from the
// first "/" to the frame's first ",", the JSON from the first quotation
// mark, bracket or brace after them. A frame of a binary type without "-"
// is read as if its count ended at the frame's end and its ack id began at
// its start. A message frame's ack id may end it when it holds no JSON.
frame_header read_any_frame_header(std::string_view frame);

// The header of most frames, a plain event's or ack's ("42[", "43{"): no
// count, no namespace, no ack id, the JSON right after the type byte. Read
// here, in the caller, which then knows its fields; the full scan reads
// such a header to the same ones.
inline frame_header read_frame_header(std::string_view frame) {
    const bool plain = frame.size() > 2 && frame[0] == '4' && frame[1] >= '0' && frame[1] <= '4' &&
                       (frame[2] == '[' || frame[2] == '{' || frame[2] == '"');
    if (!plain)
        return read_any_frame_header(frame);
    frame_header h;
    h.frame = 4;
    h.type = frame[1] - '0';
    h.has_nsp = true;
    h.nsp = "/";
    h.json_start = 2;
    h.as_written = true;
    return h;
}

}  // namespace detail
}  // namespace kiv

#endif
