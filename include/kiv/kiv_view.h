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
// valid as long as the tree it reads lives unchanged. So a view cannot be
// made from a temporary pointer, whose tree would be freed at once: keep the
// pointer (`auto msg = kiv::parse_json(text).value;`) and view that.
//
// Threads: views are plain values; any number of threads may read through
// views into one tree at once, as long as nobody changes the tree.
#ifndef KIV_VIEW_H
#define KIV_VIEW_H

#include <cmath>
#include <cstddef>
#include <cstdint>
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
    constexpr string_ref() = default;
    constexpr string_ref(std::string_view text) : std::string_view(text) {}
    operator std::string() const { return std::string(data(), size()); }
};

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
    message_view(const message* node) : node_(node) {}
    message_view(const std::shared_ptr<message>& node) : node_(node.get()) {}
    // A temporary pointer frees its tree at the end of the statement and
    // would leave the view dangling: keep the pointer, view that.
    message_view(std::shared_ptr<message>&&) = delete;
    message_view(const std::shared_ptr<message>&&) = delete;

    // Whether the view refers to a node.
    bool exists() const { return node_ != nullptr; }
    explicit operator bool() const { return exists(); }
    // The node, or null when absent.
    const message* node() const { return node_; }
    // Whether the view refers to a node of that kind.
    bool is(message::flag kind) const { return node_ && node_->get_flag() == kind; }

    // Steps into an array element or an object member; absent when there is
    // none. Never inserts.
    message_view operator[](std::size_t index) const {
        if (!is(message::flag_array))
            return {};
        const auto& elements = node_->get_vector();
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
    // and view; nothing for anything else:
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
        return is(message::flag_bool) ? std::optional<bool>(node_->get_bool()) : std::nullopt;
    }
    std::optional<std::int64_t> as_int() const {
        return is(message::flag_int) ? std::optional<std::int64_t>(node_->get_int()) : std::nullopt;
    }
    std::optional<double> as_double() const {
        return is(message::flag_double) || is(message::flag_int) ? std::optional<double>(node_->get_double())
                                                                 : std::nullopt;
    }
    std::optional<std::string_view> as_string() const {
        return is(message::flag_string) ? std::optional<std::string_view>(node_->get_string()) : std::nullopt;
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
    const std::string& get_string() const;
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

    const message* node_ = nullptr;
};

struct message_view::member {
    std::string_view key;
    message_view value;
};

class message_view::element_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = message_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = message_view;

    element_iterator() = default;
    message_view operator*() const { return message_view(at_->get()); }
    element_iterator& operator++() {
        ++at_;
        return *this;
    }
    element_iterator operator++(int) {
        element_iterator before = *this;
        ++at_;
        return before;
    }
    friend bool operator==(element_iterator a, element_iterator b) { return a.at_ == b.at_; }
    friend bool operator!=(element_iterator a, element_iterator b) { return a.at_ != b.at_; }

private:
    friend class message_view;
    explicit element_iterator(const std::shared_ptr<message>* at) : at_(at) {}
    const std::shared_ptr<message>* at_ = nullptr;
};

class message_view::member_iterator {
    using map_iterator = std::map<std::string, std::shared_ptr<message>>::const_iterator;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = member;

    member_iterator() = default;
    member operator*() const { return member{at_->first, message_view(at_->second.get())}; }
    member_iterator& operator++() {
        ++at_;
        return *this;
    }
    member_iterator operator++(int) {
        member_iterator before = *this;
        ++at_;
        return before;
    }
    member_iterator& operator--() {
        --at_;
        return *this;
    }
    member_iterator operator--(int) {
        member_iterator before = *this;
        --at_;
        return before;
    }
    friend bool operator==(const member_iterator& a, const member_iterator& b) { return a.at_ == b.at_; }
    friend bool operator!=(const member_iterator& a, const member_iterator& b) { return a.at_ != b.at_; }

private:
    friend class message_view;
    explicit member_iterator(map_iterator at) : at_(at) {}
    map_iterator at_;
};

class message_view::member_range {
public:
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
    return element_iterator(is(message::flag_array) ? node_->get_vector().data() : nullptr);
}

inline message_view::element_iterator message_view::end() const {
    if (!is(message::flag_array))
        return element_iterator(nullptr);
    const auto& elements = node_->get_vector();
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

// A node by its address, or the node a view refers to, as text for people
// (kiv_print.h tells the form); null and an absent view print as <none>:
// `std::cout << args[1]`.
KIV_API std::string to_string(const message* msg);
template <typename View, if_view<View> = 0>
std::string to_string(const View& msg) {
    return to_string(msg.node());
}
template <typename View, if_view<View> = 0>
std::ostream& operator<<(std::ostream& out, const View& msg) {
    return out << to_string(msg.node());
}

}  // namespace kiv

#endif
