// The one deep copy of a tree, for deep_copy and for the conversions that
// read a tree into a node of its own.
#ifndef KIV_DETAIL_TREE_COPY_H
#define KIV_DETAIL_TREE_COPY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kiv/kiv_message.h>

#include "detail/loop_watch.h"
#include "detail/visit.h"

namespace kiv {
namespace detail {

// Makes one new node of the visited kind; containers are made empty, and
// filled by copy_tree's walk.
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

// A container of the original, how deep it is, and its copy being filled.
struct open_copy {
    const message* original;
    std::size_t depth;
    message* copy;
};

// Copies `tree` into `out` (an empty pointer as an empty pointer), sharing
// its binaries. Without recursion, so that a tree of any depth copies within
// a small stack: each container is made empty when it is reached and filled
// when its turn on the list of open ones comes. False, and `out` empty, for
// a tree that holds itself.
inline bool copy_tree(const message* tree, std::shared_ptr<message>& out) {
    out = nullptr;
    if (!tree)
        return true;
    std::vector<open_copy> open;
    loop_watch<const message*> loops;
    const auto copy_of = [&open](const message* original, std::size_t depth) -> std::shared_ptr<message> {
        if (!original)
            return nullptr;
        std::shared_ptr<message> copy = visit(*original, node_copier{});
        const message::flag f = original->get_flag();
        if (f == message::flag_array || f == message::flag_object)
            open.push_back({original, depth, copy.get()});
        return copy;
    };
    std::shared_ptr<message> root = copy_of(tree, 1);
    while (!open.empty()) {
        const open_copy at = open.back();
        open.pop_back();
        // The containers are filled in depth-first order, as the watch needs.
        if (loops.returns(at.original, at.depth))
            return false;
        if (at.original->get_flag() == message::flag_array) {
            const auto& elements = at.original->get_vector();
            auto& vector = at.copy->get_vector();
            vector.reserve(elements.size());
            for (const auto& element : elements)
                vector.push_back(copy_of(element.get(), at.depth + 1));
        } else {
            auto& map = at.copy->get_map();
            for (const auto& member : at.original->get_map())
                map.emplace_hint(map.end(), member.first, copy_of(member.second.get(), at.depth + 1));
        }
    }
    out = std::move(root);
    return true;
}

}  // namespace detail
}  // namespace kiv

#endif
