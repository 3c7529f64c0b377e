// The message nodes: the variants' create functions and the base class's
// neutral answers for the kinds a node does not hold.
#include <kiv/kiv_message.h>

#include <map>
#include <utility>
#include <vector>

#include "detail/shared_node.h"

namespace kiv {

namespace {

template <typename Node, typename... Args>
std::shared_ptr<message> make_node(Args&&... args) {
    return std::make_shared<detail::shared_node<Node>>(std::forward<Args>(args)...);
}

// Calls `f` with each child pointer of an array or object.
template <typename F>
void for_each_child(message& container, F f) {
    if (container.get_flag() == message::flag_array) {
        for (auto& child : container.get_vector())
            f(child);
    } else if (container.get_flag() == message::flag_object) {
        for (auto& member : container.get_map())
            f(member.second);
    }
}

// Destroys what a dying container holds without recursion: each child
// container that nobody else holds is moved to a list, and emptied there of
// its own such children before it goes. A child held elsewhere as well is
// only released; its last holder tears it down.
void tear_down(message& dying) {
    std::vector<std::shared_ptr<message>> pending;
    const auto adopt = [&pending](std::shared_ptr<message>& child) {
        if (!child || child.use_count() != 1)
            return;
        const message::flag f = child->get_flag();
        if (f == message::flag_array || f == message::flag_object)
            pending.push_back(std::move(child));
    };
    for_each_child(dying, adopt);
    while (!pending.empty()) {
        const std::shared_ptr<message> container = std::move(pending.back());
        pending.pop_back();
        for_each_child(*container, adopt);
    }
}

// Container destructors recurse into their children this deep on a thread;
// below that, what is left of a tree is torn down without recursion. Most
// trees never get there, and pay for no more than a count.
constexpr int max_destructor_depth = 64;
thread_local int destructor_depth = 0;

template <typename Children>
void destroy_children(message& dying, Children& children) {
    if (destructor_depth >= max_destructor_depth) {
        tear_down(dying);
        return;
    }
    ++destructor_depth;
    children.clear();
    --destructor_depth;
}

}  // namespace

message::~message() = default;

bool message::get_bool() const { return false; }

std::int64_t message::get_int() const { return 0; }

double message::get_double() const { return 0.0; }

// The const fallbacks are never written, so any number of threads may share
// them. The non-const ones hand out a container the caller may fill, emptied
// at each call; one per thread keeps one thread's writes from another's.
const std::string& message::get_string() const {
    static const std::string s_empty_string;
    return s_empty_string;
}

const std::shared_ptr<const std::string>& message::get_binary() const {
    static const std::shared_ptr<const std::string> s_empty_binary;
    return s_empty_binary;
}

const std::vector<std::shared_ptr<message>>& message::get_vector() const {
    static const std::vector<std::shared_ptr<message>> s_empty_vector;
    return s_empty_vector;
}

std::vector<std::shared_ptr<message>>& message::get_vector() {
    thread_local std::vector<std::shared_ptr<message>> s_empty_vector;
    s_empty_vector.clear();
    return s_empty_vector;
}

const std::map<std::string, std::shared_ptr<message>>& message::get_map() const {
    static const std::map<std::string, std::shared_ptr<message>> s_empty_map;
    return s_empty_map;
}

std::map<std::string, std::shared_ptr<message>>& message::get_map() {
    thread_local std::map<std::string, std::shared_ptr<message>> s_empty_map;
    s_empty_map.clear();
    return s_empty_map;
}

std::shared_ptr<message> null_message::create() { return make_node<null_message>(); }

std::shared_ptr<message> bool_message::create(bool value) { return make_node<bool_message>(value); }

std::shared_ptr<message> int_message::create(std::int64_t value) { return make_node<int_message>(value); }

std::shared_ptr<message> double_message::create(double value) { return make_node<double_message>(value); }

std::shared_ptr<message> string_message::create(const std::string& value) { return make_node<string_message>(value); }

std::shared_ptr<message> string_message::create(std::string&& value) {
    auto node = make_node<string_message>(std::move(value));
    value.clear();  // a moved-from string is only "valid"; promise empty
    return node;
}

std::shared_ptr<message> binary_message::create(const std::shared_ptr<const std::string>& value) {
    return make_node<binary_message>(value);
}

std::shared_ptr<message> array_message::create() { return make_node<array_message>(); }

array_message::~array_message() { destroy_children(*this, value_); }

std::shared_ptr<message> object_message::create() { return make_node<object_message>(); }

object_message::~object_message() { destroy_children(*this, value_); }

}  // namespace kiv
