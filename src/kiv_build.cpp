#include "kiv_build.h"

namespace kiv {

value::value(const char* text) {
    if (!text)
        throw std::invalid_argument("kiv::value: null const char*");
    node_ = string_message::create(std::string(text));
}

value::value(const std::shared_ptr<const std::string>& buffer) {
    // The encoder hands every binary's buffer to the transport: an empty
    // pointer there would be a frame that is not there.
    if (!buffer)
        throw std::invalid_argument("kiv::value: empty binary buffer pointer");
    node_ = binary_message::create(buffer);
}

std::shared_ptr<message> array(std::initializer_list<value> elements) {
    std::shared_ptr<message> node = array_message::create();
    auto& vector = node->get_vector();
    vector.reserve(elements.size());
    for (const value& element : elements)
        vector.push_back(element.node());
    return node;
}

std::shared_ptr<message> array(std::vector<std::shared_ptr<message>> elements) {
    std::shared_ptr<message> node = array_message::create();
    node->get_vector() = std::move(elements);
    return node;
}

std::shared_ptr<message> object(std::initializer_list<std::pair<std::string, value>> members) {
    std::shared_ptr<message> node = object_message::create();
    auto& map = node->get_map();
    for (const auto& member : members)
        map[member.first] = member.second.node();
    return node;
}

std::shared_ptr<message> deep_copy(const std::shared_ptr<message>& tree) {
    if (!tree)
        return nullptr;
    const message& from = *tree;
    switch (from.get_flag()) {
    case message::flag_int: return int_message::create(from.get_int());
    case message::flag_double: return double_message::create(from.get_double());
    case message::flag_string: return string_message::create(from.get_string());
    case message::flag_binary: return binary_message::create(from.get_binary());
    case message::flag_bool: return bool_message::create(from.get_bool());
    case message::flag_array: {
        std::shared_ptr<message> node = array_message::create();
        auto& vector = node->get_vector();
        vector.reserve(from.get_vector().size());
        for (const auto& element : from.get_vector())
            vector.push_back(deep_copy(element));
        return node;
    }
    case message::flag_object: {
        std::shared_ptr<message> node = object_message::create();
        auto& map = node->get_map();
        for (const auto& member : from.get_map())
            map.emplace_hint(map.end(), member.first, deep_copy(member.second));
        return node;
    }
    case message::flag_null: break;
    }
    return null_message::create();
}

}  // namespace kiv
