// The templates behind kiv_convert.h: one specialisation of
// convert_detail::convert for each kind of C++ type, the field lists of
// KIV_FIELDS, and the definitions of the conversion functions. Not an API
// of its own: include kiv_convert.h, which includes this at its end.
#ifndef KIV_CONVERT_IMPL_H
#define KIV_CONVERT_IMPL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kiv_convert.h"
#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"
#include "kiv_view.h"

namespace kiv {

namespace convert_detail {

// A mismatch, its pointer built from the inside out as the walk returns.
struct failure {
    // Empty while the failing node itself is reported; each level on the way out puts its own step
    // in front. Reading {"a":[1,"x"]} into a map of vectors of int fails at "x" with "", becomes
    // "/1" in the vector and "/a/1" in the map.
    std::string pointer;
    std::string expected;
    std::string found;
};

// Called by the level that holds the failed element, after the element's own converter has filled
// the failure; calling it before would put the steps in the wrong order.
KIV_API void prepend_index(failure& f, std::size_t index);
KIV_API void prepend_key(failure& f, std::string_view key);
// What a mismatch found: "nothing", "null", "the integer 300", "a string".
KIV_API std::string describe(message_view found);
// Converters return its result as their own, so it has to be false whatever it is given.
KIV_API bool mismatch(failure& f, message_view found, std::string expected);
// The two bounds differ in type so that one signature covers both ends: a std::int64_t needs a
// negative low, a std::uint64_t a high of 18446744073709551615.
KIV_API std::string integer_range(std::int64_t low, std::uint64_t high);
// An integer from `low` to `high` expected, and `found` not one; a double
// says that it is one, whatever its value, since doubles never convert to
// integers (a number beyond int64 arrives as a double).
KIV_API bool integer_mismatch(failure& f, message_view found, std::int64_t low, std::uint64_t high);
// Takes the failure's strings over, so the callers use it as the last thing they do with f.
KIV_API conversion_error error_of(failure&& f);
// Turns an error thrown by a type's own function back into a failure, so that the levels around it
// can go on prepending their steps.
KIV_API void fail_from(failure& f, const conversion_error& e);

// The nodes a conversion makes, from the same pooled chunks that decoded
// trees take theirs from.
KIV_API std::shared_ptr<message> make_null();
KIV_API std::shared_ptr<message> make_bool(bool value);
KIV_API std::shared_ptr<message> make_int(std::int64_t value);
KIV_API std::shared_ptr<message> make_double(double value);
KIV_API std::shared_ptr<message> make_string(std::string_view value);
// The callers here pass a buffer they have already checked not to be empty.
KIV_API std::shared_ptr<message> make_binary(const std::shared_ptr<const std::string>& value);
// Starts out for the caller to fill through get_vector(); the writers hand the node out only once
// it is complete.
KIV_API std::shared_ptr<message> make_array();
KIV_API std::shared_ptr<message> make_object();
// A copy of `tree` in `out`; false, and the failure filled, for a tree
// that holds itself.
KIV_API bool copy_tree(message_view tree, std::shared_ptr<message>& out, failure& f);

// How deep the user types being converted on this thread nest.
class user_type_level {
public:
    // The count goes up before too_deep() is asked, so the level being entered is included in the
    // answer.
    user_type_level() { ++depth(); }
    // Runs on every way out of a conversion, also when a type's own function throws, so a failed
    // conversion does not leave the thread's count raised.
    ~user_type_level() { --depth(); }
    user_type_level(const user_type_level&) = delete;
    user_type_level& operator=(const user_type_level&) = delete;
    // With the level already counted, exactly max_json_depth nested levels pass and the next one
    // is refused.
    bool too_deep() const { return depth() > max_json_depth; }

private:
    // One counter for each thread, shared by reading and writing and by all user types. A type's
    // own function that calls kiv::from_message or kiv::to_message starts a new conversion but
    // keeps counting from here, so recursion through such functions is bounded too.
    static std::size_t& depth() {
        thread_local std::size_t levels = 0;
        return levels;
    }
};
// Fills the failure for a level past the limit; like mismatch, its result is returned as the
// converter's own and has to be false.
KIV_API bool too_deep(failure& f);

// Gives each kind a bit of its own, so that a set of kinds fits an unsigned: a flag of value 3
// becomes 8.
constexpr unsigned kind_bit(message::flag f) { return 1u << static_cast<unsigned>(f); }
// Each step clears the lowest set bit: binary 1010 becomes 1000, then 0, which counts 2.
constexpr int bit_count(unsigned bits) { return bits ? 1 + bit_count(bits & (bits - 1)) : 0; }
KIV_API std::string kinds_expected(unsigned kinds);

// Only argument-dependent lookup finds a type's own functions: these hide
// kiv's own from ordinary lookup.
void to_message() = delete;
// Taking no parameters, these can never match the calls below. They only stop ordinary lookup in
// this namespace, and being functions they still let argument-dependent lookup add its candidates.
void from_message() = delete;
void kiv_fields() = delete;

template <typename T, typename = void>
struct has_own_to : std::false_type {};
// Needs a result that converts to a node pointer; a to_message that returns something else does
// not count as the type's own.
template <typename T>
struct has_own_to<T, std::void_t<decltype(to_message(std::declval<const T&>()))>>
    : std::is_convertible<decltype(to_message(std::declval<const T&>())), std::shared_ptr<message>> {};

template <typename T, typename = void>
struct has_own_from : std::false_type {};
// Asks with an lvalue T, since the function fills an object that the caller made. What it returns
// is ignored.
template <typename T>
struct has_own_from<T, std::void_t<decltype(from_message(std::declval<message_view>(), std::declval<T&>()))>>
    : std::true_type {};

template <typename T, typename = void>
struct has_fields : std::false_type {};
// The null pointer only carries the type and is not dereferenced. As a pointer to a derived class
// converts to one to its base, a class derived publicly from a type with KIV_FIELDS and without a
// list of its own is found too, with the base's fields.
template <typename T>
struct has_fields<T, std::void_t<decltype(kiv_fields(static_cast<const T*>(nullptr)))>> : std::true_type {};

// The standard templates converted here, whose own namespaces (std, and
// kiv for their elements) are not asked for functions.
template <typename T>
struct is_standard : std::false_type {};
template <typename T, typename A>
struct is_standard<std::vector<T, A>> : std::true_type {};
template <typename T, typename A>
struct is_standard<std::deque<T, A>> : std::true_type {};
template <typename T, std::size_t N>
struct is_standard<std::array<T, N>> : std::true_type {};
// Matches any key type, while a converter exists only for std::string keys: a std::map<int, T> is
// standard but neither readable nor writable.
template <typename K, typename T, typename C, typename A>
struct is_standard<std::map<K, T, C, A>> : std::true_type {};
template <typename K, typename T, typename H, typename E, typename A>
struct is_standard<std::unordered_map<K, T, H, E, A>> : std::true_type {};
template <typename T>
struct is_standard<std::optional<T>> : std::true_type {};
template <typename A, typename B>
struct is_standard<std::pair<A, B>> : std::true_type {};
template <typename... Ts>
struct is_standard<std::tuple<Ts...>> : std::true_type {};
template <typename... Ts>
struct is_standard<std::variant<Ts...>> : std::true_type {};
// Matches a pointer to anything, though only those to message and to const std::string have a
// converter; other shared pointers do not convert, even if functions for them could be found.
template <typename T>
struct is_standard<std::shared_ptr<T>> : std::true_type {};
// The view lives in kiv, where argument-dependent lookup meets kiv's own to_message template,
// which takes any type; has_own_to alone would therefore take it for a type with its own function.
template <>
struct is_standard<message_view> : std::true_type {};

// Lets the writer of KIV_FIELDS types tell an optional field, left out when empty, from other
// fields.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// One specialisation a kind of C++ type: read() and write() return false
// and fill the failure on a mismatch; `kinds` is the node kind a value is
// written as, 0 when it is not one kind, for telling variants apart.
template <typename T, typename = void>
struct convert {
    // The fallback for a type that nothing below matches. It has no read() or write(), so the
    // public functions check these constants first and fail with a readable message.
    static constexpr bool readable = false;
    static constexpr bool writable = false;
};

template <typename T>
constexpr bool readable = convert<T>::readable;
// Also asked by kiv::value, whose converting constructor takes just the types for which this
// holds.
template <typename T>
constexpr bool writable = convert<T>::writable;

template <>
struct convert<bool> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_bool);
    static bool read(message_view v, bool& out, failure& f) {
        const std::optional<bool> b = v.as_bool();
        // No boolean in the view leaves out untouched and reports what stood there.
        if (!b)
            return mismatch(f, v, "a boolean");
        out = *b;
        return true;
    }
    static bool write(bool b, std::shared_ptr<message>& out, failure&) {
        out = make_bool(b);
        return true;
    }
};

