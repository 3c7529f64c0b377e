// Comparing message trees by value.
//
// Two trees are equal when their nodes have the same kinds and values:
// arrays element by element in order, objects key by key, binaries by their
// bytes (not by which buffer holds them), strings and keys byte by byte. An
// empty pointer equals only an empty pointer.
//
// - Kinds are never converted: the integer 1 and the double 1.0 differ, as
//   they do on the wire (`1` and `1.0`) and after decoding.
// - Doubles compare as numbers (0.0 equals -0.0), except that every NaN
//   equals every NaN, so that a tree always equals itself and its copy.
//
// Views compare the nodes they refer to (an absent view as an empty
// pointer). Trees of any depth compare within a small stack; a tree that
// holds itself raises std::invalid_argument once the walk is a little past
// max_json_depth inside it. The functions only read: safe from several threads
// as long as nobody changes the trees meanwhile.
#ifndef KIV_COMPARE_H
#define KIV_COMPARE_H

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_view.h"

namespace kiv {

// Whether A and B are a view and a view or a shared pointer, which the
// view overloads below take.
template <typename A, typename B>
constexpr bool compared_as_views = (std::is_same_v<A, message_view> || std::is_same_v<B, message_view>)&&(
    std::is_same_v<A, message_view> ||
    std::is_same_v<A, std::shared_ptr<message>>)&&(std::is_same_v<B, message_view> ||
                                                   std::is_same_v<B, std::shared_ptr<message>>);

// Whether the trees are equal by value, as above.
KIV_API bool equal(const std::shared_ptr<message>& a, const std::shared_ptr<message>& b);
KIV_API bool equal(const message* a, const message* b);

// Where the trees first differ, as a JSON Pointer ("" for the roots,
// "/1/name" for member "name" of element 1; "~" and "/" in keys written as
// "~0" and "~1"); nothing when they are equal. Objects are walked in key
// order: a key that only one side has is the place of the difference, and
// so is the first index past the end of the shorter of two arrays.
KIV_API std::optional<std::string> first_difference(const std::shared_ptr<message>& a,
                                                    const std::shared_ptr<message>& b);
KIV_API std::optional<std::string> first_difference(const message* a, const message* b);

// The same for views, and for a view and a pointer.
template <typename A, typename B, std::enable_if_t<compared_as_views<A, B>, int> = 0>
bool equal(const A& a, const B& b) {
    return equal(as_tree(message_view(a)).get(), as_tree(message_view(b)).get());
}
template <typename A, typename B, std::enable_if_t<compared_as_views<A, B>, int> = 0>
std::optional<std::string> first_difference(const A& a, const B& b) {
    return first_difference(as_tree(message_view(a)).get(), as_tree(message_view(b)).get());
}

}  // namespace kiv

#endif
