// Making message trees in one expression, and copying them.
//
//     auto args = kiv::array({"upload", kiv::object({{"name", "a.png"}, {"data", buffer}})});
//
// kiv::value is any C++ value a node can be made from; it converts
// implicitly, so array elements and member values are written as they are.
// Arrays and objects are always named (kiv::array, kiv::object): a braced
// list is never guessed to be one or the other.
//
//     C++ value                           node
//     nullptr                             null
//     bool                                bool
//     an integer type, not a character    int (unsigned values above INT64_MAX
//                                         throw std::out_of_range)
//     float, double, long double          double
//     const char*, std::string_view       string, copied
//     std::string                         string, moved in from an rvalue
//     std::shared_ptr<const std::string>  binary, sharing the buffer
//     std::shared_ptr<message>            that node itself, not a copy
//     anything else kiv::to_message       what to_message makes of it
//       takes (kiv_convert.h)             (structs, containers, optionals);
//                                         kiv::conversion_error when it
//                                         holds what no node holds
//
// The character types (char, wchar_t, char16_t, char32_t) do not compile:
// 'a' would become 97; signed and unsigned char are integers. A null
// const char* and an empty buffer pointer throw std::invalid_argument.
//
// Every function makes new nodes and keeps no state: safe from several
// threads as long as the trees they read are not changed meanwhile.
#ifndef KIV_BUILD_H
#define KIV_BUILD_H

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv_convert.h"
#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_view.h"

namespace kiv {

// One C++ value to make a node from, as in the table above; the builders
// take it for every element and member.
class KIV_API value {
    template <typename T>
    static constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                         std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

    // The types the other constructors take.
    template <typename T>
    static constexpr bool is_built =
        std::is_arithmetic_v<T> || std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::string> ||
        std::is_same_v<T, std::string_view> || std::is_same_v<T, std::shared_ptr<const std::string>> ||
        std::is_same_v<T, std::shared_ptr<message>> || std::is_same_v<T, value> || std::is_array_v<T> ||
        std::is_pointer_v<T>;
    template <typename T>
    static constexpr bool is_converted = !is_built<T> && convert_detail::writable<T>;

public:
    // A null.
    value(std::nullptr_t) : node_(null_message::create()) {}

    // A boolean, and only from a bool: no pointer or number becomes one.
    template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
    value(Bool b) : node_(bool_message::create(b)) {}

    // An integer from any integer type but the characters.
    template <typename Integer,
              std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !is_character<Integer>,
                               int> = 0>
    value(Integer i) : node_(int_message::create(checked(i))) {}

    template <typename Character, std::enable_if_t<is_character<Character>, int> = 0>
    value(Character) = delete;

    // A double from any floating-point type.
    template <typename Floating, std::enable_if_t<std::is_floating_point_v<Floating>, int> = 0>
    value(Floating d) : node_(double_message::create(static_cast<double>(d))) {}

    // A string, a binary, or a node itself, as in the table above.
    value(const char* text);
    value(std::string_view text) : node_(string_message::create(std::string(text))) {}
    value(std::string text) : node_(string_message::create(std::move(text))) {}
    value(const std::shared_ptr<const std::string>& buffer);
    value(std::shared_ptr<message> node) : node_(std::move(node)) {}

    // Every other type that to_message takes: kiv::array({"chat", a_struct}).
    template <typename T, std::enable_if_t<is_converted<T>, int> = 0>
    value(const T& x) : node_(to_message(x)) {}

    // The node made; an rvalue hands it over.
    const std::shared_ptr<message>& node() const& { return node_; }
    std::shared_ptr<message> node() && { return std::move(node_); }

private:
    template <typename Integer>
    static std::int64_t checked(Integer i) {
        if constexpr (std::is_unsigned_v<Integer> && sizeof(Integer) >= sizeof(std::int64_t)) {
            if (i > static_cast<Integer>(std::numeric_limits<std::int64_t>::max()))
                throw std::out_of_range("kiv::value: unsigned integer above INT64_MAX");
        }
        return static_cast<std::int64_t>(i);
    }

    std::shared_ptr<message> node_;
};

// One node from one C++ value: kiv::make(42), kiv::make("text").
inline std::shared_ptr<message> make(value v) { return std::move(v).node(); }

// An array of the elements, in order.
KIV_API std::shared_ptr<message> array(std::initializer_list<value> elements = {});
// An array of nodes gathered beforehand, taken over without a copy; an
// empty pointer among them stays an empty element.
KIV_API std::shared_ptr<message> array(std::vector<std::shared_ptr<message>> elements);

// An object of the members; a later member replaces an earlier one of the
// same key, as assigning to the map would.
KIV_API std::shared_ptr<message> object(std::initializer_list<std::pair<std::string, value>> members = {});

// A tree of new nodes with the same kinds and values, whose binaries share
// the original's buffers: keeping a copy of a part of a large received
// message lets the rest of it go. An empty pointer copies as an empty
// pointer, an absent view as an empty pointer. Trees of any depth copy
// within a small stack; a tree that holds itself raises
// std::invalid_argument once the copy is a little past max_json_depth.
KIV_API std::shared_ptr<message> deep_copy(const std::shared_ptr<message>& tree);
KIV_API std::shared_ptr<message> deep_copy(const message* tree);
template <typename View, if_view<View> = 0>
std::shared_ptr<message> deep_copy(const View& tree) {
    return deep_copy(as_tree(tree).get());
}

}  // namespace kiv

#endif
