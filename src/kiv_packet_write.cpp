// Packet encoding: the frame header, then the JSON of the message, with the
// attachment count settled once the JSON has numbered the binaries.
#include <charconv>
#include <string>

#include "detail/json_writer.h"
#include "kiv_packet.h"

namespace kiv {

namespace {

template <typename Integer>
void append_decimal(std::string& out, Integer n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

}  // namespace

bool packet::accept(std::string& payload, buffer_list& buffers) {
    payload.push_back(static_cast<char>('0' + frame_));
    if (frame_ != frame_message)
        return false;

    // The header is written before the JSON, which is written straight into
    // the payload. Only the attachment count depends on the JSON; it is
    // inserted behind the type digits afterwards, when there is one.
    const bool has_message = static_cast<bool>(message_);
    const int bare_type = type_ & ~type_undetermined;
    const std::size_t type_at = payload.size();
    append_decimal(payload, bare_type);
    const std::size_t count_at = payload.size();
    if (!nsp_.empty() && nsp_ != "/") {
        payload += nsp_;
        if (has_message || pack_id_ >= 0)
            payload.push_back(',');
    }
    if (pack_id_ >= 0)
        append_decimal(payload, pack_id_);
    if (has_message)
        detail::write_json(*message_, payload, buffers);

    const bool has_buffers = !buffers.empty();
    int settled = bare_type;
    if (has_buffers && bare_type == type_event)
        settled = type_binary_event;
    else if (has_buffers && bare_type == type_ack)
        settled = type_binary_ack;
    type_ = static_cast<type>(settled);
    if (settled != bare_type)
        payload[type_at] = static_cast<char>('0' + settled);  // one digit either way
    if (has_buffers) {
        std::string count;
        append_decimal(count, buffers.size());
        count.push_back('-');
        payload.insert(count_at, count);
    }
    return has_buffers;
}

}  // namespace kiv
