// The compact builder: JSON events from the JSON reader to the values of a
// compact document, with placeholders resolved, repeated keys settled (the
// last wins), the depth bounded and the memory bounded.
#ifndef KIV_DETAIL_COMPACT_BUILDER_H
#define KIV_DETAIL_COMPACT_BUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>
#include "detail/compact_members.h"
#include "detail/json_number.h"
#include "detail/json_text.h"

namespace kiv {
namespace detail {

// The builder's own stacks, kept by a document from one text to the next so
// that a steady stream of texts allocates nothing once they have grown.
struct compact_stacks {
    std::vector<std::uint64_t> open;                            // the open containers (see compact_builder)
    std::vector<std::uint32_t> pending_elements;                // the open arrays' elements
    std::vector<compact_values::member_entry> pending_members;  // the open objects' members
    std::string scratch;                                        // one escaped string, unescaped
};

// The bytes of heap memory the values' buffers and the stacks hold.
inline std::size_t held_bytes(const compact_values& v, const compact_stacks& s) {
    return v.values.capacity() * sizeof(compact_values::entry) + v.elements.capacity() * sizeof(std::uint32_t) +
           v.members.capacity() * sizeof(compact_values::member_entry) + v.bytes.capacity() +
           s.open.capacity() * sizeof(std::uint64_t) + s.pending_elements.capacity() * sizeof(std::uint32_t) +
           s.pending_members.capacity() * sizeof(compact_values::member_entry) + s.scratch.capacity() +
           v.buffers.capacity() * sizeof(v.buffers[0]);
}

// The bytes the values of the text read take.
inline std::size_t used_bytes(const compact_values& v) {
    return v.values.size() * sizeof(compact_values::entry) + v.elements.size() * sizeof(std::uint32_t) +
           v.members.size() * sizeof(compact_values::member_entry) + v.bytes_used;
}

// Builds into `out`, emptied first with its storage kept. The values are
// laid out in the order they begin; a container's entry is filled when it
// closes. An event returns false, which stops the reader, at a nesting past
// max_json_depth, a number too big for a double, or memory past
// `max_bytes`; error() tells which.
class compact_builder {
public:
    using entry = compact_values::entry;
    using member_entry = compact_values::member_entry;

    compact_builder(compact_values& out, compact_stacks& stacks, std::size_t max_bytes)
        : v_(out), s_(stacks), max_bytes_(max_bytes) {
        v_.values.clear();
        v_.elements.clear();
        v_.members.clear();
        v_.bytes_used = 0;
        s_.open.clear();
        s_.pending_elements.clear();
        s_.pending_members.clear();
        v_.binaries = 0;
        v_.empty_pointers = 0;
        v_.counted = true;
    }

    json_error error() const { return error_; }

    // After the last event: false, refusing, when the values pass the bound.
    bool finish() { return within_bound(); }

    bool null() { return add(message::flag_null, 0, 0); }
    bool boolean(bool b) { return add(message::flag_bool, 0, b ? 1u : 0u); }
    bool int64(std::int64_t i) { return add(message::flag_int, 0, static_cast<std::uint64_t>(i)); }
    // Above the signed range, the nearest double, as the tree path reads it.
    bool uint64(std::uint64_t u) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return real(static_cast<double>(u));
        return int64(static_cast<std::int64_t>(u));
    }
    bool real(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return add(message::flag_double, 0, bits);
    }
    bool real_text(const char* first, const char* last) {
        double d;
        if (!read_double(first, last, d))
            return refuse(json_error::number_too_big);
        return real(d);
    }
    bool string(const char* text, std::size_t length) {
        std::uint64_t offset;
        if (!store(text, length, offset))
            return false;
        return add(message::flag_string, static_cast<std::uint32_t>(length), offset);
    }
    bool string(const std::string& text) { return string(text.data(), text.size()); }
    std::string& scratch() { return s_.scratch; }

    bool start_object() { return open(message::flag_object); }
    bool start_array() { return open(message::flag_array); }

    // The key waits for its value, with which it becomes a member.
    bool key(const char* text, std::size_t length, bool) {
        key_size_ = static_cast<std::uint32_t>(length);
        return store(text, length, key_offset_);
    }

    bool end_array() {
        const std::uint64_t top = s_.open.back();
        s_.open.pop_back();
        const auto first = static_cast<std::size_t>(top >> 32);
        entry& e = v_.values[index_of(top)];
        e.size = static_cast<std::uint32_t>(s_.pending_elements.size() - first);
        e.payload = v_.elements.size();
        const std::size_t capacity = v_.elements.capacity();
        v_.elements.insert(v_.elements.end(), s_.pending_elements.begin() + static_cast<std::ptrdiff_t>(first),
                           s_.pending_elements.end());
        s_.pending_elements.resize(first);
        top_is_object_ = !s_.open.empty() && (s_.open.back() & object_bit) != 0;
        return v_.elements.capacity() == capacity || within_bound();
    }

