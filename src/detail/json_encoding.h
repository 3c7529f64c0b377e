// The rules that both encoders (the frame's JSON text and the RapidJSON
// value) follow in turning a message tree into JSON, written once.
#ifndef KIV_DETAIL_JSON_ENCODING_H
#define KIV_DETAIL_JSON_ENCODING_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>
#include "detail/json_text.h"
#include "detail/visit.h"

namespace kiv {
namespace detail {

// The base of an encoder (CRTP): node() visits a node and calls the
// encoder's write_null, write_bool, write_int, write_double, write_string,
// write_placeholder, write_array or write_object, which calls node() again
// for each element and member() for each member. The rules:
// - an empty pointer becomes null;
// - a double that is not finite becomes null: JSON has no text for NaN or
//   the infinities;
// - a binary becomes a placeholder numbered by its place in `buffers`, to
//   which its buffer is appended, so that numbers follow the depth-first
//   pre-order of the walk (object members by ascending key); a binary
//   without a buffer is refused with std::invalid_argument, as there is no
//   frame to send for it;
// - an object whose member "_placeholder" is true is refused with
//   std::invalid_argument: it is written exactly as a placeholder is, and a
//   peer would read it as a binary;
// - a string or key that holds a high surrogate's three bytes right before
//   a low one's is refused with std::invalid_argument: written either way,
//   they would read back as one four-byte character (see json_text.h). The
//   encoder checks each string and key with check_text, or, if it looks at
//   their bytes anyway, each surrogate lead byte with check_lead;
// - a tree that nests deeper than max_json_depth, a placeholder counting as
//   a level, is refused with std::invalid_argument as soon as the walk goes
//   past the limit: a peer would read its JSON as null, and the walk, which
//   recurses once a level, stays within a fixed stack.
template <typename Encoder>
class json_encoding {
public:
    void node(const message* msg) {
        if (msg)
            visit(*msg, *this);
        else
            self().write_null();
    }

    // The visitor's members, for visit().
    void null() { self().write_null(); }
    void boolean(bool b) { self().write_bool(b); }
    void integer(std::int64_t i) { self().write_int(i); }
    void real(double d) {
        if (std::isfinite(d))
            self().write_double(d);
        else
            self().write_null();
    }
    void string(const std::string& s) { self().write_string(s); }
    void binary(const std::shared_ptr<const std::string>& buffer) {
        if (!buffer)
            throw std::invalid_argument("kiv: a binary without a buffer has no attachment to send");
        enter();
        const int num = static_cast<int>(buffers_.size());
        buffers_.push_back(buffer);
        self().write_placeholder(num);
        --depth_;
    }
    void array(const std::vector<std::shared_ptr<message>>& elements) {
        enter();
        self().write_array(elements);
        --depth_;
    }
    void object(const std::map<std::string, std::shared_ptr<message>>& members) {
        enter();
        self().write_object(members);
        --depth_;
    }

    // The value of an object's member, by its key: what write_object calls.
    void member(const std::string& key, const message* value) {
        if (key.size() == sizeof placeholder_key - 1 && key == placeholder_key && value &&
            value->get_flag() == message::flag_bool && value->get_bool())
            throw std::invalid_argument("kiv: an object whose \"_placeholder\" member is true reads as a binary");
        node(value);
    }

protected:
    explicit json_encoding(buffer_list& buffers) : buffers_(buffers) {}

    static void check_text(const std::string& text) {
        if (holds_split_pair(text))
            refuse_split_pair();
    }
    // At a byte surrogate_lead of a string or key, which ends in a NUL.
    static void check_lead(const char* lead) {
        if (starts_split_pair(lead))
            refuse_split_pair();
    }

private:
    Encoder& self() { return static_cast<Encoder&>(*this); }

    [[noreturn]] static void refuse_split_pair() {
        throw std::invalid_argument(
            "kiv: a string holds a high surrogate's bytes right before a low one's, which read back as one character");
    }

    void enter() {
        if (depth_ == max_json_depth)
            throw std::invalid_argument("kiv: message nests deeper than max_json_depth");
        ++depth_;
    }

    buffer_list& buffers_;
    std::size_t depth_ = 0;  // of the arrays, objects and placeholder being written
};

}  // namespace detail
}  // namespace kiv

#endif
