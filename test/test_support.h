// Helpers shared by the test suites: short builders of message trees, and
// describe(), a short exact text of a tree for comparing trees: JSON-like,
// with doubles marked by a "d" suffix, binaries as bin(size), an empty
// pointer as <none> and unprintable bytes as \xNN.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detail/visit.h"
#include "kiv_packet.h"

namespace kiv_test {

using node = std::shared_ptr<kiv::message>;
using buffer = std::shared_ptr<const std::string>;

inline buffer bytes(std::string b) { return std::make_shared<const std::string>(std::move(b)); }
inline node str(std::string s) { return kiv::string_message::create(std::move(s)); }
inline node bin(const buffer& b) { return kiv::binary_message::create(b); }
inline node integer(std::int64_t i) { return kiv::int_message::create(i); }
inline node dbl(double d) { return kiv::double_message::create(d); }

inline node arr(std::vector<node> elements) {
    node array = kiv::array_message::create();
    array->get_vector() = std::move(elements);
    return array;
}

inline node obj(std::vector<std::pair<std::string, node>> members) {
    node object = kiv::object_message::create();
    for (auto& member : members)
        object->get_map()[member.first] = std::move(member.second);
    return object;
}

inline void describe_bytes(const std::string& bytes, std::string& out) {
    out += '"';
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

inline void describe(const kiv::message* msg, std::string& out);

// describe()'s visitor: the text of one node.
struct describer {
    std::string& out;

    void null() { out += "null"; }
    void boolean(bool b) { out += b ? "true" : "false"; }
    void integer(std::int64_t i) { out += std::to_string(i); }
    void real(double d) {
        char digits[32];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, d).ptr);
        out += 'd';
    }
    void string(const std::string& s) { describe_bytes(s, out); }
    void binary(const buffer& b) { out += b ? "bin(" + std::to_string(b->size()) + ")" : "bin(<none>)"; }
    void array(const std::vector<node>& elements) {
        out += '[';
        const char* separator = "";
        for (const auto& element : elements) {
            out += separator;
            describe(element.get(), out);
            separator = ",";
        }
        out += ']';
    }
    void object(const std::map<std::string, node>& members) {
        out += '{';
        const char* separator = "";
        for (const auto& member : members) {
            out += separator;
            describe_bytes(member.first, out);
            out += ':';
            describe(member.second.get(), out);
            separator = ",";
        }
        out += '}';
    }
};

inline void describe(const kiv::message* msg, std::string& out) {
    if (msg)
        kiv::detail::visit(*msg, describer{out});
    else
        out += "<none>";
}

inline std::string describe(const std::shared_ptr<kiv::message>& msg) {
    std::string out;
    describe(msg.get(), out);
    return out;
}

inline std::uint64_t bits_of(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Walks two trees in step: arrays and objects must match in kind, size and
// keys, and every other pair of nodes (empty pointers included) is judged by
// `same_leaf`.
template <typename SameLeaf>
bool same_shape(const kiv::message* a, const kiv::message* b, const SameLeaf& same_leaf) {
    if (!a || !b || a->get_flag() != b->get_flag())
        return same_leaf(a, b);
    if (a->get_flag() == kiv::message::flag_array) {
        const auto& x = a->get_vector();
        const auto& y = b->get_vector();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same_shape(x[i].get(), y[i].get(), same_leaf))
                return false;
        return true;
    }
    if (a->get_flag() == kiv::message::flag_object) {
        const auto& x = a->get_map();
        const auto& y = b->get_map();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !same_shape(i->second.get(), j->second.get(), same_leaf))
                return false;
        return true;
    }
    return same_leaf(a, b);
}

// Whether leaf `other`, of the flag of the visited leaf, holds the same
// value: doubles are judged by `same_double`, and a binary's bytes must be
// `binary_prefix` and then those of the visited one. Containers count as
// the same: same_shape compares them.
template <typename SameDouble>
struct same_leaf_value {
    const kiv::message& other;
    const SameDouble& same_double;
    const std::string& binary_prefix;

    bool null() const { return true; }
    bool boolean(bool b) const { return b == other.get_bool(); }
    bool integer(std::int64_t i) const { return i == other.get_int(); }
    bool real(double d) const { return same_double(d, other.get_double()); }
    bool string(const std::string& s) const { return s == other.get_string(); }
    bool binary(const buffer& b) const { return other.get_binary() && *other.get_binary() == binary_prefix + *b; }
    bool array(const std::vector<node>&) const { return true; }
    bool object(const std::map<std::string, node>&) const { return true; }
};

template <typename SameDouble>
bool same_value(const kiv::message& a, const kiv::message& b, const SameDouble& same_double,
                const std::string& binary_prefix = std::string()) {
    return a.get_flag() == b.get_flag() &&
           kiv::detail::visit(a, same_leaf_value<SameDouble>{b, same_double, binary_prefix});
}

// Whether a tree came back as it was sent: binaries carry `binary_prefix`
// in front of their bytes (the transport's framing), and non-finite doubles,
// which JSON cannot hold, come back as null.
inline bool same_tree(const kiv::message* sent, const kiv::message* received, const std::string& binary_prefix) {
    return same_shape(sent, received, [&](const kiv::message* a, const kiv::message* b) {
        if (!a || !b)
            return !a && (!b || b->get_flag() == kiv::message::flag_null);
        if (a->get_flag() == kiv::message::flag_double && !std::isfinite(a->get_double()))
            return b->get_flag() == kiv::message::flag_null;
        return same_value(
            *a, *b, [](double x, double y) { return bits_of(x) == bits_of(y); }, binary_prefix);
    });
}

// "frame/type nsp #id message", such as 4/2 /nsp #7 ["a"]
inline std::string describe(const kiv::packet& p) {
    return std::to_string(p.get_frame()) + "/" + std::to_string(p.get_type()) + " " + p.get_nsp() + " #" +
           std::to_string(static_cast<std::int32_t>(p.get_pack_id())) + " " + describe(p.get_message());
}

}  // namespace kiv_test

#endif