template <typename T>
struct convert<T, std::enable_if_t<view_detail::is_integer<T>>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_int);
    static bool read(message_view v, T& out, failure& f) {
        const std::optional<std::int64_t> i = v.as_int();
        // Two different failures meet here: no integer at all, and an integer the type cannot
        // hold, such as 300 for a std::int8_t. Both report the type's range.
        if (!i || !view_detail::fits<T>(*i)) {
            // The range for the error text: -128 to 127 for a std::int8_t, 0 to 255 for a
            // std::uint8_t.
            const std::int64_t low = std::is_signed_v<T> ? static_cast<std::int64_t>(std::numeric_limits<T>::min()) : 0;
            return integer_mismatch(f, v, low, static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
        }
        out = static_cast<T>(*i);
        return true;
    }
    static bool write(T i, std::shared_ptr<message>& out, failure& f) {
        // Only an unsigned type of at least 64 bits can exceed what a node holds; for the others
        // the comparison is left out at compile time.
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // 9223372036854775807 still passes, 9223372036854775808 is refused; the cast below
            // would otherwise turn it into a negative number.
            if (i > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                f.expected = integer_range(std::numeric_limits<std::int64_t>::min(),
                                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
                // The pointer stays empty, since the value itself is at fault; the containers
                // around it add their steps.
                f.found = std::to_string(i);
                return false;
            }
        }
        out = make_int(static_cast<std::int64_t>(i));
        return true;
    }
};

template <typename T>
struct convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_double);
    static bool read(message_view v, T& out, failure& f) {
        // The range matters for a float: 1e300 is a number, yet none that a float can hold, hence
        // the two wordings of the error.
        const std::optional<T> d = v.as<T>();
        if (!d)
            return mismatch(f, v, sizeof(T) < sizeof(double) ? "a number within a float's range" : "a number");
        out = *d;
        return true;
    }
    static bool write(T d, std::shared_ptr<message>& out, failure&) {
        // A node holds a double, so a long double loses its extra precision here.
        out = make_double(static_cast<double>(d));
        return true;
    }
};

