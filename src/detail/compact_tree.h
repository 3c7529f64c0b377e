// The tree of a compact document's values, as the tree path builds it.
#ifndef KIV_DETAIL_COMPACT_TREE_H
#define KIV_DETAIL_COMPACT_TREE_H

#include <cstddef>
#include <memory>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>

namespace kiv {
namespace detail {

// A new tree equal to the one the tree builder makes from the same text:
// nodes from one node pool, binaries sharing the values' buffers, an absent
// value as an empty pointer. Empty when there are no values. The second
// form builds the tree of value `index` alone.
std::shared_ptr<message> build_tree(const compact_values& values);
std::shared_ptr<message> build_tree(const compact_values& values, std::size_t index);

}  // namespace detail
}  // namespace kiv

#endif
