// Reading a message tree that came from a peer, without checking each step.
//
// A message_view refers to one node of a tree, or to nothing: a missing
// member, an index out of range, an empty pointer in the tree, or a step into
// a node of the wrong kind all give an absent view. An absent view answers
// every question neutrally (false, 0, empty) and every further step gives an
// absent view again, so a whole path can be read at once and checked at the
// end:
//
//     kiv::message_view args(p.get_message());
//     const auto& data = args[1]["data"].get_binary();   // empty if not there
//     if (auto name = args[1]["name"].as_string())       // only if a string
//         use(*name);
//
// A view never inserts, never copies a string or a binary (it hands out
// references and string views into the tree) and never owns anything: it is
// valid as long as the tree it reads lives unchanged.
//
// Threads: views are plain values; any number of threads may read through
// views into one tree at once, as long as nobody changes the tree.
#ifndef KIV_VIEW_H
#define KIV_VIEW_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_export.h"
#include "kiv_message.h"

namespace kiv {

class KIV_API message_view {
public:
    // An absent view.
    message_view() = default;
    // A view of `node`; absent when it is null. Implicit, so that a node or
    // a packet's message can be passed where a view is asked for.
    message_view(const message* node) : node_(node) {}
    message_view(const std::shared_ptr<message>& node) : node_(node.get()) {}

    // Whether the view refers to a node.
    bool exists() const { return node_ != nullptr; }
    explicit operator bool() const { return exists(); }
    // The node, or null when absent.
    const message* node() const { return node_; }
    // Whether the view refers to a node of that kind.
    bool is(message::flag kind) const { return node_ && node_->get_flag() == kind; }

    // Steps into an array element or an object member; absent when there is
    // none. Never inserts.
    message_view operator[](std::size_t index) const;
    message_view operator[](std::string_view key) const;
    // Whether an object has a member `key` that holds a node.
    bool contains(std::string_view key) const { return (*this)[key].exists(); }
    // The number of elements or members; 0 for anything else.
    std::size_t size() const;

    // The node at an RFC 6901 JSON Pointer below this one: "" is this node,
    // "/a/0" the element 0 of member "a"; "~1" stands for "/" and "~0" for
    // "~" in a step. An array index is decimal without leading zeros. Absent
    // when the pointer is malformed or leads nowhere.
    message_view at_pointer(std::string_view pointer) const;

    // Typed reads: empty unless the node holds that kind. as_double() also
    // takes an integer (exact up to 2^53), since peers may write 5.0 as 5;
    // as_int() takes integers only, so a peer's 5.0 is not read as 5 or 0.
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_int() const;
    std::optional<double> as_double() const;
    std::optional<std::string_view> as_string() const;
    // The bytes of a binary that holds a buffer.
    std::optional<std::string_view> as_binary() const;

    // Neutral reads, as message's accessors: false, 0, 0.0, an empty
    // string, an empty pointer when the view is absent or of another kind.
    bool get_bool() const { return as_bool().value_or(false); }
    std::int64_t get_int() const { return as_int().value_or(0); }
    double get_double() const { return as_double().value_or(0.0); }
    const std::string& get_string() const;
    const std::shared_ptr<const std::string>& get_binary() const;

    // The member `key` read as the kind of `default_value`, or
    // `default_value` when it is missing or of another kind. A string
    // result may be the default itself, so that must outlive it.
    bool value(std::string_view key, bool default_value) const;
    std::int64_t value(std::string_view key, std::int64_t default_value) const;
    std::int64_t value(std::string_view key, int default_value) const {
        return value(key, std::int64_t{default_value});
    }
    double value(std::string_view key, double default_value) const;
    std::string_view value(std::string_view key, std::string_view default_value) const;
    std::string_view value(std::string_view key, const char* default_value) const {
        return value(key, std::string_view(default_value));
    }

private:
    const message* node_ = nullptr;
};

}  // namespace kiv

#endif
