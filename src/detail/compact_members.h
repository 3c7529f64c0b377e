// The members of a compact document's object, whichever order they lie in:
// finding one by key, and walking them in ascending key order, as the
// tree's map holds them. A few lie in the order they were read, more in
// key order (see compact_values::unsorted_members).
#ifndef KIV_DETAIL_COMPACT_MEMBERS_H
#define KIV_DETAIL_COMPACT_MEMBERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <kiv/kiv_types.h>
#include "detail/json_text.h"

namespace kiv {
namespace detail {

// The `count` members of one object, their keys in `bytes`.
class compact_members {
public:
    using member_entry = compact_values::member_entry;

    compact_members(const char* bytes, const member_entry* first, std::size_t count)
        : bytes_(bytes), first_(first), count_(count) {}

    bool in_key_order() const { return count_ > compact_values::unsorted_members; }
    const member_entry* end() const { return first_ + count_; }

    std::string_view key_of(const member_entry& m) const { return {bytes_ + m.key_offset, m.key_size}; }

    // The member whose key is `key`, or null: a scan, lengths compared
    // first, among a few; a binary search among more.
    const member_entry* find(std::string_view key) const {
        if (!in_key_order()) {
            for (const member_entry* m = first_; m != end(); ++m)
                if (m->key_size == key.size() && key_order(key_of(*m), key) == 0)
                    return m;
            return nullptr;
        }
        std::size_t low = 0;
        std::size_t high = count_;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const int order = key_order(key_of(first_[middle]), key);
            if (order == 0)
                return first_ + middle;
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return nullptr;
    }

    // Of a few members in the order read, each in ascending key order, into
    // `out` (room for unsorted_members): a walk of them all that costs one
    // insertion sort of pointers, where next() scans them at each step.
    void sort_few(const member_entry** out) const {
        for (std::size_t i = 0; i < count_; ++i) {
            std::size_t at = i;
            for (; at > 0 && key_order(key_of(first_[i]), key_of(*out[at - 1])) < 0; --at)
                out[at] = out[at - 1];
            out[at] = first_ + i;
        }
    }

    // The member of the smallest key, or end() when there is none.
    const member_entry* first_in_key_order() const { return in_key_order() ? first_ : after(nullptr); }

    // The member whose key follows that of `at` (end() when none does).
    const member_entry* next(const member_entry* at) const { return in_key_order() ? at + 1 : after(at); }

    // The member whose key comes before that of `at`, or the last one when
    // `at` is end().
    const member_entry* previous(const member_entry* at) const {
        if (in_key_order())
            return at - 1;
        const member_entry* found = end();
        for (const member_entry* m = first_; m != end(); ++m)
            if ((at == end() || key_order(key_of(*m), key_of(*at)) < 0) &&
                (found == end() || key_order(key_of(*found), key_of(*m)) < 0))
                found = m;
        return found;
    }

private:
    // Among members in the order read, the one of the smallest key above
    // that of `at` (above none, for null).
    const member_entry* after(const member_entry* at) const {
        const member_entry* found = end();
        for (const member_entry* m = first_; m != end(); ++m)
            if ((!at || key_order(key_of(*at), key_of(*m)) < 0) &&
                (found == end() || key_order(key_of(*m), key_of(*found)) < 0))
                found = m;
        return found;
    }

    const char* bytes_;
    const member_entry* first_;
    std::size_t count_;
};

}  // namespace detail
}  // namespace kiv

#endif
