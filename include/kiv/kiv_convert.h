// Converting between C++ values and message trees, both ways, as JSON
// libraries convert between values and their documents:
//
//     struct chat {
//         std::string user;
//         std::string text;
//         std::optional<std::int64_t> ts;  // may be missing, or null
//     };
//     KIV_FIELDS(chat, user, text, ts)   // at namespace scope, beside chat
//
//     auto args = kiv::array({"chat", chat{"ann", "hi", std::nullopt}});
//     chat c = kiv::from_message<chat>(kiv::message_view(args)[1]);
//
// kiv::to_message(x) makes a new tree from x; kiv::from_message<T>(view)
// reads a tree into a new T and throws kiv::conversion_error on the first
// mismatch; kiv::try_from_message<T>(view) returns that error instead of
// throwing it. The builders of kiv_build.h take every value to_message
// takes. Reading takes a view, so the tree is one that somebody holds (a
// packet's message, a kept pointer), never a temporary pointer.
//
//     C++ type                               node
//     bool                                   bool
//     an integer type, not a character       int, range-checked both ways:
//                                            300 is no std::int8_t
//     float, double, long double             double (reads integers too;
//                                            a finite double beyond a
//                                            float's range is no float)
//     std::string, std::string_view          string (a string_view read
//                                            points into the tree);
//     const char*, char arrays               string, written only
//     std::shared_ptr<const std::string>     binary, sharing the buffer
//     std::nullptr_t, std::monostate         null
//     std::vector, std::deque, std::array    array (a std::array of N reads
//                                            exactly N elements)
//     std::pair, std::tuple                  array of exactly their size
//     std::map, std::unordered_map with      object
//       std::string keys
//     std::optional<T>                       T, or null; reads a missing or
//                                            null node as std::nullopt
//     std::variant<...>                      the alternative for the node's
//                                            kind, when every alternative
//                                            has a kind of its own (a
//                                            double alternative also takes
//                                            an integer if no integer one
//                                            does); others do not compile
//     std::shared_ptr<message>               that node itself when written,
//                                            a deep copy when read
//     message_view                           a deep copy when written, the
//                                            view itself when read
//     a type with KIV_FIELDS                 object of the listed fields
//     a type with its own functions          what they make and read
//
// In an object of KIV_FIELDS, a member that is not listed is ignored, a
// listed one that is missing is a mismatch unless its field is a
// std::optional, and an empty optional is left out when written.
//
// A type converts with functions of its own when they are declared where
// argument-dependent lookup finds them, in the type's namespace:
//
//     std::shared_ptr<kiv::message> to_message(const point& p) {
//         return kiv::array({p.x, p.y});
//     }
//     void from_message(kiv::message_view v, point& p) {
//         p.x = kiv::from_message<int>(v, 0);   // element 0; v["x"] would be
//         p.y = kiv::from_message<int>(v, 1);   // kiv::from_message<int>(v, "x")
//     }
//
// from_message reports a mismatch by throwing kiv::conversion_error, which
// the non-throwing form returns. Reading an element or member by its index
// or key, as above, puts that step into the error's pointer; reading
// kiv::from_message<int>(v[0]) would not know it.
//
// A type that holds itself (a tree of its own nodes) converts at most
// max_json_depth of its levels deep, the deepest a packet carries; deeper
// is a mismatch. Message trees inside values convert at any depth; one that
// holds itself is a mismatch.
//
// Errors: a kiv::conversion_error (a std::invalid_argument) tells the JSON
// Pointer of the first mismatch from the node converted, what was expected
// and what was found. Writing fails only on values that no node holds:
// unsigned integers above INT64_MAX, a null const char*, an empty buffer
// pointer, a view of a tree that holds itself.
//
// Threads: conversions read what they are given and make new trees; safe
// from several threads as long as nobody changes the values and trees they
// read meanwhile.
#ifndef KIV_CONVERT_H
#define KIV_CONVERT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"
#include "kiv_view.h"

namespace kiv {

// The first mismatch of a conversion: where (a JSON Pointer from the node
// converted, "" for that node itself), what was expected and what was
// found there. what() says all three.
class KIV_API conversion_error : public std::invalid_argument {
public:
    // The mismatch at `pointer`, where `expected` was wanted and `found` stood.
    conversion_error(std::string pointer, std::string expected, std::string found);

    // The three parts of what().
    const std::string& pointer() const noexcept { return fields_->pointer; }
    const std::string& expected() const noexcept { return fields_->expected; }
    const std::string& found() const noexcept { return fields_->found; }

private:
    struct fields {
        std::string pointer;
        std::string expected;
        std::string found;
    };
    // Shared, so that copying the error cannot throw.
    std::shared_ptr<const fields> fields_;
};

// A converted value, or the error that stopped the conversion.
template <typename T>
struct conversion_result {
    std::optional<T> value;                 // what the conversion made, if it succeeded
    std::optional<conversion_error> error;  // why it failed, if it did

    // Whether the conversion succeeded.
    explicit operator bool() const { return value.has_value(); }
};

// A new tree made from `value`; throws conversion_error when it holds a
// value that no node holds.
template <typename T>
std::shared_ptr<message> to_message(const T& value);
// The same, returning the error instead of throwing it.
template <typename T>
conversion_result<std::shared_ptr<message>> try_to_message(const T& value);

// `view` read into a new T (value-initialised, then filled); throws
// conversion_error at the first mismatch.
template <typename T>
T from_message(message_view view);
// The member `key` of `object`, or the element `index` of `array`, read
// into a new T, for a type's own from_message: the error's pointer starts
// with the key or index.
template <typename T>
T from_message(message_view object, std::string_view key);
template <typename T>
T from_message(message_view array, std::size_t index);
// The same as from_message(view), returning the error instead of throwing
// it. A type's own from_message may still throw other exceptions.
template <typename T>
conversion_result<T> try_from_message(message_view view);

// What a KIV_FIELDS list holds for each field: its name and its member.
template <typename Owner, typename Member>
struct field {
    std::string_view name;  // the member's key in the object
    Member Owner::*member;  // the field
};

}  // namespace kiv

// Lists the fields of `Type` that convert, by their names, as the members
// of an object: KIV_FIELDS(chat, user, text, ts). Write it at namespace
// scope in the namespace of `Type`, with 1 to 64 fields, each of a type
// that converts; the fields must be accessible there (public).
#define KIV_FIELDS(Type, ...)                                                                          \
    [[maybe_unused]] inline auto kiv_fields(const Type*) {                                             \
        return std::make_tuple(KIV_DETAIL_EXPAND(                                                      \
            KIV_DETAIL_CONCAT(KIV_DETAIL_FIELDS_, KIV_DETAIL_COUNT(__VA_ARGS__))(Type, __VA_ARGS__))); \
    }

// The templates behind the declarations above.
#include "kiv_convert_impl.h"

#endif
