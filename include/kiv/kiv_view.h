// Reading a message tree that came from a peer, without checking each step.
//
// A message_view refers to one node of a tree, or one value of a compact
// document (kiv_document.h), which it reads with the same answers, or to
// nothing: a missing
// member, an index out of range, an empty pointer in the tree, or a step into
// a node of the wrong kind all give an absent view. An absent view answers
// every question neutrally (false, 0, empty) and every further step gives an
// absent view again, so a whole path can be read at once and checked at the
// end:
//
//     kiv::message_view args(p.get_message());
//     if (args[0] == "chat" && args[1]["n"] == 5)
//         use(args[1].value("nick", std::string("anonymous")));
//     for (auto element : args[1]["tags"])              // an array's elements
//         use(element.get("untagged"));
//     for (auto [key, member] : args[1].members())      // an object's members
//         std::cout << key << '=' << member << '\n';    // (kiv_print.h)
//
// To read a whole message into a struct at once, see kiv_convert.h.
//
// A view never inserts, never copies a string or a binary (it hands out
// references and string views into the tree) and never owns anything: it is
// valid as long as the tree (or document) it reads lives unchanged. So a view cannot be
// made from a temporary pointer, whose tree would be freed at once: keep the
// pointer (`auto msg = kiv::parse_json(text).value;`) and view that.
//
// In a build with KIV_CHECKED_VIEWS defined (it is wherever
// _GLIBCXX_ASSERTIONS is), a view of a compact document records which text
// the document held when it was made, and every read through it checks that
// the document still holds that text, aborting with a message when it was
// read into again: a view kept past its packet's callback, which would
// otherwise read whatever packet came next. Other builds record and check
// nothing. A view is the same either way, so code built with and without the
// check links together; views made by code built without it go unchecked,
// so the check is whole when kiv is built with it too.
//
// Threads: views are plain values; any number of threads may read through
// views into one tree or document at once, as long as nobody changes it
// (a compact packet's document is not read into again while the packet,
// or a copy of it, lives).
#ifndef KIV_VIEW_H
#define KIV_VIEW_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"

#if defined(_GLIBCXX_ASSERTIONS) && !defined(KIV_CHECKED_VIEWS)
#define KIV_CHECKED_VIEWS 1
#endif

