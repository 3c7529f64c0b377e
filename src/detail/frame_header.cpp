// The frame header reader: the decoder's scan of a text frame, step by step,
// and whether the header is exactly as the encoder writes it.
#include "detail/frame_header.h"

#include <limits>

#include <kiv/kiv_types.h>

#include "detail/packet_types.h"

namespace kiv {
namespace detail {

namespace {

constexpr std::size_t npos = std::string_view::npos;

enum class number_status : unsigned char { read, unreadable, out_of_range };

struct decimal {
    number_status status = number_status::unreadable;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool as_written = false;  // plain digits, without a sign or a leading zero, and nothing after them
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as the C library's strtoul and strtol find it in `text`: white
// space skipped, a sign, then digits up to the first byte that is none (a
// NUL ends the text). The magnitude saturates beyond 64 bits.
decimal read_decimal(std::string_view text) {
    decimal d;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    const std::size_t sign_at = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        d.negative = text[i++] == '-';
    const std::size_t first_digit = i;
    bool overflow = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (d.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            d.magnitude = d.magnitude * 10 + digit;
    }
    if (i == first_digit)
        return d;
    d.status = overflow ? number_status::out_of_range : number_status::read;
    d.as_written = sign_at == 0 && first_digit == 0 && i == text.size() && (text[0] != '0' || i == 1) && !overflow;
    return d;
}

// Reads the attachment count of a binary type: from after the type byte to
// the frame's first "-", or its end.
void read_count(std::string_view frame, frame_header& h, std::size_t& pos) {
    const std::size_t dash = frame.find('-');
    const decimal count = read_decimal(frame.substr(2, dash == npos ? npos : dash - 2));
    if (count.status == number_status::unreadable) {
        h.status = header_status::count_unreadable;
        return;
    }
    // stoul reads "-" as a negation; the count text never holds one, as it
    // ends at the first.
    if (count.status == number_status::out_of_range || count.magnitude > max_attachments) {
        h.status = header_status::count_out_of_range;
        return;
    }
    h.attachments = static_cast<std::uint32_t>(count.magnitude);
    h.as_written = h.as_written && count.as_written && dash != npos && h.attachments > 0;
    pos = dash + 1;  // without "-" this wraps round to the start of the frame
}

// Reads [pos, end) as an ack id, as std::stoi does.
void read_ack_id(std::string_view frame, std::size_t pos, std::size_t end, frame_header& h) {
    const decimal id = read_decimal(frame.substr(pos, end - pos));
    const std::uint64_t limit = id.negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (id.status == number_status::unreadable) {
        h.status = header_status::id_unreadable;
    } else if (id.status == number_status::out_of_range || id.magnitude > limit) {
        h.status = header_status::id_out_of_range;
    } else {
        h.ack_id = static_cast<std::int32_t>(id.negative ? -static_cast<std::int64_t>(id.magnitude)
                                                         : static_cast<std::int64_t>(id.magnitude));
        h.as_written = h.as_written && id.as_written;
    }
}

// A message frame without JSON may still end in an ack id, as the encoder
// writes an ack without message: "43/nsp,12".
void read_trailing_ack_id(std::string_view frame, std::size_t pos, frame_header& h) {
    if (h.is_message() && pos < frame.size())
        read_ack_id(frame, pos, frame.size(), h);
}

// From the namespace on: the namespace, the ack id and where the JSON starts.
void read_rest(std::string_view frame, std::size_t pos, frame_header& h) {
    h.has_nsp = true;
    h.nsp = "/";
    std::size_t start = frame.find_first_of("{[\"/", pos);
    if (start == npos) {
        read_trailing_ack_id(frame, pos, h);
        return;
    }
    if (frame[start] == '/') {
        const std::size_t comma = frame.find(',');
        // The encoder writes a namespace right after the header, never "/"
        // alone, and a "," only before what follows it.
        h.as_written = h.as_written && start == pos && comma > start && comma != start + 1;
        if (comma == npos) {
            h.nsp = frame.substr(start);
            return;
        }
        // Should the comma stand before the namespace, the namespace runs to
        // the frame's end, and no ack id can follow it.
        const bool comma_ends_namespace = comma > start;
        h.nsp = comma_ends_namespace ? frame.substr(start, comma - start) : frame.substr(start);
        pos = comma + 1;
        start = frame.find_first_of("\"[{", pos);
        if (start == npos) {
            // Nothing after the comma ("40/nsp,", as many peers write a
            // connect) reads as no comma at all.
            if (comma_ends_namespace)
                read_trailing_ack_id(frame, pos, h);
            return;
        }
    }
    if (pos < start)
        read_ack_id(frame, pos, start, h);
    if (h.status == header_status::read)
        h.json_start = start;
}

}  // namespace

frame_header read_any_frame_header(std::string_view frame) {
    frame_header h;
    // An empty frame's first byte reads as NUL, and so does the type byte of
    // a frame "4" alone.
    const auto byte = [&](std::size_t i) { return i < frame.size() ? static_cast<signed char>(frame[i]) : 0; };
    h.frame = byte(0) - '0';
    h.as_written = is_known_frame_kind(h.frame);
    if (!h.is_message()) {
        // A ping or pong is written as its digit; text after it that holds
        // no JSON is read as nothing, as before.
        read_rest(frame, 1, h);
        h.as_written = h.as_written && h.json_start == npos;
        return h;
    }
    h.type = byte(1) - '0';
    if (!is_known_packet_type(h.type)) {
        h.status = header_status::unknown_type;
        h.as_written = false;
        return h;
    }
    std::size_t pos = 2;
    if (h.announces_attachments()) {
        read_count(frame, h, pos);
        if (h.status != header_status::read)
            return h;
    }
    read_rest(frame, pos, h);
    h.as_written = h.as_written && (!h.announces_attachments() || h.json_start != npos);
    return h;
}

}  // namespace detail
}  // namespace kiv
