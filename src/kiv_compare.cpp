// Deep comparison of two trees by value, and the JSON Pointer to where they
// first differ.
#include <kiv/kiv_compare.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "detail/loop_watch.h"

namespace kiv {

namespace {

void append_reference_token(const std::string& key, std::string& out) {
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
}

bool same_double(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

bool is_container(const message* m) {
    return m->get_flag() == message::flag_array || m->get_flag() == message::flag_object;
}

// Whether two nodes, neither of them a container of the same kind as the
// other, are equal: leaves by value, empty pointers only to each other.
bool same_leaf(const message* a, const message* b) {
    if (!a || !b)
        return a == b;
    if (a->get_flag() != b->get_flag())
        return false;
    switch (a->get_flag()) {
    case message::flag_int: return a->get_int() == b->get_int();
    case message::flag_double: return same_double(a->get_double(), b->get_double());
    case message::flag_string: return a->get_string() == b->get_string();
    case message::flag_bool: return a->get_bool() == b->get_bool();
    case message::flag_binary: {
        const auto& x = a->get_binary();
        const auto& y = b->get_binary();
        return x == y || (x && y && *x == *y);
    }
    default: return true;  // null, and containers that the walk opens
    }
}

using member_iterator = std::map<std::string, std::shared_ptr<message>>::const_iterator;

// Two containers of one kind being compared, and the pair of children the
// walk is at: element `index` of arrays, members `i` and `j` of objects.
struct open_pair {
    const message* a;
    const message* b;
    std::size_t index;
    member_iterator i;
    member_iterator j;
};

// The one walk behind both functions, without recursion so that trees of
// any depth compare within a small stack. On a difference it returns false
// and, when `pointer` is given, writes there the JSON Pointer of the place.
bool same(const message* a, const message* b, std::string* pointer) {
    std::vector<open_pair> open;
    detail::loop_watch<std::pair<const message*, const message*>> loops;
    // Where a difference lies below the open containers: a member's key
    // that only one side has, or the pair being compared.
    const std::string* missing_key = nullptr;
    const auto differ = [&]() {
        if (!pointer)
            return false;
        for (std::size_t level = 0; level < open.size(); ++level) {
            const open_pair& at = open[level];
            *pointer += '/';
            if (at.a->get_flag() == message::flag_array)
                *pointer += std::to_string(at.index);
            else if (level + 1 == open.size() && missing_key)
                append_reference_token(*missing_key, *pointer);
            else
                append_reference_token(at.i->first, *pointer);
        }
        return false;
    };
    for (;;) {
        // Compares the pair at hand, opening it when both are containers.
        if (a && b && a->get_flag() == b->get_flag() && is_container(a)) {
            if (loops.returns({a, b}, open.size() + 1))
                throw std::invalid_argument("kiv: a compared tree holds itself");
            if (a->get_flag() == message::flag_array)
                open.push_back({a, b, 0, {}, {}});
            else
                open.push_back({a, b, 0, a->get_map().begin(), b->get_map().begin()});
        } else if (!same_leaf(a, b)) {
            return differ();
        } else if (!open.empty()) {
            // The pair was equal: past it.
            open_pair& top = open.back();
            if (top.a->get_flag() == message::flag_array) {
                ++top.index;
            } else {
                ++top.i;
                ++top.j;
            }
        }
        // The next pair, closing the containers that are done.
        for (;;) {
            if (open.empty())
                return true;
            open_pair& top = open.back();
            if (top.a->get_flag() == message::flag_array) {
                const auto& x = top.a->get_vector();
                const auto& y = top.b->get_vector();
                if (top.index < x.size() && top.index < y.size()) {
                    a = x[top.index].get();
                    b = y[top.index].get();
                    break;
                }
                if (top.index < x.size() || top.index < y.size())
                    return differ();  // the first index past the shorter one
            } else {
                const auto& x = top.a->get_map();
                const auto& y = top.b->get_map();
                const bool more_a = top.i != x.end();
                const bool more_b = top.j != y.end();
                if (more_a && more_b && top.i->first == top.j->first) {
                    a = top.i->second.get();
                    b = top.j->second.get();
                    break;
                }
                if (more_a || more_b) {
                    // The smaller key is the one missing on the other side.
                    missing_key = !more_b || (more_a && top.i->first < top.j->first) ? &top.i->first : &top.j->first;
                    return differ();
                }
            }
            open.pop_back();
            if (!open.empty()) {
                open_pair& parent = open.back();
                if (parent.a->get_flag() == message::flag_array) {
                    ++parent.index;
                } else {
                    ++parent.i;
                    ++parent.j;
                }
            }
        }
    }
}

}  // namespace

bool equal(const message* a, const message* b) { return same(a, b, nullptr); }

bool equal(const std::shared_ptr<message>& a, const std::shared_ptr<message>& b) {
    return same(a.get(), b.get(), nullptr);
}

std::optional<std::string> first_difference(const message* a, const message* b) {
    std::string pointer;
    if (same(a, b, &pointer))
        return std::nullopt;
    return pointer;
}

std::optional<std::string> first_difference(const std::shared_ptr<message>& a, const std::shared_ptr<message>& b) {
    return first_difference(a.get(), b.get());
}

}  // namespace kiv
