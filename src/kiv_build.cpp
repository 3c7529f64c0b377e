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

// Makes one new node of the visited kind; containers are made empty, and
// filled by deep_copy's walk.
struct node_copier {
    std::shared_ptr<message> null() const { return null_message::create(); }
    std::shared_ptr<message> boolean(bool value) const { return bool_message::create(value); }
    std::shared_ptr<message> integer(std::int64_t value) const { return int_message::create(value); }
    std::shared_ptr<message> real(double value) const { return double_message::create(value); }
    std::shared_ptr<message> string(const std::string& value) const { return string_message::create(value); }
    std::shared_ptr<message> binary(const std::shared_ptr<const std::string>& value) const {
        return binary_message::create(value);
    }
    std::shared_ptr<message> array(const std::vector<std::shared_ptr<message>>&) const {
        return array_message::create();
    }
    std::shared_ptr<message> object(const std::map<std::string, std::shared_ptr<message>>&) const {
        return object_message::create();
    }
};

// A container of the original, and its copy being filled.
struct open_copy {
    const message* original;
    message* copy;
};

}  // namespace

// Copies without recursion, so that a tree of any depth copies within a
// small stack: each container is made empty when it is reached and filled
// when its turn on the list of open ones comes.
std::shared_ptr<message> deep_copy(const message* tree) {
    if (!tree)
        return nullptr;
    std::vector<open_copy> open;
    const auto copy_of = [&open](const message* original) -> std::shared_ptr<message> {
        if (!original)
            return nullptr;
        std::shared_ptr<message> copy = detail::visit(*original, node_copier{});
        const message::flag f = original->get_flag();
        if (f == message::flag_array || f == message::flag_object)
            open.push_back({original, copy.get()});
        return copy;
    };
    std::shared_ptr<message> root = copy_of(tree);
    while (!open.empty()) {
        const open_copy at = open.back();
        open.pop_back();
        if (at.original->get_flag() == message::flag_array) {
            const auto& elements = at.original->get_vector();
            auto& vector = at.copy->get_vector();
            vector.reserve(elements.size());
            for (const auto& element : elements)
                vector.push_back(copy_of(element.get()));
        } else {
            auto& map = at.copy->get_map();
            for (const auto& member : at.original->get_map())
                map.emplace_hint(map.end(), member.first, copy_of(member.second.get()));
        }
    }
    return root;
}

std::shared_ptr<message> deep_copy(const std::shared_ptr<message>& tree) { return deep_copy(tree.get()); }

}  // namespace kiv