template <typename T>
struct convert<T, std::enable_if_t<std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_string);
    static bool read(message_view v, T& out, failure& f) {
        const std::optional<std::string_view> text = v.as_string();
        if (!text)
            return mismatch(f, v, "a string");
        // A std::string gets its own copy, taken by length so that null bytes inside survive. A
        // std::string_view keeps pointing at the node's text and must not outlive it or a change
        // to it.
        if constexpr (std::is_same_v<T, std::string>)
            out.assign(text->data(), text->size());
        else
            out = *text;
        return true;
    }
    // Taking a view serves both types with one function, without a temporary string.
    static bool write(std::string_view text, std::shared_ptr<message>& out, failure&) {
        out = make_string(text);
        return true;
    }
};

template <typename T>
struct convert<
    T, std::enable_if_t<view_detail::is_text_pointer<T> ||
                        (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)>> {
    static constexpr bool readable = false;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_string);
    // An array arrives here as a pointer to its first character, so it must hold a terminating
    // null.
    static bool write(const char* text, std::shared_ptr<message>& out, failure& f) {
        // Only a real pointer can be null; an array never is.
        if (!text) {
            f.expected = "a string";
            f.found = "a null const char*";
            return false;
        }
        // The length is found by looking for the terminating null: "chat", an array of 5
        // characters, becomes a string of 4, and text after an embedded null is lost.
        out = make_string(text);
        return true;
    }
};

template <>
struct convert<std::shared_ptr<const std::string>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_binary);
    static bool read(message_view v, std::shared_ptr<const std::string>& out, failure& f) {
        const auto& buffer = v.get_binary();
        if (!buffer)
            return mismatch(f, v, "a binary");
        // Copies the pointer and not the bytes: the buffer then lives as long as its last holder,
        // even when the tree is gone.
        out = buffer;
        return true;
    }
    static bool write(const std::shared_ptr<const std::string>& buffer, std::shared_ptr<message>& out, failure& f) {
        // Refused here because a binary node without a buffer could not be told from no binary
        // when read: read() above takes an empty pointer as a mismatch.
        if (!buffer) {
            f.expected = "a binary buffer";
            f.found = "an empty pointer";
            return false;
        }
        out = make_binary(buffer);
        return true;
    }
};

template <typename T>
struct convert<T, std::enable_if_t<std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_null);
    static bool read(message_view v, T& out, failure& f) {
        if (!v.is(message::flag_null))
            return mismatch(f, v, "null");
        out = T{};
        return true;
    }
    static bool write(const T&, std::shared_ptr<message>& out, failure&) {
        out = make_null();
        return true;
    }
};

template <>
struct convert<std::shared_ptr<message>> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    // A node of any kind may stand here, so no single bit fits; a variant that reads cannot have
    // this as an alternative.
    static constexpr unsigned kinds = 0;
    // Copying keeps the new value apart from the tree read: changing one does not change the
    // other.
    static bool read(message_view v, std::shared_ptr<message>& out, failure& f) { return copy_tree(v, out, f); }
    static bool write(const std::shared_ptr<message>& node, std::shared_ptr<message>& out, failure&) {
        // The node becomes part of the new tree without a copy, so a later change to it shows in
        // both places. An empty pointer passes through as it is.
        out = node;
        return true;
    }
};

template <>
struct convert<message_view> {
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = 0;
    // Takes whatever is there, an absent view included, so this read never fails; in a type with
    // KIV_FIELDS a missing member therefore gives an absent view and no mismatch. The view is good
    // only as long as somebody holds the tree.
    static bool read(message_view v, message_view& out, failure&) {
        out = v;
        return true;
    }
    // A view does not own its nodes, so the new tree needs a copy to stand on its own.
    static bool write(message_view v, std::shared_ptr<message>& out, failure& f) { return copy_tree(v, out, f); }
};

template <typename T>
struct convert<std::optional<T>> {
    static constexpr bool readable = convert<T>::readable;
    static constexpr bool writable = convert<T>::writable;
    // Written as T's kind or as null, so it has no single kind and cannot be an alternative of a
    // variant that reads.
    static constexpr unsigned kinds = 0;
    static bool read(message_view v, std::optional<T>& out, failure& f) {
        // Decided before T is asked, so null is std::nullopt even where T could read a null
        // itself: a std::optional<std::shared_ptr<message>> does not get a null node, and of
        // nested optionals the outer one is empty.
        if (!v || v.is(message::flag_null)) {
            out.reset();
            return true;
        }
        // The value is made first and filled in place. After a failed read the optional holds a
        // partly filled value, which the callers drop with the rest.
        return convert<T>::read(v, out.emplace(), f);
    }
    static bool write(const std::optional<T>& value, std::shared_ptr<message>& out, failure& f) {
        // Reached by optionals inside containers, where a null keeps the others in place: {1,
        // nullopt, 3} becomes [1,null,3]. An empty optional field of a KIV_FIELDS type is skipped
        // before it gets here.
        if (!value) {
            out = make_null();
            return true;
        }
        return convert<T>::write(*value, out, f);
    }
};

