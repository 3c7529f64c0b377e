// The builders: messages from C++ values, and deep copies of trees that
// share their binaries.
#include <kiv/kiv_build.h>

#include <stdexcept>

#include "detail/tree_copy.h"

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

std::shared_ptr<message> deep_copy(const message* tree) {
    std::shared_ptr<message> copy;
    if (!detail::copy_tree(tree, copy))
        throw std::invalid_argument("kiv::deep_copy: the tree holds itself");
    return copy;
}

std::shared_ptr<message> deep_copy(const std::shared_ptr<message>& tree) { return deep_copy(tree.get()); }

}  // namespace kiv
