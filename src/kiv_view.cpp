// The message view: steps, JSON Pointer lookup and typed reads over a tree
// that never insert, copy or follow an empty pointer.
#include <kiv/kiv_view.h>

#include "detail/compact_members.h"
#include "detail/compact_tree.h"

namespace kiv {

// Being trivially copyable, a view cannot hold a shared_ptr: it keeps nothing alive, and the tree
// or document it looks into must outlive it.
static_assert(sizeof(message_view) == 2 * sizeof(void*) && std::is_trivially_copyable_v<message_view>,
              "a view is two words, handed back in registers");

namespace {

// One step of a JSON Pointer, with "~1" and "~0" undone; false when the
// step holds a "~" that starts neither.
bool unescape_step(std::string_view step, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < step.size(); ++i) {
        if (step[i] != '~') {
            out += step[i];
            continue;
        }
        // Steps to the character after the "~"; the size test comes first, so a "~" at the end is
        // refused without reading past it. A single pass never reads its own output again: "a~1b"
        // becomes "a/b", and "~01" becomes "~1", not "/".
        if (++i == step.size() || (step[i] != '0' && step[i] != '1'))
            return false;
        out += step[i] == '0' ? '~' : '/';
    }
    return true;
}

// An array index as a pointer writes it: digits, no leading zero, and within
// the range of an index.
std::optional<std::size_t> index_of(std::string_view step) {
    // "0" passes, while "" and "01" do not, so each index has one spelling.
    if (step.empty() || (step.size() > 1 && step[0] == '0'))
        return std::nullopt;
    std::size_t index = 0;
    for (char c : step) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests index * 10 + digit against the largest size_t without computing it, as the sum
        // itself could wrap. With 64 bits, 1844674407370955161 may still take a 5, which gives the
        // maximum, but not a 6.
        if (index > (static_cast<std::size_t>(-1) - digit) / 10)
            return std::nullopt;
        index = index * 10 + digit;
    }
    return index;
}

}  // namespace

// A view looks into one of two forms, the compact values of a document or a tree of messages, and
// each method branches on doc_values(). A key that is missing, or a value that is no object, gives
// an empty view.
message_view message_view::operator[](std::string_view key) const {
    if (!is(message::flag_object))
        return {};
    if (doc_values()) {
        // For an object, payload is the position of its first member in the table shared by the
        // whole document, and size is how many members follow from there.
        const compact_values::member_entry* found =
            detail::compact_members(doc_values()->bytes.data(), doc_values()->members.data() + entry().payload,
                                    entry().size)
                .find(key);
        return found ? message_view(*doc_values(), found->value) : message_view();
    }
    const auto& members = tree_node()->get_map();
    // The map orders std::string keys and has no lookup by a view.
    const auto member = members.find(std::string(key));
    return member != members.end() ? message_view(member->second) : message_view();
}

std::size_t message_view::size() const {
    // The kind is checked because the size counts children only in arrays and objects; a string
    // gives 0 here, just as in a tree.
    if (doc_values())
        return is(message::flag_array) || is(message::flag_object) ? entry().size : 0;
    if (is(message::flag_array))
        return tree_node()->get_vector().size();
    if (is(message::flag_object))
        return tree_node()->get_map().size();
    return 0;
}

// An empty pointer gives this view itself, and "/" is one step with an empty key. "/a/0" looks up
// "a", then takes "0" as an index if that value is an array, or as a key if it is an object.
message_view message_view::at_pointer(std::string_view pointer) const {
    message_view at = *this;
    std::string step;
    // Stops at the first miss, so what is left of the pointer after it is not checked for its
    // form.
    while (!pointer.empty() && at) {
        if (pointer[0] != '/')
            return {};
        pointer.remove_prefix(1);
        // The step is cut out before its escapes are undone, so a "/" written as "~1" does not
        // split it. The next "/" is left in place for the following round, which requires it;
        // without one, the step takes all that remains.
        const std::size_t end = pointer.find('/');
        if (!unescape_step(pointer.substr(0, end), step))
            return {};
        pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
        if (at.is(message::flag_array)) {
            const auto index = index_of(step);
            at = index ? at[*index] : message_view();
        } else {
            // Leaves come this way too, and operator[] answers them with an empty view, so a
            // pointer that goes on below a string finds nothing.
            at = at[step];
        }
    }
    return at;
}

// A buffer of no bytes gives an empty string_view, which differs from nullopt for no buffer at
// all. The bytes still belong to the buffer.
std::optional<std::string_view> message_view::as_binary() const {
    const auto& buffer = get_binary();
    return buffer ? std::optional<std::string_view>(*buffer) : std::nullopt;
}

const std::shared_ptr<const std::string>& message_view::get_binary() const {
    // Static because the method returns a reference, which must not name a local that ends with
    // the call.
    static const std::shared_ptr<const std::string> no_binary;
    if (doc_values())
        return is(message::flag_binary) ? doc_values()->buffers[entry().payload] : no_binary;
    return tree_node() ? tree_node()->get_binary() : no_binary;
}

message_view::member_range message_view::members() const {
    if (doc_values()) {
        // A value that is no object gets a null start and a count of 0, which makes an empty
        // range.
        const compact_values::member_entry* first =
            is(message::flag_object) ? doc_values()->members.data() + entry().payload : nullptr;
        const std::size_t count = is(message::flag_object) ? entry().size : 0;
        const detail::compact_members in_object(doc_values()->bytes.data(), first, count);
        return member_range(member_iterator(*doc_values(), first, count, in_object.first_in_key_order()),
                            member_iterator(*doc_values(), first, count, in_object.end()), count);
    }
    // Static so that the iterators of an empty range stay valid after the return.
    static const std::map<std::string, std::shared_ptr<message>> no_members;
    const auto& map = is(message::flag_object) ? tree_node()->get_map() : no_members;
    return member_range(member_iterator(map.begin()), member_iterator(map.end()), map.size());
}

// The iterator carries the object's first member and count because the search is rebuilt from them
// on each step; the next member in key order is asked of compact_members, not taken as the next
// entry in the table.
const compact_values::member_entry* message_view::next_member(const compact_values& values,
                                                              const compact_values::member_entry* first,
                                                              std::size_t count,
                                                              const compact_values::member_entry* at) {
    return detail::compact_members(values.bytes.data(), first, count).next(at);
}

const compact_values::member_entry* message_view::previous_member(const compact_values& values,
                                                                  const compact_values::member_entry* first,
                                                                  std::size_t count,
                                                                  const compact_values::member_entry* at) {
    return detail::compact_members(values.bytes.data(), first, count).previous(at);
}

std::shared_ptr<const message> as_tree(message_view view) {
    if (const compact_values* values = view.document_values())
        return detail::build_tree(*values, view.document_index());
    // The aliasing constructor with an empty owner gives a pointer that counts and deletes
    // nothing, so it is good only as long as the caller's tree lives.
    return std::shared_ptr<const message>(std::shared_ptr<const message>(), view.node());  // not owned
}

}  // namespace kiv
