// How every walk down a tree notices that the tree holds itself: a container
// reached again from inside itself would be walked forever.
#ifndef KIV_DETAIL_LOOP_WATCH_H
#define KIV_DETAIL_LOOP_WATCH_H

#include <cstddef>

#include <kiv/kiv_types.h>

namespace kiv {
namespace detail {

// Told of each container a depth-first walk opens, and how deep: it answers
// whether that container is one the walk is already inside. Up to
// max_json_depth, as deep as a packet nests, it costs a comparison of
// depths; past it, it keeps one open container in mind and moves on to a
// deeper one each time the depth doubles, so that a loop of any length is
// met within a few rounds of it, and a tree without one, however deep or
// shared, is never taken for one. `Node` is whatever tells two containers
// apart (a node's address, a pair of them).
template <typename Node>
class loop_watch {
public:
    // Whether `node`, opened with `depth` containers open counting itself
    // (1 for the root), is one of those above it. The walk opens containers
    // in depth-first order: one opened no deeper than the one in mind means
    // the walk has left that one.
    bool returns(const Node& node, std::size_t depth) {
        if (depth <= max_json_depth)
            return false;
        if (depth > kept_depth_ && node == kept_)
            return true;
        if (depth <= kept_depth_ || depth >= 2 * kept_depth_) {
            kept_ = node;
            kept_depth_ = depth;
        }
        return false;
    }

private:
    Node kept_{};
    std::size_t kept_depth_ = 0;
};

}  // namespace detail
}  // namespace kiv

#endif
