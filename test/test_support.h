// Helpers shared by the test suites: buffers, and walks over two trees that
// judge what a round trip may change. Trees are built with kiv_build.h and
// shown with kiv::to_string, whose text tells every kind and value but a
// binary's bytes.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "detail/visit.h"

namespace kiv_test {

using node = std::shared_ptr<kiv::message>;
using buffer = std::shared_ptr<const std::string>;

inline buffer bytes(std::string b) { return std::make_shared<const std::string>(std::move(b)); }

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

// The UTF-16 code unit whose three bytes (ED A0 80 to ED BF BF) start at
// text[i], or 0.
inline unsigned surrogate_at(const std::string& text, std::size_t i) {
    if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != 0xED)
        return 0;
    const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80)
        return 0;
    return 0xD000u | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
}

// RapidJSON's writer over the JSON value of a tree, with each lone
// surrogate's bytes as the escape that the frame writer gives them.
inline std::string value_json(const kiv::message& msg, kiv::buffer_list& buffers) {
    rapidjson::Document doc;
    kiv::accept_message(msg, doc, doc, buffers);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    const std::string raw(text.GetString(), text.GetSize());
    std::string escaped;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (const unsigned unit = surrogate_at(raw, i)) {
            char escape[12];  // room for any unsigned, which g++ cannot rule out unoptimised
            std::snprintf(escape, sizeof escape, "\\u%04x", unit);
            escaped += escape;
            i += 2;
        } else {
            escaped += raw[i];
        }
    }
    return escaped;
}

}  // namespace kiv_test

#endif