// Arrays of any length: std::vector and std::deque.
template <typename Sequence>
struct convert_sequence {
    using element = typename Sequence::value_type;
    static constexpr bool readable = convert<element>::readable;
    static constexpr bool writable = convert<element>::writable;
    static constexpr unsigned kinds = kind_bit(message::flag_array);
    static bool read(message_view v, Sequence& out, failure& f) {
        if (!v.is(message::flag_array))
            return mismatch(f, v, "an array");
        out.clear();
        // std::deque has no reserve().
        if constexpr (std::is_same_v<Sequence, std::vector<element, typename Sequence::allocator_type>>)
            out.reserve(v.size());
        std::size_t index = 0;
        for (message_view e : v) {
            // A new item for each element, so nothing is carried over from the one before. Reading
            // into a local also makes std::vector<bool> work, whose elements cannot be bound to a
            // bool reference.
            element item{};
            if (!convert<element>::read(e, item, f)) {
                // The element's converter has described the mismatch relative to the element; this
                // adds where it stood. In [1,2,"x"] read as integers the pointer becomes "/2".
                prepend_index(f, index);
                return false;
            }
            out.push_back(std::move(item));
            ++index;
        }
        return true;
    }
    static bool write(const Sequence& items, std::shared_ptr<message>& out, failure& f) {
        std::shared_ptr<message> node = make_array();
        auto& elements = node->get_vector();
        elements.reserve(items.size());
        std::size_t index = 0;
        for (const element& item : items) {
            // The empty slot comes first and the element is written straight into it, so the
            // element's position equals index.
            elements.emplace_back();
            if (!convert<element>::write(item, elements.back(), f)) {
                prepend_index(f, index);
                return false;
            }
            ++index;
        }
        // Handed over only when complete: after a failure out is unchanged and the half-filled
        // array is freed on return.
        out = std::move(node);
        return true;
    }
};

template <typename T, typename A>
struct convert<std::vector<T, A>> : convert_sequence<std::vector<T, A>> {};
template <typename T, typename A>
struct convert<std::deque<T, A>> : convert_sequence<std::deque<T, A>> {};

// Arrays of a fixed length: std::array, std::pair and std::tuple, whose
// elements are read and written by index.
template <typename Fixed, std::size_t N>
struct convert_fixed {
    static std::string expected() {
        // The text names the exact size, in the singular for one: "an array of 1 element", "an
        // array of 2 elements".
        return N == 1 ? std::string("an array of 1 element") : "an array of " + std::to_string(N) + " elements";
    }
    using elements_type = std::vector<std::shared_ptr<message>>;
    // Reads element `index` into `item`.
    template <typename Element>
    static bool read_element(message_view array, std::size_t index, Element& item, failure& f) {
        // Relies on is_fixed_array having passed, so that index lies inside the array.
        if (!convert<Element>::read(array[index], item, f)) {
            prepend_index(f, index);
            return false;
        }
        return true;
    }
    template <typename Element>
    static bool write_element(const Element& item, std::size_t index, std::vector<std::shared_ptr<message>>& elements,
                              failure& f) {
        // Appends, so calls must come in the order of the indexes; index itself serves only the
        // error's pointer.
        elements.emplace_back();
        if (!convert<Element>::write(item, elements.back(), f)) {
            prepend_index(f, index);
            return false;
        }
        return true;
    }
    // Whether `v` is an array of N; a mismatch when not.
    static bool is_fixed_array(message_view v, failure& f) {
        // Longer arrays are refused as well as shorter ones: [1,2,3] is no std::pair, rather than
        // a pair with the rest ignored.
        if (v.is(message::flag_array) && v.size() == N)
            return true;
        return mismatch(f, v, expected());
    }
};

template <typename T, std::size_t N>
struct convert<std::array<T, N>> : convert_fixed<std::array<T, N>, N> {
    using base = convert_fixed<std::array<T, N>, N>;
    static constexpr bool readable = convert<T>::readable;
    static constexpr bool writable = convert<T>::writable;
    static constexpr unsigned kinds = kind_bit(message::flag_array);
    static bool read(message_view v, std::array<T, N>& out, failure& f) {
        if (!base::is_fixed_array(v, f))
            return false;
        // Fills out in place and stops at the first mismatch, leaving the elements before it set.
        // With N of 0 only an empty array gets this far.
        for (std::size_t i = 0; i < N; ++i)
            if (!base::read_element(v, i, out[i], f))
                return false;
        return true;
    }
    static bool write(const std::array<T, N>& items, std::shared_ptr<message>& out, failure& f) {
        std::shared_ptr<message> node = make_array();
        auto& elements = node->get_vector();
        // The size is known, so the loop appends without reallocating.
        elements.reserve(N);
        for (std::size_t i = 0; i < N; ++i)
            if (!base::write_element(items[i], i, elements, f))
                return false;
        out = std::move(node);
        return true;
    }
};

template <typename Tuple, typename... Ts>
struct convert_tuple : convert_fixed<Tuple, sizeof...(Ts)> {
    using base = convert_fixed<Tuple, sizeof...(Ts)>;
    // For an empty tuple the fold over no types is true, so it converts to and from an empty
    // array.
    static constexpr bool readable = (convert<Ts>::readable && ...);
    static constexpr bool writable = (convert<Ts>::writable && ...);
    static constexpr unsigned kinds = kind_bit(message::flag_array);
    static bool read(message_view v, Tuple& out, failure& f) {
        // The size check has to come first: read_all takes each element by its index without
        // asking whether it is there.
        return base::is_fixed_array(v, f) && read_all(v, out, f, std::index_sequence_for<Ts...>{});
    }
    static bool write(const Tuple& items, std::shared_ptr<message>& out, failure& f) {
        std::shared_ptr<message> node = make_array();
        auto& elements = node->get_vector();
        elements.reserve(sizeof...(Ts));
        if (!write_all(items, elements, f, std::index_sequence_for<Ts...>{}))
            return false;
        out = std::move(node);
        return true;
    }

private:
    template <std::size_t... I>
    static bool read_all(message_view array, Tuple& out, failure& f, std::index_sequence<I...>) {
        // The fold goes from left to right and stops at the first false, so the failure describes
        // the first element that does not fit and no later one overwrites it.
        return (base::read_element(array, I, std::get<I>(out), f) && ...);
    }
    template <std::size_t... I>
    static bool write_all(const Tuple& items, std::vector<std::shared_ptr<message>>& elements, failure& f,
                          std::index_sequence<I...>) {
        return (base::write_element(std::get<I>(items), I, elements, f) && ...);
    }
};

