// Packet encoding: the frame header, then the JSON of the message, with the
// attachment count settled once the JSON has numbered the binaries. A packet
// whose frame a peer could not read back as it was sent is refused.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <kiv/kiv_packet.h>
#include "detail/json_writer.h"
#include "detail/packet_types.h"

namespace kiv {

namespace {

template <typename Integer>
void append_decimal(std::string& out, Integer n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

[[noreturn]] void refuse(const char* problem) {
    throw std::invalid_argument(std::string("kiv::packet::accept: ") + problem);
}

// The decoder finds a namespace by its leading "/" and ends it at the first
// "," of the frame.
bool namespace_reads_back(const std::string& nsp) {
    return nsp.empty() || nsp == "/" || (nsp[0] == '/' && nsp.find(',') == std::string::npos);
}

// The decoder finds the JSON text by its first byte, a quotation mark,
// bracket or brace: a number, boolean or null alone is never found (and
// digits would be read as the ack id).
bool message_reads_back(const message& msg) {
    switch (msg.get_flag()) {
    case message::flag_string:
    case message::flag_binary:
    case message::flag_array:
    case message::flag_object: return true;
    default: return false;
    }
}

// The type an event or ack is written with: binary exactly when binary
// frames follow it, as a peer reads an attachment count for those types
// only, and collects attachments only into a message.
int settled_type(int bare_type, std::size_t attachments, bool has_message) {
    const bool has_buffers = attachments != 0;
    int settled = bare_type;
    if (bare_type == packet::type_event || bare_type == packet::type_binary_event)
        settled = has_buffers ? packet::type_binary_event : packet::type_event;
    else if (bare_type == packet::type_ack || bare_type == packet::type_binary_ack)
        settled = has_buffers ? packet::type_binary_ack : packet::type_ack;
    else if (has_buffers)
        refuse("binary attachments on a packet type other than event or ack");
    if (has_buffers && !has_message)
        refuse("binary attachments without a message to carry them");
    if (attachments > max_attachments)
        refuse("more binary attachments than max_attachments, which a peer refuses");
    return settled;
}

// Namespace, ack id and JSON, behind a header already written.
void write_body(const std::string& nsp, std::int32_t pack_id, const message* msg, std::string& payload,
                buffer_list& buffers) {
    if (!nsp.empty() && nsp != "/") {
        payload += nsp;
        if (msg || pack_id >= 0)
            payload.push_back(',');
    }
    if (pack_id >= 0)
        append_decimal(payload, pack_id);
    if (msg)
        detail::write_json(*msg, payload, buffers);
}

}  // namespace

bool packet::accept(std::string& payload, buffer_list& buffers) {
    // A manager's text entry reads the known frame kinds alone.
    if (!detail::is_known_frame_kind(frame_))
        refuse("the frame kind is not one of ping, pong and message");
    if (frame_ != frame_message) {
        payload.push_back(static_cast<char>('0' + frame_));
        return false;
    }
    const int bare_type = type_ & ~type_undetermined;
    if (!detail::is_known_packet_type(bare_type))
        refuse("the packet type is not one of 0 to 6");
    if (!namespace_reads_back(nsp_))
        refuse("the namespace must begin with \"/\" and hold no \",\"");
    if (message_ && !message_reads_back(*message_))
        refuse("the message must be a string, binary, array or object");

    // The header is written before the JSON, which is written straight into
    // the payload. Only the attachment count depends on the JSON; it is
    // inserted behind the type digit afterwards, when there is one. A tree
    // refused on the way, or attachments that the packet cannot carry, take
    // everything appended back out.
    const std::size_t payload_size = payload.size();
    const std::size_t buffers_size = buffers.size();
    try {
        payload.push_back(static_cast<char>('0' + frame_));
        const std::size_t type_at = payload.size();
        append_decimal(payload, bare_type);
        const std::size_t count_at = payload.size();
        write_body(nsp_, pack_id_, message_.get(), payload, buffers);
        const int settled = settled_type(bare_type, buffers.size(), message_ != nullptr);
        payload[type_at] = static_cast<char>('0' + settled);  // one digit either way
        const bool has_buffers = !buffers.empty();
        if (has_buffers) {
            std::string count;
            append_decimal(count, buffers.size());
            count.push_back('-');
            payload.insert(count_at, count);
        }
        type_ = static_cast<type>(settled);
        return has_buffers;
    } catch (...) {
        payload.resize(payload_size);
        buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(buffers_size), buffers.end());
        throw;
    }
}

}  // namespace kiv
