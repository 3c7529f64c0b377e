// The tree builder: JSON events (from the JSON reader, or a RapidJSON value
// through an adapter) to a message tree, with placeholders resolved and the
// depth bounded.
#ifndef KIV_DETAIL_TREE_BUILDER_H
#define KIV_DETAIL_TREE_BUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>
#include "detail/json_number.h"
#include "detail/json_text.h"
#include "detail/node_pool.h"

namespace kiv {
namespace detail {

// Tells, from the members of one object as they come, whether the object is
// a binary's placeholder and which attachment it names. As in the object's
// map, the last member of each of the two names counts: "_placeholder" must
// be true, and "num", when present, an integer in the signed 32-bit range
// (absent, it is 0). Other members make no difference.
class placeholder_match {
public:
    // The name of the member whose value comes next.
    void key(std::string_view name) {
        if (name == placeholder_key)
            next_ = member::flag;
        else if (name == num_key)
            next_ = member::num;
        else
            next_ = member::other;
    }

    // The value of that member.
    void value(const message* value) {
        if (next_ == member::flag) {
            const bool is_true = value && value->get_flag() == message::flag_bool && value->get_bool();
            flag_ = is_true ? seen::valid : seen::invalid;
        } else if (next_ == member::num) {
            const bool valid = value && value->get_flag() == message::flag_int &&
                               value->get_int() >= std::numeric_limits<std::int32_t>::min() &&
                               value->get_int() <= std::numeric_limits<std::int32_t>::max();
            num_ = valid ? seen::valid : seen::invalid;
            num_value_ = valid ? static_cast<std::int32_t>(value->get_int()) : 0;
        }
    }

    bool is_placeholder() const { return flag_ == seen::valid; }

    // Whether the member whose value comes next is one of the two names.
    bool names_placeholder_member() const { return next_ != member::other; }

    // The attachment a placeholder names; negative when none.
    std::int64_t attachment() const {
        if (num_ == seen::unseen)
            return 0;
        return num_ == seen::valid ? num_value_ : -1;
    }

private:
    enum class member : unsigned char { other, flag, num };
    enum class seen : unsigned char { unseen, valid, invalid };

    member next_ = member::other;
    seen flag_ = seen::unseen;
    seen num_ = seen::unseen;
    std::int32_t num_value_ = 0;
};

// Builds the tree as the events come, making its nodes in one pool, and
// resolves each placeholder to a binary sharing `buffers[num]` when its
// object closes; one that names no buffer becomes an empty pointer. An event
// returns false, which stops the source, when the nesting passes
// max_json_depth, a number is too big for a double, or the tree would hold
// more than `max_tree_bytes`; error() tells which.
//
// What the tree holds is counted as it grows, a close upper estimate of the
// memory that building it takes: the pool's chunks, the element storage of
// arrays, the element stack (which becomes a long array's own), map nodes
// with their keys (a member that waits for its object's end, its keys out of
// order, as the node it may become), the stack of waiting members, and the
// strings' heap blocks. A block is counted when it is made and stays counted
// when it is freed again (a placeholder's object, a member replaced by a
// later one of the same key), but for the old block of either stack once it
// has grown. The stack of open containers, which the depth limit bounds, is
// left out.
class tree_builder {
public:
    tree_builder(const buffer_list& buffers, std::size_t max_tree_bytes)
        : buffers_(buffers), budget_(max_tree_bytes), pool_(budget_) {
        // Most messages nest no deeper (an event's array, its data and one
        // object in that) and hold no longer arrays; a little room, since it
        // adds to what decoding a short message takes, as the stack of
        // waiting members does once an object's keys come out of order.
        open_.reserve(3);
        elements_.reserve(4);
        budget_.spend(heap_block(elements_.capacity() * sizeof(element)));
    }

    std::shared_ptr<message> take_root() { return std::move(root_); }

    // Why the last event returned false.
    json_error error() const { return error_; }

    bool null() { return add(pool_.null_node()); }
    bool boolean(bool b) { return add(pool_.bool_node(b)); }
    bool int64(std::int64_t i) { return add(pool_.int_node(i)); }
    // Above the signed range, the nearest double, as for any larger integer.
    bool uint64(std::uint64_t u) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(pool_.double_node(static_cast<double>(u)));
        return add(pool_.int_node(static_cast<std::int64_t>(u)));
    }
    bool real(double d) { return add(pool_.double_node(d)); }
    // A number with a fraction or an exponent, or an integer beyond the
    // 64-bit range, read correctly rounded from its text.
    bool real_text(const char* first, const char* last) {
        double d;
        if (!read_double(first, last, d))
            return refuse(json_error::number_too_big);
        return add(pool_.double_node(d));
    }
    bool string(std::string&& text) {
        budget_.spend(string_block(text.capacity()));
        return add(pool_.string_node(std::move(text)));
    }
    bool string(const char* text, std::size_t length) { return string(std::string(text, length)); }
    // Where the reader decodes a string with escapes: moved into its node.
    std::string& scratch() { return scratch_; }