template <typename A, typename B>
struct convert<std::pair<A, B>> : convert_tuple<std::pair<A, B>, A, B> {};
template <typename... Ts>
struct convert<std::tuple<Ts...>> : convert_tuple<std::tuple<Ts...>, Ts...> {};

// Objects: maps from std::string keys.
template <typename Map>
struct convert_map {
    using mapped = typename Map::mapped_type;
    static constexpr bool readable = convert<mapped>::readable;
    static constexpr bool writable = convert<mapped>::writable;
    static constexpr unsigned kinds = kind_bit(message::flag_object);
    static bool read(message_view v, Map& out, failure& f) {
        if (!v.is(message::flag_object))
            return mismatch(f, v, "an object");
        out.clear();
        for (const auto& [key, member] : v.members()) {
            // A mapped type has to be default-constructible, as it is made here and then filled.
            mapped item{};
            if (!convert<mapped>::read(member, item, f)) {
                // Adds the key to what the member reported: a mismatch at "/0" in member "a"
                // becomes "/a/0".
                prepend_key(f, key);
                return false;
            }
            // Members come in key order, so for a std::map with the usual order the end is the
            // right place and the insertion cheap; with another order the hint only costs time. If
            // the map's comparison takes two keys as equal, the first one stays.
            out.emplace_hint(out.end(), std::string(key), std::move(item));
        }
        return true;
    }
    static bool write(const Map& items, std::shared_ptr<message>& out, failure& f) {
        std::shared_ptr<message> node = make_object();
        auto& members = node->get_map();
        // An unordered map is walked in its own order, so when several values fail, which of them
        // is reported depends on that order.
        for (const auto& [key, item] : items) {
            std::shared_ptr<message> child;
            if (!convert<mapped>::write(item, child, f)) {
                prepend_key(f, key);
                return false;
            }
            // In order for a std::map: each member goes at the end.
            members.emplace_hint(members.end(), key, std::move(child));
        }
        out = std::move(node);
        return true;
    }
};

template <typename T, typename C, typename A>
struct convert<std::map<std::string, T, C, A>> : convert_map<std::map<std::string, T, C, A>> {};
template <typename T, typename H, typename E, typename A>
struct convert<std::unordered_map<std::string, T, H, E, A>> : convert_map<std::unordered_map<std::string, T, H, E, A>> {
};

// Variants: the alternative whose kind the node has.
template <typename... Ts>
struct convert<std::variant<Ts...>> {
    // The union of the alternatives' kinds, used to choose one when reading and to word the error
    // when none fits.
    static constexpr unsigned all_kinds = (convert<Ts>::kinds | ...);
    // Each alternative must have exactly one kind, and no two the same. int and std::string give
    // two bits for two alternatives and pass; int and long share one bit and do not; a
    // std::optional has none and does not.
    static constexpr bool decidable =
        ((bit_count(convert<Ts>::kinds) == 1) && ...) && bit_count(all_kinds) == static_cast<int>(sizeof...(Ts));
    static constexpr bool readable = (convert<Ts>::readable && ...);
    static constexpr bool writable = (convert<Ts>::writable && ...);
    static constexpr unsigned kinds = 0;
    // Checked as soon as this converter is instantiated, so an ambiguous variant whose
    // alternatives can all be read does not compile even if it is only written. One with a
    // write-only alternative, such as const char*, may be ambiguous.
    static_assert(!readable || decidable,
                  "a variant reads only when each alternative is written as a kind of node of its own: bool, "
                  "integer, floating point, string, binary, null, array or object");

    static bool read(message_view v, std::variant<Ts...>& out, failure& f) {
        // An absent view has no kind to choose by and goes straight to the mismatch below.
        if (v) {
            unsigned kind = kind_bit(*v.kind());
            // Only when no alternative takes integers: 1 read into a variant of double and
            // std::string gives the double 1.0, while a variant of int and double keeps the
            // integer.
            if (!(all_kinds & kind) && kind == kind_bit(message::flag_int))
                kind = kind_bit(message::flag_double);  // a double alternative reads an integer
            bool read = false;
            if (read_alternative(v, kind, out, f, read, std::index_sequence_for<Ts...>{}))
                return true;
            // An alternative was chosen but could not read the node, and has already filled the
            // failure. The general text below would hide the better one: 300 for a variant of
            // std::int8_t and std::string should report the range, not the kinds.
            if (read)
                return false;
        }
        return mismatch(f, v, kinds_expected(all_kinds));
    }
    static bool write(const std::variant<Ts...>& value, std::shared_ptr<message>& out, failure& f) {
        // A variant left without a value by an exception makes std::visit throw
        // std::bad_variant_access, which is not turned into a failure.
        return std::visit(
            [&](const auto& alternative) {
                return convert<std::decay_t<decltype(alternative)>>::write(alternative, out, f);
            },
            value);
    }

private:
    template <std::size_t... I>
    static bool read_alternative(message_view v, unsigned kind, std::variant<Ts...>& out, failure& f, bool& read,
                                 std::index_sequence<I...>) {
        bool ok = false;
        // Turns the run-time kind into a compile-time index. The comma expression ends in true, so
        // the fold stops at the matching alternative even if its read fails; ok carries the result
        // of the read. If nothing matches, read stays false and out is untouched.
        static_cast<void>(
            ((convert<Ts>::kinds == kind ? (read = true, ok = convert<Ts>::read(v, out.template emplace<I>(), f), true)
                                         : false) ||
             ...));
        return ok;
    }
};