namespace kiv {

namespace view_detail {

template <typename T>
constexpr bool is_character =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
// The C++ integers a message integer may be read as; 'a' is not one.
template <typename T>
constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_character<T>;
template <typename T>
constexpr bool is_text_pointer = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// Whether the integer `i` is within the range of T.
template <typename T>
constexpr bool fits(std::int64_t i) {
    if constexpr (std::is_signed_v<T>)
        return i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
    else
        return i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max();
}

}  // namespace view_detail

// A string read from a tree, or the default given for it: a string_view of
// the bytes that also converts to an owning std::string, so that both
// `std::string_view name = v.value("name", "x")` and
// `std::string name = v.value("name", "x")` work.
class string_ref : public std::string_view {
public:
    // The empty string, or `text`; converts to an owning copy.
    constexpr string_ref() = default;
    constexpr string_ref(std::string_view text) : std::string_view(text) {}
    operator std::string() const { return std::string(data(), size()); }
};

// A view of one node of a tree, or of nothing: an absent view (see above).
class KIV_API message_view {
    // The C++ values a view compares with.
    template <typename T>
    static constexpr bool is_comparable = std::is_same_v<T, bool> || view_detail::is_integer<T> ||
                                          std::is_floating_point_v<T> || std::is_same_v<T, std::string> ||
                                          std::is_same_v<T, std::string_view> || std::is_same_v<T, string_ref> ||
                                          std::is_same_v<T, std::nullptr_t> || view_detail::is_text_pointer<T> ||
                                          (std::is_array_v<T> &&
                                           std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

public:
    // An absent view.
    message_view() = default;
    // A view of `node`; absent when it is null. Implicit, so that a node or
    // a packet's message can be passed where a view is asked for.
    message_view(const message* node) : at_(node) {}
    message_view(const std::shared_ptr<message>& node) : at_(node.get()) {}
    // A view of value `index` of a compact document's values; absent when
    // that value is an empty pointer or the index is out of range.
    message_view(const compact_values& values, std::size_t index) {
        if (index < values.values.size() && values.values[index].kind != compact_values::absent_kind) {
            at_ = &values;
#ifdef KIV_CHECKED_VIEWS
            slot_ = document_bit | std::uint64_t{values.generation & generation_mask} << 32 | index;
#else
            slot_ = document_bit | index;
#endif
        }
    }
    message_view(compact_values&&, std::size_t) = delete;
    // A temporary pointer frees its tree at the end of the statement and
    // would leave the view dangling: keep the pointer, view that.
    message_view(std::shared_ptr<message>&&) = delete;
    message_view(const std::shared_ptr<message>&&) = delete;

    // Whether the view refers to a node or a document's value.
    bool exists() const { return at_ != nullptr; }
    explicit operator bool() const { return exists(); }
    // The tree node, or null when absent or a view of a compact document
    // (as_tree() below makes a tree of that).
    const message* node() const { return tree_node(); }
    // For a view of a compact document: its values and the value's index;
    // nullptr and 0 for anything else.
    const compact_values* document_values() const { return doc_values(); }
    std::size_t document_index() const { return doc_values() ? static_cast<std::uint32_t>(slot_) : 0; }
    // The kind of the node or value; empty when absent.
    std::optional<message::flag> kind() const {
        if (tree_node())
            return tree_node()->get_flag();
        if (doc_values())
            return static_cast<message::flag>(entry().kind);
        return std::nullopt;
    }
    // Whether the view refers to a node or value of that kind.
    bool is(message::flag kind) const {
        return tree_node() ? tree_node()->get_flag() == kind
                           : doc_values() && entry().kind == static_cast<std::uint32_t>(kind);
    }

    // Steps into an array element or an object member; absent when there is
    // none. Never inserts.
    message_view operator[](std::size_t index) const {
        if (!is(message::flag_array))
            return {};
        if (doc_values())
            return index < entry().size ? message_view(*doc_values(), doc_values()->elements[entry().payload + index])
                                        : message_view();
        const auto& elements = tree_node()->get_vector();
        return index < elements.size() ? message_view(elements[index].get()) : message_view();
    }
    message_view operator[](std::string_view key) const;
    // Whether an object has a member `key` that holds a node.
    bool contains(std::string_view key) const { return (*this)[key].exists(); }
    // The number of elements or members; 0 for anything else.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // The elements of an array, in order, as views (an empty pointer gives
    // an absent view); nothing for anything else: `for (auto e : view)`.
    class element_iterator;
    element_iterator begin() const;
    element_iterator end() const;

    // The members of an object, in the map's (ascending key) order, as key
    // and view, whatever order a compact document keeps them in; nothing
    // for anything else:
    // `for (auto [key, member] : view.members())`.
    struct member;
    class member_iterator;
    class member_range;
    member_range members() const;

    // The node at an RFC 6901 JSON Pointer below this one: "" is this node,
    // "/a/0" the element 0 of member "a"; "~1" stands for "/" and "~0" for
    // "~" in a step. An array index is decimal without leading zeros. Absent
    // when the pointer is malformed or leads nowhere.
    message_view at_pointer(std::string_view pointer) const;

    // Typed reads: empty unless the node holds that kind. as_double() also
    // takes an integer (exact up to 2^53), since peers may write 5.0 as 5;
    // as_int() takes integers only, so a peer's 5.0 is not read as 5 or 0.
    std::optional<bool> as_bool() const {
        if (!is(message::flag_bool))
            return std::nullopt;
        return doc_values() ? entry().payload != 0 : tree_node()->get_bool();
    }
    std::optional<std::int64_t> as_int() const {
        if (!is(message::flag_int))
            return std::nullopt;
        return doc_values() ? static_cast<std::int64_t>(entry().payload) : tree_node()->get_int();
    }
    std::optional<double> as_double() const {
        if (is(message::flag_int))
            return static_cast<double>(*as_int());
        if (!is(message::flag_double))
            return std::nullopt;
        if (!doc_values())
            return tree_node()->get_double();
        double d;
        std::memcpy(&d, &entry().payload, sizeof d);
        return d;
    }
    std::optional<std::string_view> as_string() const {
        if (!is(message::flag_string))
            return std::nullopt;
        if (doc_values())
            return std::string_view(doc_values()->bytes.data() + entry().payload, entry().size);
        return std::string_view(tree_node()->get_string());
    }
    // The bytes of a binary that holds a buffer.
    std::optional<std::string_view> as_binary() const;

    // The node read as T, or nothing when it holds another kind or a value
    // outside T's range (no value is silently narrowed):
    // - bool: a boolean;
    // - any integer type but the characters: an integer within T's range
    //   (300 is no std::int8_t, -1 no unsigned);
    // - float, double, long double: an integer or a double; a finite double
    //   beyond a float's range is no float;
    // - std::string (a copy), std::string_view (into the tree): a string;
    // - std::shared_ptr<const std::string>: a binary's buffer, shared.
    template <typename T>
    std::optional<T> as() const;

    // The node read as the type of `fallback`, or `fallback` when as<T>()
    // gives nothing. A const char* or std::string_view fallback gives a
    // string_ref, which may be the fallback itself, so that must outlive it;
    // a null const char* reads as the empty string. A std::string fallback
    // gives an owning std::string.
    template <typename T>
    auto get(T fallback) const;

    // Neutral reads, as message's accessors: false, 0, 0.0, an empty
    // string, an empty pointer when the view is absent or of another kind.
    bool get_bool() const { return as_bool().value_or(false); }
    std::int64_t get_int() const { return as_int().value_or(0); }
    double get_double() const { return as_double().value_or(0.0); }
    std::string_view get_string() const { return as_string().value_or(std::string_view()); }
    const std::shared_ptr<const std::string>& get_binary() const;

    // The member `key` read as the type of `fallback`, as get() reads:
    // `value("n", std::size_t{0})`, `value("nick", std::string("anonymous"))`.
    template <typename T>
    auto value(std::string_view key, T fallback) const {
        return (*this)[key].get(std::move(fallback));
    }

    // A view equals a C++ value when as<T>() of it gives an equal value:
    // `args[0] == "chat"`, `args[1]["n"] == 5`. A view of a null equals
    // nullptr; a null const char* equals nothing.
    template <typename T, std::enable_if_t<is_comparable<T>, int> = 0>
    friend bool operator==(const message_view& view, const T& other) {
        return view.equals(other);
    }
    template <typename T, std::enable_if_t<is_comparable<T>, int> = 0>
    friend bool operator==(const T& other, const message_view& view) {
        return view.equals(other);
    }
    template <typename T, std::enable_if_t<is_comparable<T>, int> = 0>
    friend bool operator!=(const message_view& view, const T& other) {
        return !view.equals(other);
    }
    template <typename T, std::enable_if_t<is_comparable<T>, int> = 0>
    friend bool operator!=(const T& other, const message_view& view) {
        return !view.equals(other);
    }

private:
    template <typename T>
    bool equals(const T& other) const;

    const compact_values::entry& entry() const {
#ifdef KIV_CHECKED_VIEWS
        const auto generation = static_cast<std::uint32_t>(slot_ >> 32 & generation_mask);
        if (generation != 0 && generation != (doc_values()->generation & generation_mask))
            stale();
#endif
        return doc_values()->values[static_cast<std::uint32_t>(slot_)];
    }
#ifdef KIV_CHECKED_VIEWS
    [[noreturn]] static void stale() {
        std::fputs(
            "kiv: a message_view read a compact document that was read into again since the view was made "
            "(a view kept past its packet's callback)\n",
            stderr);
        std::abort();
    }
#endif

    // For a compact document's object of `count` members from `first`: the
    // member after `at` in key order (the end after the last), or before it
    // (the last before the end).
    static const compact_values::member_entry* next_member(const compact_values& values,
                                                           const compact_values::member_entry* first, std::size_t count,
                                                           const compact_values::member_entry* at);
    static const compact_values::member_entry* previous_member(const compact_values& values,
                                                               const compact_values::member_entry* first,
                                                               std::size_t count,
                                                               const compact_values::member_entry* at);

    static constexpr std::uint64_t document_bit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t generation_mask = (std::uint64_t{1} << 31) - 1;
    const message* tree_node() const { return slot_ & document_bit ? nullptr : static_cast<const message*>(at_); }
    const compact_values* doc_values() const {
        return slot_ & document_bit ? static_cast<const compact_values*>(at_) : nullptr;
    }

    // The tree node or the document's values, null when absent: two words
    // in all, so that a view is handed back in registers.
    const void* at_ = nullptr;
    // 0 for a view of a tree; for a view of a document, document_bit, the
    // value's index (low 32 bits) and the low 31 bits of the document's
    // generation when the view was made (0 when made by code built without
    // the check, which records nothing).
    std::uint64_t slot_ = 0;
};

// One member of an object.
struct message_view::member {
    std::string_view key;  // the key, pointing into the tree
    message_view value;    // the member's node
};

// Walks an array's elements as views.
class message_view::element_iterator {
public:
    // The standard iterator types.
    using iterator_category = std::forward_iterator_tag;
    using value_type = message_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = message_view;