    bool start_object() { return open(pool_.object_node()); }
    bool start_array() { return open(pool_.array_node()); }

    // `copy` tells that the text lasts only for the call; otherwise it
    // lasts until the tree is built.
    bool key(const char* text, std::size_t length, bool copy) {
        container& top = open_.back();
        top.key_is_stored = copy;
        if (copy)
            top.key_storage.assign(text, length);
        else
            top.key_text = std::string_view(text, length);
        top.placeholder.key(top.key());
        return true;
    }

    bool end_object() {
        container& top = open_.back();
        std::shared_ptr<message> value;
        if (!top.placeholder.is_placeholder()) {
            if (top.members_wait)
                insert_waiting(top);
            value = std::move(top.node);
        } else {
            const std::int64_t n = top.placeholder.attachment();
            if (n >= 0 && static_cast<std::uint64_t>(n) < buffers_.size())
                value = pool_.binary_node(buffers_[static_cast<std::size_t>(n)]);
        }
        if (top.members_wait)
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(top.first), waiting_.end());
        open_.pop_back();
        return add(std::move(value));
    }

    // The elements wait on one stack shared by all open arrays, and move
    // into their array at its end, in one allocation of the right size. An
    // array that holds most of the stack takes the stack's own storage
    // instead, so that a long array is never held twice.
    bool end_array() {
        container& top = open_.back();
        const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(top.first);
        if (elements_.end() - first >= stack_handover_size && top.first <= elements_.size() / 2) {
            if (!count(heap_block(top.first * sizeof(element))))
                return false;
            std::vector<element> outer(std::make_move_iterator(elements_.begin()), std::make_move_iterator(first));
            elements_.erase(elements_.begin(), first);
            top.elements->swap(elements_);  // counted as the stack's
            elements_ = std::move(outer);
        } else {
            if (!count(heap_block(static_cast<std::size_t>(elements_.end() - first) * sizeof(element))))
                return false;
            top.elements->assign(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
            elements_.erase(first, elements_.end());
        }
        std::shared_ptr<message> node = std::move(top.node);
        open_.pop_back();
        return add(std::move(node));
    }

private:
    struct container {
        std::shared_ptr<message> node;
        // Only one of these is set, by the node's kind.
        std::vector<std::shared_ptr<message>>* elements = nullptr;
        std::map<std::string, std::shared_ptr<message>>* members = nullptr;
        // Where its own entries start: an array's on the element stack, the
        // members of an object whose members wait on theirs.
        std::size_t first = 0;
        // The key of the member being read.
        std::string_view key_text;
        std::string key_storage;
        bool key_is_stored = false;
        bool members_wait = false;      // an object's, on their stack
        placeholder_match placeholder;  // of an object

        // Containers move while deeper ones open, so a stored key is looked
        // up afresh each time.
        std::string_view key() const { return key_is_stored ? std::string_view(key_storage) : key_text; }
    };

    using element = std::shared_ptr<message>;
    using member_map = std::map<std::string, element>;

    // A member of an object whose keys came out of order, waiting for the
    // object's end; `order` tells a repeated key's later member. The key is
    // the text's own or one of stored_keys_.
    struct waiting_member {
        std::string_view key;
        element value;
        std::size_t order;
    };

    // What the heap takes for a block of n bytes, about: a header word, and
    // a multiple of 16; nothing for none.
    static constexpr std::size_t heap_block(std::size_t n) { return n == 0 ? 0 : (n + sizeof(void*) + 15) / 16 * 16; }
    // The heap block of a string of that capacity: none while it fits the
    // string itself, as 15 bytes do in libstdc++ (22 in libc++, where this
    // counts a block too many, an upper estimate still).
    static constexpr std::size_t string_block(std::size_t capacity) {
        return capacity > 15 ? heap_block(capacity + 1) : 0;
    }
    // A map node holds its entry and three links and a colour, about.
    static constexpr std::size_t member_bytes(std::size_t key_length) {
        return heap_block(sizeof(member_map::value_type) + 4 * sizeof(void*)) + string_block(key_length);
    }

    bool within_bound() { return !budget_.over() || refuse(json_error::too_large); }

    // Counts a block about to be made; false, refusing, when it would pass
    // the bound.
    bool count(std::size_t bytes) { return budget_.spend(bytes) || refuse(json_error::too_large); }

    // Room for one more element on the stack: it doubles, counted first.
    // (The test reads as the one push_back makes, which it then reuses.)
    bool room_for_one() {
        return elements_.data() + elements_.size() != elements_.data() + elements_.capacity() ||
               grow_counted(elements_);
    }
    // Doubles a stack's block, counted first: while its contents move, the
    // old block and the new one are both held. Out of line, which keeps the
    // callers small.
    template <class T>
    [[gnu::noinline]] bool grow_counted(std::vector<T>& stack) {
        const std::size_t old_block = heap_block(stack.capacity() * sizeof(T));
        const std::size_t capacity = std::max<std::size_t>(2 * stack.capacity(), 4);
        if (!count(heap_block(capacity * sizeof(T))))
            return false;
        stack.reserve(capacity);
        budget_.refund(old_block);
        return true;
    }

    bool refuse(json_error why) {
        error_ = why;
        return false;
    }

    bool open(std::shared_ptr<message> node) {
        if (open_.size() >= max_json_depth)
            return refuse(json_error::too_deep);
        // Grown as a vector grows, but never past the depth limit.
        if (open_.size() == open_.capacity())
            open_.reserve(std::min(2 * open_.capacity(), max_json_depth));
        container c;
        if (node->get_flag() == message::flag_array) {
            c.elements = &node->get_vector();
            c.first = elements_.size();
        } else {
            c.members = &node->get_map();
        }
        c.node = std::move(node);
        open_.push_back(std::move(c));
        return true;
    }

    bool add(std::shared_ptr<message> value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return within_bound();
        }
        container& top = open_.back();
        if (top.elements) {
            if (!room_for_one())
                return false;
            elements_.push_back(std::move(value));
            return within_bound();
        }
        top.placeholder.value(value.get());
        // Members usually come in ascending key order (kiv writes them so):
        // then each goes at the end without a search. From the first that
        // does not, they wait and go in sorted at the object's end, so that
        // the map's nodes are made in key order, as walking it reads them.
        // The members of an object that starts as a placeholder does wait
        // from the first: a placeholder's members are dropped at its end,
        // and so never make a map node.
        auto& members = *top.members;
        const std::string_view key = top.key();
        if (!top.members_wait) {
            if (members.empty() ? !top.placeholder.names_placeholder_member()
                                : std::string_view(members.rbegin()->first) < key) {
                members.emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                     std::forward_as_tuple(std::move(value)));
                return count(member_bytes(key.size()));
            }
            top.members_wait = true;
            top.first = waiting_.size();
        }
        if (!room_for_one_waiting())
            return false;
        std::string_view kept_key = key;
        if (top.key_is_stored) {
            if (!count(heap_block(sizeof(std::string) + sizeof(void*)) + string_block(key.size())))
                return false;
            stored_keys_.emplace_front(key);
            kept_key = stored_keys_.front();
        }
        waiting_.push_back({kept_key, std::move(value), waiting_.size()});
        // Counted as the map node it may become, with its key's block.
        return count(member_bytes(key.size()));
    }

    // The waiting members of the object, sorted, each key's last one into
    // the map.
    void insert_waiting(const container& top) {
        auto& members = *top.members;
        const auto first = waiting_.begin() + static_cast<std::ptrdiff_t>(top.first);
        // Sorted without a buffer (a stable sort would allocate one).
        std::sort(first, waiting_.end(), [](const waiting_member& a, const waiting_member& b) {
            return key_less(a.key, b.key) || (!key_less(b.key, a.key) && a.order < b.order);
        });
        // Merged with the members that came in order before them: each
        // goes in right before the first larger key, without a search.
        auto next = members.begin();
        for (auto it = first; it != waiting_.end(); ++it) {
            if (it + 1 != waiting_.end() && it[1].key == it->key)
                continue;  // a later member of the same key wins
            while (next != members.end() && key_less(next->first, it->key))
                ++next;
            if (next != members.end() && next->first == it->key)
                next->second = std::move(it->value);
            else
                members.emplace_hint(next, std::piecewise_construct, std::forward_as_tuple(it->key),
                                     std::forward_as_tuple(std::move(it->value)));
        }
    }

    // Room for one more waiting member, counted as the element stack's is.
    bool room_for_one_waiting() { return waiting_.size() != waiting_.capacity() || grow_counted(waiting_); }

    // Below this, copying the elements costs less than regrowing the stack.
    static constexpr std::ptrdiff_t stack_handover_size = 4096;

    const buffer_list& buffers_;
    byte_budget budget_;  // before the pool, which counts its chunks against it
    node_pool pool_;
    std::vector<container> open_;
    std::vector<element> elements_;
    std::vector<waiting_member> waiting_;         // shared by the open objects, as the elements are
    std::forward_list<std::string> stored_keys_;  // the waiting members' keys that the text lacks
    std::shared_ptr<message> root_;
    std::string scratch_;
    json_error error_ = json_error::none;
};

}  // namespace detail
}  // namespace kiv

#endif