    bool end_object() {
        const std::uint64_t top = s_.open.back();
        s_.open.pop_back();
        const auto first = static_cast<std::size_t>(top >> 32);
        const auto begin = s_.pending_members.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = settle(begin, s_.pending_members.end());
        const auto count = static_cast<std::size_t>(end - begin);
        const std::uint32_t index = index_of(top);
        const std::int64_t attachment = placeholder(begin, end);
        s_.pending_members.resize(first);
        top_is_object_ = !s_.open.empty() && (s_.open.back() & object_bit) != 0;
        if (attachment == not_a_placeholder) {
            entry& e = v_.values[index];
            e.size = static_cast<std::uint32_t>(count);
            e.payload = v_.members.size();
            const std::size_t capacity = v_.members.capacity();
            v_.members.insert(v_.members.end(), begin, end);
            return v_.members.capacity() == capacity || within_bound();
        }
        // The placeholder's members are read no more: they go, and so do
        // their binaries and empty pointers from the counts.
        for (std::size_t i = index + 1; i < v_.values.size(); ++i)
            uncount(v_.values[i]);
        v_.values.resize(index + 1);
        if (attachment >= 0 && static_cast<std::uint64_t>(attachment) < v_.buffers.size()) {
            v_.values[index] = {message::flag_binary, 0, static_cast<std::uint64_t>(attachment)};
            ++v_.binaries;
        } else {
            v_.values[index] = {compact_values::absent_kind, 0, 0};
            ++v_.empty_pointers;
        }
        return within_bound();
    }

private:
    using member_iterator = std::vector<member_entry>::iterator;
    static constexpr std::int64_t not_a_placeholder = std::numeric_limits<std::int64_t>::min();
    static constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

    std::string_view key_of(const member_entry& m) const {
        return std::string_view(v_.bytes.data() + m.key_offset, m.key_size);
    }

    // Whether the keys ascend strictly: as kiv writes them, and then there
    // is nothing to sort or settle.
    bool ascending(member_iterator begin, member_iterator end) const {
        for (auto at = begin; at != end && at + 1 != end; ++at)
            if (!key_less(key_of(*at), key_of(*(at + 1))))
                return false;
        return true;
    }

    void uncount(const entry& e) {
        if (e.kind == message::flag_binary)
            --v_.binaries;
        else if (e.kind == compact_values::absent_kind)
            --v_.empty_pointers;
    }

    // Keeps, of each key, the last member read, as the tree's map does: a
    // few in the order read, more sorted by key (see
    // compact_values::unsorted_members); returns the new end. A member
    // dropped so stays among the values, unreferenced, and the counts are
    // no longer told.
    member_iterator settle(member_iterator begin, member_iterator end) {
        if (static_cast<std::size_t>(end - begin) <= compact_values::unsorted_members)
            return keep_last(begin, end);
        if (ascending(begin, end))
            return end;
        // Members of one key stay in the order read, told by their values'
        // indices, which rise as the text is read: a sort that needs no
        // buffer (a stable sort would allocate one each time).
        std::sort(begin, end, [this](const member_entry& a, const member_entry& b) {
            const int order = key_order(key_of(a), key_of(b));
            return order < 0 || (order == 0 && a.value < b.value);
        });
        auto kept = begin;
        for (auto at = begin; at != end; ++at) {
            if (at + 1 != end && key_of(*at) == key_of(*(at + 1)))
                continue;  // a later one of the same key follows
            *kept++ = *at;
        }
        if (kept != end)
            v_.counted = false;
        return kept;
    }

    // Keeps, of a few members in the order read, those whose key no later
    // member repeats, in that order.
    member_iterator keep_last(member_iterator begin, member_iterator end) {
        auto kept = begin;
        for (auto at = begin; at != end; ++at) {
            bool repeated = false;
            for (auto later = at + 1; later != end && !repeated; ++later)
                repeated = at->key_size == later->key_size && key_order(key_of(*at), key_of(*later)) == 0;
            if (repeated)
                continue;
            if (kept != at)  // an entry copied onto itself would wait on the stores that wrote it
                *kept = *at;
            ++kept;
        }
        if (kept != end)
            v_.counted = false;
        return kept;
    }

