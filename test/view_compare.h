// Whether two views give the same answers: of a tree and of a compact
// document read from the same text, say. Shared by the tests and the
// differential fuzzer.
#ifndef KIV_TEST_VIEW_COMPARE_H
#define KIV_TEST_VIEW_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <kiv/kiv_view.h>

namespace kiv_test {

inline std::uint64_t bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Whether a step by index or key leads where the iteration did.
inline bool same_step(kiv::message_view iterated, kiv::message_view stepped) {
    return iterated.exists() == stepped.exists() && iterated.kind() == stepped.kind() &&
           iterated.size() == stepped.size() && iterated.node() == stepped.node();
}

// Empty when `a` and `b` answer every question alike, all the way down:
// presence, kind, value (doubles bit for bit, binaries by their bytes),
// size, each element in order, each member in order with its key, and a
// lookup of each key and of a key just after it. Otherwise the JSON Pointer of the first difference.
inline std::string view_difference(kiv::message_view a, kiv::message_view b, const std::string& at = "") {
    if (a.exists() != b.exists() || a.kind() != b.kind() || a.size() != b.size() || a.empty() != b.empty())
        return at.empty() ? "/" : at;
    if (!a)
        return {};
    if (a.as_bool() != b.as_bool() || a.as_int() != b.as_int() || bits(a.get_double()) != bits(b.get_double()) ||
        a.as_string() != b.as_string() || a.as_binary() != b.as_binary())
        return at.empty() ? "/" : at;
    if (a.is(kiv::message::flag_array)) {
        std::size_t i = 0;
        auto eb = b.begin();
        for (auto ea = a.begin(); ea != a.end(); ++ea, ++eb, ++i) {
            if (eb == b.end())
                return at + "/" + std::to_string(i);
            std::string inner = view_difference(*ea, *eb, at + "/" + std::to_string(i));
            if (!inner.empty())
                return inner;
            if (!same_step(*ea, a[i]) || !same_step(*eb, b[i]))
                return at + "/" + std::to_string(i);
        }
        if (eb != b.end() || a[i].exists() || b[i].exists())
            return at + "/" + std::to_string(i);
    }
    if (a.is(kiv::message::flag_object)) {
        auto mb = b.members().begin();
        for (auto [key, member] : a.members()) {
            if (mb == b.members().end() || (*mb).key != key)
                return at + "/" + std::string(key);
            std::string inner = view_difference(member, (*mb).value, at + "/" + std::string(key));
            if (!inner.empty())
                return inner;
            // A key just after this one, absent unless the object holds it.
            const std::string next_key = std::string(key) + '\x01';
            if (!same_step(member, a[key]) || !same_step((*mb).value, b[key]) || a.contains(key) != b.contains(key) ||
                !same_step(a[next_key], b[next_key]))
                return at + "/" + std::string(key);
            ++mb;
        }
        if (mb != b.members().end())
            return at + "/" + std::string((*mb).key);
    }
    return {};
}

}  // namespace kiv_test

#endif