// The sorted order of a field list's names, which is the order of an
// object's members: fields are then matched to members in one pass.
template <std::size_t N>
struct field_order {
    // For KIV_FIELDS(chat, user, text, ts) this is {1, 2, 0}, and name is {"text", "ts", "user"}.
    std::array<std::size_t, N> index{};      // of the fields, by name
    std::array<std::string_view, N> name{};  // in that order
};

// Byte-wise order of two keys, as the map orders them; short keys compare
// faster here than through a call.
inline int compare_keys(std::string_view a, std::string_view b) {
    // Only the common length is compared byte by byte; when it is equal, the lengths decide.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // The bytes are compared as unsigned, as std::string does. With a signed char, a UTF-8 byte
    // such as 0xC3 would come before "a", and the one-pass match would miss members.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    // A key that begins another comes first: "ts" before "tsx".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename Fields, std::size_t... I>
field_order<sizeof...(I)> sort_fields(const Fields& fields, std::index_sequence<I...>) {
    field_order<sizeof...(I)> order;
    // In the order of the list, so a position here is the field's index for with_field.
    const std::array<std::string_view, sizeof...(I)> names{std::get<I>(fields).name...};
    // From the identity, the sort swaps indexes and not names. For user, text, ts it goes from
    // {0,1,2} to {1,0,2}, as text sorts before user, then to {1,2,0}, as ts sorts before user but
    // not before text.
    for (std::size_t i = 0; i < sizeof...(I); ++i)
        order.index[i] = i;
    // Insertion sort: field lists are short.
    for (std::size_t i = 1; i < sizeof...(I); ++i)
        for (std::size_t j = i; j > 0 && names[order.index[j]] < names[order.index[j - 1]]; --j)
            std::swap(order.index[j], order.index[j - 1]);
    for (std::size_t i = 0; i < sizeof...(I); ++i)
        order.name[i] = names[order.index[i]];
    return order;
}

// Calls f with field `i` of the list.
template <typename Fields, typename F, std::size_t... I>
bool with_field(const Fields& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    // Stays true when no field has index i, in which case f is not called.
    bool ok = true;
    static_cast<void>(((i == I ? (ok = f(std::get<I>(fields)), true) : false) || ...));
    return ok;
}

template <typename T>
struct field_list {
    using fields_type = decltype(kiv_fields(static_cast<const T*>(nullptr)));
    static constexpr std::size_t size = std::tuple_size_v<fields_type>;
    using sequence = std::make_index_sequence<size>;

    static const fields_type& fields() {
        // Built on first use and once for each type; the language makes this initialisation safe
        // when several threads arrive together. References to the list stay good until the program
        // ends.
        static const fields_type list = kiv_fields(static_cast<const T*>(nullptr));
        return list;
    }
    static const field_order<size>& order() {
        // Sorted once for each type and reused by reads and writes; the names point to the string
        // literals made by KIV_FIELDS, which outlive it.
        static const field_order<size> sorted = sort_fields(fields(), sequence{});
        return sorted;
    }
};

// Left undefined, so using it on anything but a field does not compile.
template <typename T>
struct member_type;
template <typename Owner, typename Member>
struct member_type<field<Owner, Member>> {
    using type = Member;
};

// Types with KIV_FIELDS.
template <typename T>
struct convert<T, std::enable_if_t<has_fields<T>::value>> {
    using list = field_list<T>;
    // True here, and checked where a field is converted: a type may hold
    // itself, and asking before it is complete would ask about itself.
    static constexpr bool readable = true;
    static constexpr bool writable = true;
    static constexpr unsigned kinds = kind_bit(message::flag_object);

    static bool read(message_view v, T& out, failure& f) {
        // Has to live until the function returns, since the fields are converted below it: for a
        // type with a vector of itself, each nested object adds a level.
        const user_type_level level;
        if (level.too_deep())
            return too_deep(f);
        // Also the way a missing nested object is reported, since the outer level passes an absent
        // view for it.
        if (!v.is(message::flag_object))
            return mismatch(f, v, "an object");
        const message_view::member_range members = v.members();
        // Declared outside the loop over the fields, so it moves forward only and the whole read
        // takes one pass over the members.
        auto member = members.begin();
        const auto& order = list::order();
        for (std::size_t at = 0; at < list::size; ++at) {
            // Members and fields both ascend: the member of a field, if
            // any, lies past the previous field's.
            const std::string_view name = order.name[at];
            // Stays absent when no member has the name; the field's own converter then decides: an
            // optional becomes empty, an integer reports a mismatch.
            message_view found;
            while (member != members.end()) {
                const message_view::member m = *member;
                const int c = compare_keys(m.key, name);
                // A member before the wanted name belongs to no field, or to one already read, and
                // is skipped.
                if (c < 0) {
                    ++member;
                    continue;
                }
                // The iterator stays on the matched member, as the next field's larger name skips
                // it. With members a, text, user and fields text, ts, user: text skips a and
                // matches; ts skips text, stops at user and finds nothing; user matches.
                if (c == 0)
                    found = m.value;
                break;
            }
            const bool ok = with_field(
                list::fields(), order.index[at],
                [&](const auto& fld) {
                    using member_t = typename member_type<std::decay_t<decltype(fld)>>::type;
                    // Inside the lambda the type is complete, so a type that holds itself can be
                    // checked here without asking about itself.
                    static_assert(convert<member_t>::readable, "KIV_FIELDS: a field's type is not read from a message");
                    if (convert<member_t>::read(found, out.*(fld.member), f))
                        return true;
                    // The field's name is the member's key, so the step is the same whether the
                    // member was wrong or missing.
                    prepend_key(f, fld.name);
                    return false;
                },
                typename list::sequence{});
            // Fields are read in the order of their names, so of several mismatches the one
            // reported is the first by name and not the first listed.
            if (!ok)
                return false;
        }
        return true;
    }

    static bool write(const T& value, std::shared_ptr<message>& out, failure& f) {
        const user_type_level level;
        if (level.too_deep())
            return too_deep(f);
        std::shared_ptr<message> node = make_object();
        auto& members = node->get_map();
        // In the order of the names, which makes the end the right hint for each insertion below.
        for (std::size_t i : list::order().index) {
            const bool ok = with_field(
                list::fields(), i,
                [&](const auto& fld) {
                    using member_t = typename member_type<std::decay_t<decltype(fld)>>::type;
                    const member_t& item = value.*(fld.member);
                    // The type is tested, not just the value: a bool or a pointer field also
                    // allows !item, and without this a false would be left out of the object.
                    if constexpr (is_optional<member_t>::value) {
                        if (!item)
                            return true;
                    }
                    std::shared_ptr<message> child;
                    if (!convert<member_t>::write(item, child, f)) {
                        prepend_key(f, fld.name);
                        return false;
                    }
                    // Only a field that was written gets this far, so an empty optional or a
                    // failed one leaves no member behind.
                    members.emplace_hint(members.end(), fld.name, std::move(child));
                    return true;
                },
                typename list::sequence{});
            if (!ok)
                return false;
        }
        out = std::move(node);
        return true;
    }
};

// Types with their own functions, which report a mismatch by throwing.
template <typename T>
struct convert<T, std::enable_if_t<!is_standard<T>::value && !has_fields<T>::value &&
                                   (has_own_to<T>::value || has_own_from<T>::value)>> {
    // The two directions are separate: a type may have just one of the functions, and then
    // converts just that way. A type that has KIV_FIELDS as well uses the field list and not these
    // functions.
    static constexpr bool readable = has_own_from<T>::value;
    static constexpr bool writable = has_own_to<T>::value;
    // What the function makes is not known at compile time, so such a type cannot be an
    // alternative of a variant that reads.
    static constexpr unsigned kinds = 0;

    static bool read(message_view v, T& out, failure& f) {
        // Outside the try block and alive during the call below, so the levels that the type's own
        // function opens are counted on top of this one.
        const user_type_level level;
        if (level.too_deep())
            return too_deep(f);
        // Only conversion_error becomes a failure; other exceptions pass through to the caller,
        // the try_ forms included.
        try {
            // Unqualified on purpose: the deleted declaration above hides kiv::from_message, so
            // the function found is the one beside the type.
            from_message(v, out);
        } catch (const conversion_error& e) {
            // The error's pointer starts at this value, and the containers around it go on from
            // there: "/0" inside element 2 of an array ends as "/2/0".
            fail_from(f, e);
            return false;
        }
        return true;
    }
    static bool write(const T& value, std::shared_ptr<message>& out, failure& f) {
        const user_type_level level;
        if (level.too_deep())
            return too_deep(f);
        try {
            // The node is taken as it comes, without a look at its kind.
            out = to_message(value);
        } catch (const conversion_error& e) {
            fail_from(f, e);
            return false;
        }
        return true;
    }
};

}  // namespace convert_detail

