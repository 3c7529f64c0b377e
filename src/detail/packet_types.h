// The frame kinds and packet types this layer knows, with their names: the
// one table that reading, writing, printing and the frame tool consult.
#ifndef KIV_DETAIL_PACKET_TYPES_H
#define KIV_DETAIL_PACKET_TYPES_H

#include <cstddef>

namespace kiv {
namespace detail {

struct named_value {
    int value;
    const char* name;
};

// The kinds of frame a text message of the transport may be.
constexpr named_value frame_kinds[] = {{2, "ping"}, {3, "pong"}, {4, "message"}};

// The packet types of a message frame; binary ones carry attachments.
constexpr named_value packet_types[] = {{0, "connect"}, {1, "disconnect"},   {2, "event"},     {3, "ack"},
                                        {4, "error"},   {5, "binary_event"}, {6, "binary_ack"}};

// The name of `value` in `table`, or nullptr.
template <std::size_t N>
constexpr const char* name_in(const named_value (&table)[N], int value) {
    for (const named_value& entry : table)
        if (entry.value == value)
            return entry.name;
    return nullptr;
}

constexpr bool is_known_frame_kind(int frame) { return name_in(frame_kinds, frame) != nullptr; }
constexpr bool is_known_packet_type(int type) { return name_in(packet_types, type) != nullptr; }
constexpr bool is_binary_packet_type(int type) { return type == 5 || type == 6; }

}  // namespace detail
}  // namespace kiv

#endif
