// Printing for people: compact text of messages and packets, binaries by
// size, always valid UTF-8.
#include <kiv/kiv_print.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "detail/loop_watch.h"
#include "detail/utf8.h"
#include "detail/visit.h"

namespace kiv {

namespace {

void print_hex_byte(std::string& out, const char* prefix, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// Bytes as they may stand in a quoted string: JSON's escapes, \xNN for
// bytes outside valid UTF-8.
void print_bytes(const std::string& bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            // A length of 0 means that no valid sequence starts here. Only this one byte is then
            // escaped and the scan resumes at the next, so a good character right after a stray
            // byte still prints as itself. A valid sequence is copied whole.
            const std::size_t length = detail::utf8_sequence_length(std::string_view(bytes).substr(i));
            if (length == 0) {
                print_hex_byte(out, "\\x", c);
                ++i;
            } else {
                out.append(bytes, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                print_hex_byte(out, "\\u00", c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
}

void print_quoted(const std::string& bytes, std::string& out) {
    out += '"';
    print_bytes(bytes, out);
    out += '"';
}

// Not-a-number and the infinities are spelled out first, as std::to_chars has its own words for
// them.
void print_double(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char digits[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so 32 bytes hold it and the error code needs no look. It adds no
    // terminating zero, hence the length taken from the end pointer.
    const char* end = std::to_chars(digits, digits + sizeof digits, d).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out += text;
    // Keeps a real apart from an integer in the output: 3.0 comes from to_chars as "3" and prints
    // as "3.0", while 0.5 and 1e+300 already show what they are.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

// Appends the text of a leaf; containers are walked by print().
struct leaf_printer {
    std::string& out;

    void null() const { out += "null"; }
    void boolean(bool value) const { out += value ? "true" : "false"; }
    void integer(std::int64_t value) const { out += std::to_string(value); }
    void real(double value) const { print_double(value, out); }
    void string(const std::string& value) const { print_quoted(value, out); }
    void binary(const std::shared_ptr<const std::string>& buffer) const {
        if (!buffer)
            out += "<binary none>";
        else
            out += "<binary " + std::to_string(buffer->size()) + (buffer->size() == 1 ? " byte>" : " bytes>");
    }
    // print() handles arrays and objects before it calls visit(), so there is nothing to add for
    // them here.
    void array(const std::vector<std::shared_ptr<message>>&) const {}
    void object(const std::map<std::string, std::shared_ptr<message>>&) const {}
};

bool is_container(const message& node) {
    return node.get_flag() == message::flag_array || node.get_flag() == message::flag_object;
}

// An array or object being printed, and how far.
struct open_container {
    // Not owned: the tree must stay alive and unchanged while it is printed, as the member
    // iterator below points into its map. Index and member both name the next child to print, not
    // the current one.
    const message* node;
    std::size_t index;                                                       // of an array
    std::map<std::string, std::shared_ptr<message>>::const_iterator member;  // of an object
};

// Goes from the innermost container outwards, so that an array holding an open object ends in
// "}]". The text stays balanced even when the walk stops early.
void close(const std::vector<open_container>& open, std::string& out) {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        out += it->node->get_flag() == message::flag_array ? ']' : '}';
}

// Prints without recursion, so that a tree of any depth prints within a
// small stack: the open containers wait on a list of their own. A tree that
// holds itself prints up to where the walk finds it inside itself, and no
// further: its other branches could hold the loop again, as many times over.
void print(const message* msg, std::string& out) {
    std::vector<open_container> open;
    // Is asked about each container before it is pushed, with the depth it would have there: the
    // root at depth 1, its children at 2. A container found to be a loop is therefore not on the
    // list, and close() writes no bracket for it.
    detail::loop_watch<const message*> loops;
    const message* next = msg;
    for (;;) {
        // Covers a null root as well as a null element or member value, and must come before the
        // tests that dereference next.
        if (!next) {
            out += "<none>";
        } else if (is_container(*next) && loops.returns(next, open.size() + 1)) {
            out += "<cycle>";
            close(open, out);
            return;
        } else if (next->get_flag() == message::flag_array) {
            out += '[';
            open.push_back({next, 0, {}});
        } else if (next->get_flag() == message::flag_object) {
            out += '{';
            open.push_back({next, 0, next->get_map().begin()});
        } else {
            detail::visit(*next, leaf_printer{out});
        }
        // Finds the next value to print, closing what is done.
        for (;;) {
            // An empty list means the root is done, be it a leaf that opened nothing or a
            // container closed just now. For [1,[2]] the rounds print "[", "1", ",[" and "2]]",
            // the last closing both arrays in this inner loop.
            if (open.empty())
                return;
            // This reference holds only until the list changes. Both breaks leave the loop before
            // the next push_back, and pop_back comes after its last use.
            open_container& top = open.back();
            if (top.node->get_flag() == message::flag_array) {
                const auto& elements = top.node->get_vector();
                if (top.index < elements.size()) {
                    if (top.index)
                        out += ',';
                    // The index moves on before the child is printed, so that the walk resumes at
                    // the following element once the child is closed, however deep it went.
                    next = elements[top.index++].get();
                    break;
                }
                out += ']';
            } else {
                const auto& members = top.node->get_map();
                if (top.member != members.end()) {
                    if (top.member != members.begin())
                        out += ',';
                    print_quoted(top.member->first, out);
                    out += ':';
                    next = top.member->second.get();
                    ++top.member;
                    break;
                }
                out += '}';
            }
            // The loop then goes on with the parent, which may be finished too, so several
            // containers can close in a row.
            open.pop_back();
        }
    }
}

void print_name_or_number(const char* name, int number, std::string& out) {
    out += name ? std::string(name) : std::to_string(number);
}

void print(const packet& pack, std::string& out) {
    out += "frame=";
    print_name_or_number(frame_name(pack.get_frame()), pack.get_frame(), out);
    out += " type=";
    const int type = pack.get_type();
    const int bare = type & ~packet::type_undetermined;
    // The flag alone leaves bare at 0, which is itself a packet type, so this case must be told
    // apart before the bare type is looked up.
    if (type == packet::type_undetermined) {
        out += "undetermined";
    } else if (type != bare && type_name(bare)) {
        out += type_name(bare);
        out += "+undetermined";
    } else {
        // Takes a type without the flag, and also a flagged one whose bare type has no name. The
        // whole value is looked up and, if that has no name, printed as a number.
        print_name_or_number(type_name(type), type, out);
    }
    out += " nsp=";
    print_bytes(pack.get_nsp(), out);
    out += " id=";
    // Read as a signed 32-bit number, as write_packet() does, so that a negative value means no
    // ack id while 0 is a real one.
    const auto id = static_cast<std::int32_t>(pack.get_pack_id());
    out += id < 0 ? std::string("none") : std::to_string(id);
    out += ' ';
    print(pack.get_message().get(), out);
}

}  // namespace

// The text is built in full and inserted once, so a width set on the stream applies to the whole
// and not to its first piece.
std::ostream& operator<<(std::ostream& out, const message& msg) {
    std::string text;
    print(&msg, text);
    return out << text;
}

std::ostream& operator<<(std::ostream& out, const std::shared_ptr<message>& msg) { return out << to_string(msg); }

std::ostream& operator<<(std::ostream& out, const packet& pack) { return out << to_string(pack); }

std::string to_string(const std::shared_ptr<message>& msg) {
    std::string text;
    print(msg.get(), text);
    return text;
}

std::string to_string(const message* msg) {
    std::string text;
    print(msg, text);
    return text;
}

std::string to_string(const packet& pack) {
    std::string text;
    print(pack, text);
    return text;
}

}  // namespace kiv
