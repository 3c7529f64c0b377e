// The shim through which make_shared and allocate_shared reach the message
// variants' protected constructors, for one allocation a node.
#ifndef KIV_DETAIL_SHARED_NODE_H
#define KIV_DETAIL_SHARED_NODE_H

#include <utility>

namespace kiv {
namespace detail {

// The variants' constructors are protected so that nodes are only made by
// `create` (or the node pool); deriving from a variant lets them be called.
template <typename Node>
struct shared_node final : Node {
    template <typename... Args>
    explicit shared_node(Args&&... args) : Node(std::forward<Args>(args)...) {}
};

}  // namespace detail
}  // namespace kiv

#endif
