#include "kiv_packet.h"

namespace kiv {

std::optional<std::string_view> packet::event_name() const {
    if (!is_event() || !message_)
        return std::nullopt;
    const message& args = *message_;  // the const accessors never insert or write
    const auto& elements = args.get_vector();
    if (elements.empty() || !elements[0] || elements[0]->get_flag() != message::flag_string)
        return std::nullopt;
    return std::string_view(elements[0]->get_string());
}

}  // namespace kiv
