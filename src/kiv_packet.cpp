// The packet record: its constructors, what it says of itself (ack id, kind,
// event name) and the classification of raw frames.
// Encoding is in kiv_packet_write.cpp, decoding in kiv_packet_read.cpp.
#include <kiv/kiv_packet.h>

#include "detail/frame_header.h"
#include "detail/packet_types.h"

namespace kiv {

packet::packet(const std::string& nsp, const std::shared_ptr<message>& msg, int pack_id, bool is_ack)
    : frame_(frame_message),
      type_(static_cast<type>((is_ack ? type_ack : type_event) | type_undetermined)),
      nsp_(nsp),
      pack_id_(pack_id),
      message_(msg),
      pending_buffers_(0) {}

packet::packet(type type, const std::string& nsp, const std::shared_ptr<message>& msg)
    : frame_(frame_message), type_(type), nsp_(nsp), pack_id_(-1), message_(msg), pending_buffers_(0) {}

packet::packet(frame_type frame) : frame_(frame), type_(type_undetermined), pack_id_(-1), pending_buffers_(0) {}

packet::packet() : packet(frame_message) {}

std::optional<std::string_view> packet::event_name() const {
    if (!is_event() || !message_)
        return std::nullopt;
    const message& args = *message_;  // the const accessors never insert or write
    const auto& elements = args.get_vector();
    if (elements.empty() || !elements[0] || elements[0]->get_flag() != message::flag_string)
        return std::nullopt;
    return std::string_view(elements[0]->get_string());
}

bool packet::is_message(const std::string& payload) { return is_text_message(payload) || is_binary_message(payload); }

bool packet::is_text_message(const std::string& payload) {
    return !payload.empty() && payload[0] == '0' + frame_message;
}

bool packet::is_binary_message(const std::string& payload) { return !payload.empty() && payload[0] == frame_message; }

bool packet::is_packet_frame(const std::string& payload) {
    return !payload.empty() && detail::is_known_frame_kind(static_cast<signed char>(payload[0]) - '0');
}

std::size_t packet::json_start(const std::string& payload) {
    return detail::read_frame_header(payload).json_start;  // npos is the same for std::string and string_view
}

bool packet::has_known_type() const { return frame_ != frame_message || detail::is_known_packet_type(type_); }

const char* frame_name(int frame) { return detail::name_in(detail::frame_kinds, frame); }

const char* type_name(int type) { return detail::name_in(detail::packet_types, type); }

}  // namespace kiv
