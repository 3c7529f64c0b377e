// The builders: messages from C++ values, and deep copies of trees that
// share their binaries.
#include <kiv/kiv_build.h>

#include "detail/visit.h"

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

namespace {

// Makes one new node of the visited kind; containers copy their children.
struct node_copier {
    std::shared_ptr<message> null() const { return null_message::create(); }
    std::shared_ptr<message> boolean(bool value) const { return bool_message::create(value); }
    std::shared_ptr<message> integer(std::int64_t value) const { return int_message::create(value); }
    std::shared_ptr<message> real(double value) const { return double_message::create(value); }
    std::shared_ptr<message> string(const std::string& value) const { return string_message::create(value); }
    std::shared_ptr<message> binary(const std::shared_ptr<const std::string>& value) const {
        return binary_message::create(value);
    }
    std::shared_ptr<message> array(const std::vector<std::shared_ptr<message>>& elements) const {
        std::shared_ptr<message> node = array_message::create();
        auto& vector = node->get_vector();
        vector.reserve(elements.size());
        for (const auto& element : elements)
            vector.push_back(deep_copy(element));
        return node;
    }
    std::shared_ptr<message> object(const std::map<std::string, std::shared_ptr<message>>& members) const {
        std::shared_ptr<message> node = object_message::create();
        auto& map = node->get_map();
        for (const auto& member : members)
            map.emplace_hint(map.end(), member.first, deep_copy(member.second));
        return node;
    }
};

}  // namespace

std::shared_ptr<message> deep_copy(const std::shared_ptr<message>& tree) {
    if (!tree)
        return nullptr;
    return detail::visit(*tree, node_copier{});
}

}  // namespace kiv