template <typename T>
std::shared_ptr<message> to_message(const T& value) {
    static_assert(convert_detail::writable<T>, "kiv::to_message: this type does not convert to a message");
    convert_detail::failure f;
    std::shared_ptr<message> out;
    // out is set only by a write that succeeds, so a throw leaves no partial tree behind.
    if (!convert_detail::convert<T>::write(value, out, f))
        throw convert_detail::error_of(std::move(f));
    return out;
}

template <typename T>
conversion_result<std::shared_ptr<message>> try_to_message(const T& value) {
    static_assert(convert_detail::writable<T>, "kiv::try_to_message: this type does not convert to a message");
    convert_detail::failure f;
    conversion_result<std::shared_ptr<message>> result;
    std::shared_ptr<message> out;
    // Exactly one of value and error is set, which is what makes the result's bool conversion
    // enough to tell them apart.
    if (convert_detail::convert<T>::write(value, out, f))
        result.value = std::move(out);
    else
        result.error = convert_detail::error_of(std::move(f));
    return result;
}

template <typename T>
T from_message(message_view view) {
    static_assert(convert_detail::readable<T>, "kiv::from_message: this type is not read from a message");
    // T must be default-constructible. The braces set numbers and pointers without a value of
    // their own to zero, so a type's own from_message does not start from indeterminate ones.
    T out{};
    convert_detail::failure f;
    if (!convert_detail::convert<T>::read(view, out, f))
        throw convert_detail::error_of(std::move(f));
    return out;
}

