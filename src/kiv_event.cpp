// Packets by intent: events, the acks that answer them, a namespace's
// connect packet, and where a packet's text would not be valid UTF-8.
#include <kiv/kiv_event.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detail/loop_watch.h"
#include "detail/utf8.h"

namespace kiv {

namespace {

int checked_id(std::optional<ack_id> id) {
    if (!id)
        return -1;
    if (*id > max_ack_id)
        throw std::out_of_range("kiv::event: ack id above max_ack_id");
    return static_cast<int>(*id);
}

// A JSON Pointer step for `key`: "~" and "/" escaped, and bytes that are not
// valid UTF-8 written as \xNN, so that the location itself is readable text.
std::string pointer_step(std::string_view key) {
    static const char digits[] = "0123456789abcdef";
    std::string step = "/";
    while (!key.empty()) {
        const std::size_t length = detail::utf8_sequence_length(key);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(key[0]);
            step += "\\x";
            step += digits[byte >> 4];
            step += digits[byte & 0xF];
            key.remove_prefix(1);
            continue;
        }
        if (key[0] == '~')
            step += "~0";
        else if (key[0] == '/')
            step += "~1";
        else
            step.append(key.data(), length);
        key.remove_prefix(length);
    }
    return step;
}

}  // namespace

packet event(const std::string& nsp, std::string_view name, std::initializer_list<value> args,
             std::optional<ack_id> id) {
    std::vector<std::shared_ptr<message>> elements;
    elements.reserve(args.size());
    for (const value& v : args)
        elements.push_back(v.node());
    return event(nsp, name, std::move(elements), id);
}

packet event(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
             std::optional<ack_id> id) {
    const int pack_id = checked_id(id);
    args.insert(args.begin(), string_message::create(std::string(name)));
    return packet(nsp, array(std::move(args)), pack_id, false);
}

packet ack_for(const packet& received, std::initializer_list<value> args) {
    std::vector<std::shared_ptr<message>> elements;
    elements.reserve(args.size());
    for (const value& v : args)
        elements.push_back(v.node());
    return ack_for(received, std::move(elements));
}

packet ack_for(const packet& received, std::vector<std::shared_ptr<message>> args) {
    if (!received.has_pack_id())
        throw std::invalid_argument("kiv::ack_for: the packet asks for no ack");
    return packet(received.get_nsp(), array(std::move(args)), static_cast<int>(received.get_pack_id()), true);
}

packet connect_packet(const std::string& nsp) { return packet(packet::type_connect, nsp, nullptr); }

bool is_valid_utf8(std::string_view text) { return detail::first_invalid_utf8(text) == text.size(); }

std::optional<std::string> invalid_utf8_location(const packet& p) {
    if (!is_valid_utf8(p.get_nsp()))
        return std::string("namespace");
    // Through the view, so that a compact packet is read without its tree.
    // Depth first with a stack of its own: a tree may nest deeper than the
    // call stack would like. Only a tree's nodes can hold themselves.
    struct pending_value {
        message_view node;
        std::string pointer;
        std::size_t depth;  // of the containers open once it is, itself included
    };
    std::vector<pending_value> pending{{p.view(), std::string(), 1}};
    std::vector<message_view::member> members;
    detail::loop_watch<const message*> loops;
    while (!pending.empty()) {
        auto [node, pointer, depth] = std::move(pending.back());
        pending.pop_back();
        if (!node)
            continue;
        const bool container = node.is(message::flag_array) || node.is(message::flag_object);
        if (container && node.node() && loops.returns(node.node(), depth))
            throw std::invalid_argument("kiv::invalid_utf8_location: the message holds itself");
        switch (*node.kind()) {
        case message::flag_string:
            if (!is_valid_utf8(node.get_string()))
                return pointer;  // "" is the whole message
            break;
        case message::flag_array:
            for (std::size_t i = node.size(); i-- > 0;)
                pending.push_back({node[i], pointer + "/" + std::to_string(i), depth + 1});
            break;
        case message::flag_object:
            members.assign(node.members().begin(), node.members().end());
            for (const auto& member : members)
                if (!is_valid_utf8(member.key))
                    return pointer + pointer_step(member.key);
            for (auto it = members.rbegin(); it != members.rend(); ++it)
                pending.push_back({it->value, pointer + pointer_step(it->key), depth + 1});
            break;
        default: break;
        }
    }
    return std::nullopt;
}

}  // namespace kiv
