// Packet encoding: the frame header, then the JSON of the message, with the
// attachment count settled once the JSON has numbered the binaries. A packet
// whose frame a peer could not read back as it was sent is refused.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <kiv/kiv_packet.h>
#include "detail/json_writer.h"
#include "detail/packet_types.h"
#include "detail/packet_writer.h"

namespace kiv {

namespace {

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

// What goes before the JSON text: the frame kind and type digits, the
// attachment count, the namespace and the ack id.
std::string frame_front(char kind, int settled, std::size_t attachments, const std::string& nsp, std::int32_t pack_id,
                        bool has_message) {
    std::string front{kind, static_cast<char>('0' + settled)};
    char digits[24];
    if (attachments != 0) {
        front.append(digits, std::to_chars(digits, digits + sizeof digits, attachments).ptr);
        front.push_back('-');
    }
    if (!nsp.empty() && nsp != "/") {
        front += nsp;
        if (has_message || pack_id >= 0)
            front.push_back(',');
    }
    if (pack_id >= 0)
        front.append(digits, std::to_chars(digits, digits + sizeof digits, pack_id).ptr);
    return front;
}

// The longest front a packet with this namespace can have.
std::size_t front_room(const std::string& nsp) { return 2 + 21 + nsp.size() + 1 + 11; }

}  // namespace

namespace detail {

int write_packet(const packet& p, std::string& payload, buffer_list& buffers) {
    const int frame = p.get_frame();
    // A manager's text entry reads the known frame kinds alone.
    if (!is_known_frame_kind(frame))
        refuse("the frame kind is not one of ping, pong and message");
    if (frame != packet::frame_message) {
        payload.push_back(static_cast<char>('0' + frame));
        return frame;
    }
    const int bare_type = p.get_type() & ~packet::type_undetermined;
    if (!is_known_packet_type(bare_type))
        refuse("the packet type is not one of 0 to 6");
    const std::string& nsp = p.get_nsp();
    if (!namespace_reads_back(nsp))
        refuse("the namespace must begin with \"/\" and hold no \",\"");
    const std::shared_ptr<message>& msg = p.get_message();
    if (msg && !message_reads_back(*msg))
        refuse("the message must be a string, binary, array or object");

    // The JSON is written first, behind room for what goes before it: the
    // attachment count and the type digit depend on it. The frame is then
    // appended in one piece, at its length. A tree refused on the way, or
    // attachments that the packet cannot carry, take the buffers appended
    // back out, and the payload is left as it was.
    const std::size_t buffers_size = buffers.size();
    const char kind = static_cast<char>('0' + frame);
    const std::int32_t pack_id = p.has_pack_id() ? static_cast<std::int32_t>(p.get_pack_id()) : -1;
    try {
        if (!msg) {
            const int settled = settled_type(bare_type, buffers.size(), false);
            append_at_length(payload, frame_front(kind, settled, buffers.size(), nsp, pack_id, false));
            return settled;
        }
        written_json json(*msg, buffers, front_room(nsp));
        const int settled = settled_type(bare_type, buffers.size(), true);
        append_at_length(payload, json.behind(frame_front(kind, settled, buffers.size(), nsp, pack_id, true)));
        return settled;
    } catch (...) {
        buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(buffers_size), buffers.end());
        throw;
    }
}

}  // namespace detail

bool packet::accept(std::string& payload, buffer_list& buffers) {
    const int written = detail::write_packet(*this, payload, buffers);
    if (frame_ != frame_message)
        return false;
    type_ = static_cast<type>(written);
    return !buffers.empty();
}

}  // namespace kiv