    // The attachment an object names when it is a placeholder: as the tree
    // builder tells, "_placeholder" true and "num", when present, an integer
    // in the signed 32-bit range (absent, 0); negative when it names none.
    std::int64_t placeholder(member_iterator begin, member_iterator end) const {
        const compact_members members(v_.bytes.data(), s_.pending_members.data() + (begin - s_.pending_members.begin()),
                                      static_cast<std::size_t>(end - begin));
        const member_entry* flag = members.find(placeholder_key);
        if (!flag)
            return not_a_placeholder;
        const entry& f = v_.values[flag->value];
        if (f.kind != message::flag_bool || f.payload != 1)
            return not_a_placeholder;
        const member_entry* num = members.find(num_key);
        if (!num)
            return 0;
        const entry& n = v_.values[num->value];
        const auto i = static_cast<std::int64_t>(n.payload);
        if (n.kind != message::flag_int || i < std::numeric_limits<std::int32_t>::min() ||
            i > std::numeric_limits<std::int32_t>::max())
            return -1;
        return i;
    }

    bool refuse(json_error why) {
        error_ = why;
        return false;
    }

    // The bound is on what the values take (their sizes, not the
    // capacities an earlier text left), checked whenever a buffer grows and
    // once at the end, so that the answer depends on the text alone.
    bool within_bound() { return used_bytes(v_) <= max_bytes_ || refuse(json_error::too_large); }

    bool store(const char* text, std::size_t length, std::uint64_t& offset) {
        if (length >= max_count)
            return refuse(json_error::too_large);
        offset = v_.bytes_used;
        if (length > v_.bytes.size() - v_.bytes_used && !grow_bytes(length))
            return false;
        std::memcpy(&v_.bytes[v_.bytes_used], text, length);
        v_.bytes_used += length;
        return true;
    }

    // Room for `length` more bytes: the buffer is used up to bytes_used and
    // grows by doubling, without a call a string.
    [[gnu::noinline]] bool grow_bytes(std::size_t length) {
        v_.bytes.resize(std::max(2 * v_.bytes.size(), v_.bytes_used + length + 64));
        return within_bound();
    }

    // The entry's fields are stored one by one where it goes: an entry
    // made on the stack first and copied as a whole made the processor wait
    // for the stores of its fields to reach the copy's load.
    bool add(std::uint32_t kind, std::uint32_t size, std::uint64_t payload) {
        const std::size_t index = v_.values.size();
        const bool values_grow = index == v_.values.capacity();
        if (values_grow && index >= max_count)
            return refuse(json_error::too_large);
        entry& e = v_.values.emplace_back();
        e.kind = kind;
        e.size = size;
        e.payload = payload;
        if (values_grow && !within_bound())
            return false;
        if (top_is_object_) {
            const bool grows = s_.pending_members.size() == s_.pending_members.capacity();
            member_entry& m = s_.pending_members.emplace_back();
            m.key_size = key_size_;
            m.value = static_cast<std::uint32_t>(index);
            m.key_offset = key_offset_;
            return !grows || within_bound();
        }
        if (s_.open.empty())
            return true;
        const bool grows = s_.pending_elements.size() == s_.pending_elements.capacity();
        s_.pending_elements.push_back(static_cast<std::uint32_t>(index));
        return !grows || within_bound();
    }

    bool open(message::flag kind) {
        if (s_.open.size() >= max_json_depth)
            return refuse(json_error::too_deep);
        const std::size_t index = v_.values.size();
        if (!add(static_cast<std::uint32_t>(kind), 0, 0))
            return false;
        const bool is_object = kind == message::flag_object;
        const std::size_t first = is_object ? s_.pending_members.size() : s_.pending_elements.size();
        s_.open.push_back(static_cast<std::uint64_t>(first) << 32 | index | (is_object ? object_bit : 0));
        top_is_object_ = is_object;
        return true;
    }

    // An open container's entry on the stack: where its pending children
    // begin (high 32 bits), whether it is an object, and its value's index
    // (low 31 bits: there are fewer than max_count values).
    static constexpr std::uint64_t object_bit = std::uint64_t{1} << 31;
    static std::uint32_t index_of(std::uint64_t open) { return static_cast<std::uint32_t>(open & (object_bit - 1)); }

    compact_values& v_;
    compact_stacks& s_;
    const std::size_t max_bytes_;
    bool top_is_object_ = false;
    // The key read last, waiting for its value.
    std::uint32_t key_size_ = 0;
    std::uint64_t key_offset_ = 0;
    json_error error_ = json_error::none;
};

}  // namespace detail
}  // namespace kiv

#endif
