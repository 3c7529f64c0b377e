// Conversions between C++ values and trees: the errors, the texts that say
// what a mismatch expected and found, and the nodes conversions make.
#include <kiv/kiv_convert.h>

#include <charconv>

#include "detail/node_pool.h"
#include "detail/tree_copy.h"

namespace kiv {

namespace {

// Failed conversions are described by a failure record holding a place, what was expected and what
// was found. mismatch and too_deep fill in the last two where the trouble lies, prepend_index and
// prepend_key then add the path from the innermost level outward, and error_of makes the exception
// from the result. For the other direction, the make functions take their nodes from a pool that
// belongs to the calling thread, so they need no lock.
std::string error_text(const std::string& pointer, const std::string& expected, const std::string& found) {
    return "kiv conversion: at " + (pointer.empty() ? std::string("the root") : pointer) + ": expected " + expected +
           ", found " + found;
}

// The nodes of every conversion on this thread come from one pool, so that
// a converted struct costs a few chunks, not a heap allocation a node. A
// node kept from a conversion keeps at most one chunk alive, as one kept
// from a decoded tree does.
detail::node_pool& pool() {
    // Trees an application converts are its own; only a peer's are counted.
    thread_local detail::byte_budget unbounded(static_cast<std::size_t>(-1));
    // Constructed after its budget and so destroyed before it at thread exit, which keeps the
    // budget there for the pool's whole life.
    thread_local detail::node_pool nodes(unbounded);
    return nodes;
}

// Words for the expected side of an error, by kind alone; describe words the found side and adds
// values and sizes.
const char* kind_name(message::flag kind) {
    switch (kind) {
    case message::flag_int: return "an integer";
    case message::flag_double: return "a number";
    case message::flag_string: return "a string";
    case message::flag_binary: return "a binary";
    case message::flag_array: return "an array";
    case message::flag_object: return "an object";
    case message::flag_bool: return "a boolean";
    case message::flag_null: return "null";
    }
    return "a node";
}

}  // namespace

// The base is initialized before the member, so error_text reads the three strings before they are
// moved into fields_. Swapping that order would leave the message without them.
conversion_error::conversion_error(std::string pointer, std::string expected, std::string found)
    : std::invalid_argument(error_text(pointer, expected, found)),
      fields_(std::make_shared<const fields>(fields{std::move(pointer), std::move(expected), std::move(found)})) {}

namespace convert_detail {

// For a failure in element 2 of member "a", this first makes the pointer "/2", and prepend_key
// then makes it "/a/2".
void prepend_index(failure& f, std::size_t index) { f.pointer.insert(0, "/" + std::to_string(index)); }

// One pass over the key keeps the "~" of an escape from being escaped again: "a/b~" becomes
// "/a~1b~0".
void prepend_key(failure& f, std::string_view key) {
    std::string token = "/";
    for (char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    f.pointer.insert(0, token);
}

std::string describe(message_view found) {
    if (!found)
        return "nothing";
    switch (*found.kind()) {
    case message::flag_null: return "null";
    case message::flag_bool: return found.get_bool() ? "true" : "false";
    case message::flag_int: return "the integer " + std::to_string(found.get_int());
    case message::flag_double: {
        char digits[32];
        const char* end = std::to_chars(digits, digits + sizeof digits, found.get_double()).ptr;
        return "the number " + std::string(digits, static_cast<std::size_t>(end - digits));
    }
    case message::flag_string: return "a string";
    case message::flag_binary: return "a binary";
    case message::flag_array: {
        const std::size_t n = found.size();
        return "an array of " + std::to_string(n) + (n == 1 ? " element" : " elements");
    }
    case message::flag_object: return "an object";
    }
    return "a node of kind " + std::to_string(static_cast<int>(*found.kind()));
}

// Leaves the pointer to the prepend functions, and returns false so that a caller can record the
// failure and report it in one return statement.
bool mismatch(failure& f, message_view found, std::string expected) {
    f.expected = std::move(expected);
    f.found = describe(found);
    return false;
}

// The bounds differ in sign so that one function can word both a negative low end and the top of
// std::uint64_t.
std::string integer_range(std::int64_t low, std::uint64_t high) {
    return "an integer from " + std::to_string(low) + " to " + std::to_string(high);
}

bool integer_mismatch(failure& f, message_view found, std::int64_t low, std::uint64_t high) {
    f.expected = integer_range(low, high);
    // Printed as people read doubles, with a "." or an exponent: the
    // shortest digits of 2^63 would look like the integer it is not held as.
    f.found = found.is(message::flag_double)
                  ? "the double " + to_string(found) + ", which does not convert to an integer"
                  : describe(found);
    return false;
}

bool too_deep(failure& f) {
    f.expected = "types nested at most " + std::to_string(max_json_depth) + " deep";
    f.found = "a deeper nesting";
    return false;
}

// Relies on flag_int and flag_null being the two ends of the flags' range. The bits of those two
// give "an integer or null"; no bits give an empty text.
std::string kinds_expected(unsigned kinds) {
    std::string text;
    for (int k = message::flag_int; k <= message::flag_null; ++k) {
        if (!(kinds & kind_bit(static_cast<message::flag>(k))))
            continue;
        if (!text.empty())
            text += " or ";
        text += kind_name(static_cast<message::flag>(k));
    }
    return text;
}

conversion_error error_of(failure&& f) {
    return conversion_error(std::move(f.pointer), std::move(f.expected), std::move(f.found));
}

// Overwrites the pointer as well, so steps for outer levels must be prepended after this call.
void fail_from(failure& f, const conversion_error& e) {
    f.pointer = e.pointer();
    f.expected = e.expected();
    f.found = e.found();
}

std::shared_ptr<message> make_null() { return pool().null_node(); }
std::shared_ptr<message> make_bool(bool value) { return pool().bool_node(value); }
std::shared_ptr<message> make_int(std::int64_t value) { return pool().int_node(value); }
std::shared_ptr<message> make_double(double value) { return pool().double_node(value); }
std::shared_ptr<message> make_string(std::string_view value) { return pool().string_node(std::string(value)); }
std::shared_ptr<message> make_binary(const std::shared_ptr<const std::string>& value) {
    return pool().binary_node(value);
}
std::shared_ptr<message> make_array() { return pool().array_node(); }
std::shared_ptr<message> make_object() { return pool().object_node(); }
bool copy_tree(message_view tree, std::shared_ptr<message>& out, failure& f) {
    if (detail::copy_tree(as_tree(tree).get(), out))
        return true;
    f.expected = "a tree that does not hold itself";
    f.found = "one that does";
    return false;
}

}  // namespace convert_detail

}  // namespace kiv
