// Deep comparison of two trees by value, and the JSON Pointer to where they
// first differ.
#include <kiv/kiv_compare.h>

#include <cmath>
#include <cstddef>
#include <vector>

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

// The one walk behind both functions. On a difference it returns false and,
// when `path` is given, leaves in it the tokens from the difference up to
// the roots, innermost first.
bool same(const message* a, const message* b, std::vector<std::string>* path) {
    if (!a || !b)
        return a == b;
    if (a->get_flag() != b->get_flag())
        return false;
    switch (a->get_flag()) {
    case message::flag_int: return a->get_int() == b->get_int();
    case message::flag_double: return same_double(a->get_double(), b->get_double());
    case message::flag_string: return a->get_string() == b->get_string();
    case message::flag_bool: return a->get_bool() == b->get_bool();
    case message::flag_null: return true;
    case message::flag_binary: {
        const auto& x = a->get_binary();
        const auto& y = b->get_binary();
        return x == y || (x && y && *x == *y);
    }
    case message::flag_array: {
        const auto& x = a->get_vector();
        const auto& y = b->get_vector();
        for (std::size_t i = 0; i < x.size() || i < y.size(); ++i) {
            if (i == x.size() || i == y.size() || !same(x[i].get(), y[i].get(), path)) {
                if (path)
                    path->push_back(std::to_string(i));
                return false;
            }
        }
        return true;
    }
    case message::flag_object: {
        const auto& x = a->get_map();
        const auto& y = b->get_map();
        auto i = x.begin();
        auto j = y.begin();
        for (; i != x.end() || j != y.end(); ++i, ++j) {
            if (i == x.end() || j == y.end() || i->first != j->first) {
                // The smaller key is the one missing on the other side.
                if (path)
                    path->push_back(j == y.end() || (i != x.end() && i->first < j->first) ? i->first : j->first);
                return false;
            }
            if (!same(i->second.get(), j->second.get(), path)) {
                if (path)
                    path->push_back(i->first);
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

}  // namespace

bool equal(const std::shared_ptr<message>& a, const std::shared_ptr<message>& b) {
    return same(a.get(), b.get(), nullptr);
}

std::optional<std::string> first_difference(const std::shared_ptr<message>& a, const std::shared_ptr<message>& b) {
    std::vector<std::string> path;
    if (same(a.get(), b.get(), &path))
        return std::nullopt;
    std::string pointer;
    for (auto token = path.rbegin(); token != path.rend(); ++token) {
        pointer += '/';
        append_reference_token(*token, pointer);
    }
    return pointer;
}

}  // namespace kiv