    // The operations of a forward iterator.
    element_iterator() = default;
    message_view operator*() const { return values_ ? message_view(*values_, *index_at_) : message_view(at_->get()); }
    element_iterator& operator++() {
        if (values_)
            ++index_at_;
        else
            ++at_;
        return *this;
    }
    element_iterator operator++(int) {
        element_iterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(element_iterator a, element_iterator b) {
        return a.at_ == b.at_ && a.index_at_ == b.index_at_;
    }
    friend bool operator!=(element_iterator a, element_iterator b) { return !(a == b); }

private:
    friend class message_view;
    explicit element_iterator(const std::shared_ptr<message>* at) : at_(at) {}
    element_iterator(const compact_values& values, const std::uint32_t* index_at)
        : values_(&values), index_at_(index_at) {}
    const std::shared_ptr<message>* at_ = nullptr;
    const compact_values* values_ = nullptr;
    const std::uint32_t* index_at_ = nullptr;
};

// Walks an object's members in ascending key order.
class message_view::member_iterator {
    using map_iterator = std::map<std::string, std::shared_ptr<message>>::const_iterator;

public:
    // The standard iterator types.
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = member;

    // The operations of a bidirectional iterator.
    member_iterator() = default;
    member operator*() const {
        if (values_)
            return member{std::string_view(values_->bytes.data() + member_at_->key_offset, member_at_->key_size),
                          message_view(*values_, member_at_->value)};
        return member{at_->first, message_view(at_->second.get())};
    }
    member_iterator& operator++() {
        if (values_)
            member_at_ = count_ > compact_values::unsorted_members ? member_at_ + 1
                                                                   : next_member(*values_, first_, count_, member_at_);
        else
            ++at_;
        return *this;
    }
    member_iterator operator++(int) {
        member_iterator before = *this;
        ++*this;
        return before;
    }
    member_iterator& operator--() {
        if (values_)
            member_at_ = count_ > compact_values::unsorted_members
                             ? member_at_ - 1
                             : previous_member(*values_, first_, count_, member_at_);
        else
            --at_;
        return *this;
    }
    member_iterator operator--(int) {
        member_iterator before = *this;
        --*this;
        return before;
    }
    friend bool operator==(const member_iterator& a, const member_iterator& b) {
        return a.values_ ? a.member_at_ == b.member_at_ : a.at_ == b.at_;
    }
    friend bool operator!=(const member_iterator& a, const member_iterator& b) { return !(a == b); }

private:
    friend class message_view;
    explicit member_iterator(map_iterator at) : at_(at) {}
    // At `at` among the `count` members of an object that start at `first`.
    member_iterator(const compact_values& values, const compact_values::member_entry* first, std::size_t count,
                    const compact_values::member_entry* at)
        : values_(&values), first_(first), count_(count), member_at_(at) {}
    map_iterator at_;
    const compact_values* values_ = nullptr;
    const compact_values::member_entry* first_ = nullptr;
    std::size_t count_ = 0;
    const compact_values::member_entry* member_at_ = nullptr;
};

// The members of an object, as members() gives them.
class message_view::member_range {
public:
    // The members, and how many there are.
    member_iterator begin() const { return begin_; }
    member_iterator end() const { return end_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    friend class message_view;
    member_range(member_iterator first, member_iterator last, std::size_t size)
        : begin_(first), end_(last), size_(size) {}
    member_iterator begin_;
    member_iterator end_;
    std::size_t size_;
};

inline message_view::element_iterator message_view::begin() const {
    if (!is(message::flag_array))
        return element_iterator(nullptr);
    if (const compact_values* values = doc_values())
        return element_iterator(*values, values->elements.data() + entry().payload);
    return element_iterator(tree_node()->get_vector().data());
}

inline message_view::element_iterator message_view::end() const {
    if (!is(message::flag_array))
        return element_iterator(nullptr);
    if (const compact_values* values = doc_values())
        return element_iterator(*values, values->elements.data() + entry().payload + entry().size);
    const auto& elements = tree_node()->get_vector();
    return element_iterator(elements.data() + elements.size());
}

template <typename T>
std::optional<T> message_view::as() const {
    if constexpr (std::is_same_v<T, bool>) {
        return as_bool();
    } else if constexpr (view_detail::is_integer<T>) {
        const std::optional<std::int64_t> i = as_int();
        if (!i || !view_detail::fits<T>(*i))
            return std::nullopt;
        return static_cast<T>(*i);
    } else if constexpr (std::is_floating_point_v<T>) {
        const std::optional<double> d = as_double();
        if (!d)
            return std::nullopt;
        // A finite double beyond T would become an infinity.
        if constexpr (sizeof(T) < sizeof(double)) {
            if (std::isfinite(*d) && std::fabs(*d) > static_cast<double>(std::numeric_limits<T>::max()))
                return std::nullopt;
        }
        return static_cast<T>(*d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const std::optional<std::string_view> text = as_string();
        return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        return as_string();
    } else if constexpr (std::is_same_v<T, std::shared_ptr<const std::string>>) {
        const auto& buffer = get_binary();
        return buffer ? std::optional<T>(buffer) : std::nullopt;
    } else {
        static_assert(sizeof(T) == 0,
                      "as<T>() reads bool, integers (not characters), floating-point types, std::string, "
                      "std::string_view and std::shared_ptr<const std::string>; see kiv_convert.h for others");
    }
}

template <typename T>
auto message_view::get(T fallback) const {
    if constexpr (view_detail::is_text_pointer<T>) {
        if (const auto text = as_string())
            return string_ref(*text);
        return fallback ? string_ref(fallback) : string_ref();
    } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, string_ref>) {
        return string_ref(as_string().value_or(fallback));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (const auto text = as_string())
            return std::string(*text);
        return fallback;
    } else {
        std::optional<T> read = as<T>();
        return read ? *std::move(read) : std::move(fallback);
    }
}

template <typename T>
bool message_view::equals(const T& other) const {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return is(message::flag_null);
    } else if constexpr (view_detail::is_text_pointer<T>) {
        return other && as_string() == std::string_view(other);
    } else if constexpr (std::is_array_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, string_ref>) {
        return as_string() == std::string_view(other);
    } else if constexpr (view_detail::is_integer<T>) {
        const std::optional<std::int64_t> i = as_int();
        return i && view_detail::fits<T>(*i) && static_cast<T>(*i) == other;
    } else {
        const std::optional<T> read = as<T>();
        return read && *read == other;
    }
}

// Enables the overloads of the tree functions (printing, comparing, copying,
// JSON text) that take a view: only for a view itself, so that a null or a
// shared pointer still finds the overload it always found.
template <typename T>
using if_view = std::enable_if_t<std::is_same_v<T, message_view>, int>;

// The tree a view refers to, for the functions that take trees: for a view
// of a tree its node, not owned; for a view of a compact document a tree
// built anew from its value, as the tree path would have built it; an empty
// pointer when absent.
KIV_API std::shared_ptr<const message> as_tree(message_view view);

// A node by its address, or the node a view refers to, as text for people
// (kiv_print.h tells the form); null and an absent view print as <none>:
// `std::cout << args[1]`.
KIV_API std::string to_string(const message* msg);
template <typename View, if_view<View> = 0>
std::string to_string(const View& msg) {
    return to_string(as_tree(msg).get());
}
template <typename View, if_view<View> = 0>
std::ostream& operator<<(std::ostream& out, const View& msg) {
    return out << to_string(as_tree(msg).get());
}

}  // namespace kiv

#endif