template <typename T>
T from_message(message_view object, std::string_view key) {
    static_assert(convert_detail::readable<T>, "kiv::from_message: this type is not read from a message");
    T out{};
    convert_detail::failure f;
    // The lookup is done here and not by the caller, so the key is still known when the read
    // fails.
    if (!convert_detail::convert<T>::read(object[key], out, f)) {
        // Outermost step, so it comes last: a mismatch at "/1" inside the member "p" is thrown
        // with "/p/1".
        convert_detail::prepend_key(f, key);
        throw convert_detail::error_of(std::move(f));
    }
    return out;
}

template <typename T>
T from_message(message_view array, std::size_t index) {
    // A literal 0 as the second argument chooses this overload, since an integer conversion ranks
    // above making a std::string_view from a null pointer.
    static_assert(convert_detail::readable<T>, "kiv::from_message: this type is not read from a message");
    T out{};
    convert_detail::failure f;
    if (!convert_detail::convert<T>::read(array[index], out, f)) {
        convert_detail::prepend_index(f, index);
        throw convert_detail::error_of(std::move(f));
    }
    return out;
}

template <typename T>
conversion_result<T> try_from_message(message_view view) {
    static_assert(convert_detail::readable<T>, "kiv::try_from_message: this type is not read from a message");
    conversion_result<T> result;
    T out{};
    convert_detail::failure f;
    // Read into a local first, so value stays empty after a failure instead of holding a partly
    // filled T.
    if (convert_detail::convert<T>::read(view, out, f))
        result.value = std::move(out);
    else
        result.error = convert_detail::error_of(std::move(f));
    return result;
}

}  // namespace kiv

// For chat and user this gives field<chat, decltype(chat::user)>{"user", &chat::user}. The leading
// :: finds kiv from whichever namespace KIV_FIELDS is used in.
#define KIV_DETAIL_FIELD(Type, name) \
    ::kiv::field<Type, decltype(Type::name)> { #name, &Type::name }

// clang-format off
#define KIV_DETAIL_EXPAND(x) x
// Always yields its 65th argument; the 64 before it and the rest after it are dropped.
#define KIV_DETAIL_NTH_ARG(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58, _59, _60, _61, _62, _63, _64, n, ...) n
// The names push the falling numbers to the right, so the 65th argument is how many names there
// are: with 3 names, 64 stands fourth and 3 stands 65th. The 0 at the end leaves something for the
// "..." when there is one name. KIV_DETAIL_EXPAND makes a preprocessor that passes __VA_ARGS__ on
// as one argument split it again.
#define KIV_DETAIL_COUNT(...) KIV_DETAIL_EXPAND(KIV_DETAIL_NTH_ARG(__VA_ARGS__, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))
#define KIV_DETAIL_CONCAT_(a, b) a##b
// The extra step lets the arguments expand before ## joins them; joined directly,
// KIV_DETAIL_COUNT(...) would be pasted as text and not as its number.
#define KIV_DETAIL_CONCAT(a, b) KIV_DETAIL_CONCAT_(a, b)
// The end of the chain: the last field, with no comma after it.
#define KIV_DETAIL_FIELDS_1(T, f) KIV_DETAIL_FIELD(T, f)
// A macro does not expand inside itself, so each length has a macro of its own that writes one
// field and passes the rest to the one below. For user, text, ts, number 3 writes user, 2 writes
// text and 1 writes ts, in the order listed.
#define KIV_DETAIL_FIELDS_2(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_1(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_3(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_2(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_4(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_3(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_5(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_4(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_6(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_5(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_7(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_6(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_8(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_7(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_9(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_8(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_10(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_9(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_11(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_10(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_12(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_11(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_13(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_12(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_14(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_13(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_15(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_14(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_16(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_15(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_17(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_16(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_18(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_17(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_19(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_18(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_20(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_19(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_21(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_20(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_22(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_21(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_23(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_22(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_24(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_23(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_25(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_24(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_26(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_25(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_27(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_26(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_28(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_27(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_29(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_28(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_30(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_29(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_31(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_30(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_32(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_31(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_33(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_32(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_34(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_33(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_35(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_34(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_36(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_35(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_37(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_36(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_38(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_37(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_39(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_38(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_40(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_39(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_41(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_40(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_42(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_41(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_43(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_42(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_44(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_43(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_45(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_44(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_46(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_45(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_47(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_46(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_48(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_47(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_49(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_48(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_50(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_49(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_51(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_50(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_52(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_51(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_53(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_52(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_54(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_53(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_55(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_54(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_56(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_55(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_57(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_56(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_58(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_57(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_59(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_58(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_60(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_59(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_61(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_60(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_62(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_61(T, __VA_ARGS__))
#define KIV_DETAIL_FIELDS_63(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_62(T, __VA_ARGS__))
// The longest list. A higher limit needs more macros here and, in step with them, more parameters
// in KIV_DETAIL_NTH_ARG and more numbers in KIV_DETAIL_COUNT.
#define KIV_DETAIL_FIELDS_64(T, f, ...) KIV_DETAIL_FIELD(T, f), KIV_DETAIL_EXPAND(KIV_DETAIL_FIELDS_63(T, __VA_ARGS__))
// clang-format on

#endif
