// The tree of a compact document's values, built in one walk: the members
// are walked in key order and are unique, so each goes at the end of its
// map.
#include "detail/compact_tree.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "detail/compact_members.h"
#include "detail/node_pool.h"

namespace kiv {
namespace detail {

namespace {

class tree_maker {
public:
    explicit tree_maker(const compact_values& values) : v_(values) {}

    // A value and what it holds; the nesting is at most max_json_depth, so
    // the recursion stays within a small stack.
    std::shared_ptr<message> make(std::uint32_t index) {
        const compact_values::entry& e = v_.values[index];
        switch (e.kind) {
        case message::flag_null: return pool_.null_node();
        case message::flag_bool: return pool_.bool_node(e.payload != 0);
        case message::flag_int: return pool_.int_node(static_cast<std::int64_t>(e.payload));
        case message::flag_double: {
            double d;
            std::memcpy(&d, &e.payload, sizeof d);
            return pool_.double_node(d);
        }
        case message::flag_string: return pool_.string_node(std::string(v_.bytes.data() + e.payload, e.size));
        case message::flag_binary: return pool_.binary_node(v_.buffers[e.payload]);
        case message::flag_array: {
            std::shared_ptr<message> node = pool_.array_node();
            auto& elements = node->get_vector();
            elements.reserve(e.size);
            const std::uint32_t* child = v_.elements.data() + e.payload;
            for (std::uint32_t i = 0; i < e.size; ++i)
                elements.push_back(make(child[i]));
            return node;
        }
        case message::flag_object: {
            std::shared_ptr<message> node = pool_.object_node();
            auto& members = node->get_map();
            const compact_members in_object(v_.bytes.data(), v_.members.data() + e.payload, e.size);
            if (!in_object.in_key_order()) {
                const compact_values::member_entry* sorted[compact_values::unsorted_members];
                in_object.sort_few(sorted);
                for (std::uint32_t i = 0; i < e.size; ++i)
                    add_member(members, *sorted[i]);
                return node;
            }
            for (auto member = in_object.first_in_key_order(); member != in_object.end(); ++member)
                add_member(members, *member);
            return node;
        }
        default: return nullptr;  // a placeholder that names no attachment
        }
    }

private:
    // The member, whose key follows every key of `members`, at their end.
    void add_member(std::map<std::string, std::shared_ptr<message>>& members, const compact_values::member_entry& m) {
        members.emplace_hint(members.end(), std::piecewise_construct,
                             std::forward_as_tuple(v_.bytes.data() + m.key_offset, m.key_size),
                             std::forward_as_tuple(make(m.value)));
    }

    const compact_values& v_;
    // The document was bounded as it was read; its tree, asked for by the
    // application, is not bounded again.
    byte_budget budget_{static_cast<std::size_t>(-1)};
    node_pool pool_{budget_};
};

}  // namespace

std::shared_ptr<message> build_tree(const compact_values& values) { return build_tree(values, 0); }

std::shared_ptr<message> build_tree(const compact_values& values, std::size_t index) {
    if (index >= values.values.size())
        return nullptr;
    tree_maker maker(values);
    return maker.make(static_cast<std::uint32_t>(index));
}

}  // namespace detail
}  // namespace kiv
