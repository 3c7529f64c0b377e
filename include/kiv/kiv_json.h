// A message's JSON text without a packet, and a message from JSON text.
//
// to_json writes exactly what packet::accept writes after the frame header;
// parse_json reads with the frame decoder's own reader: the same grammar
// (RFC 8259, UTF-8 unchecked), the same depth limit (max_json_depth) and the
// same number rules (integers beyond the signed 64-bit range become the
// nearest double), the same placeholders. Where the decoder answers JSON
// that does not parse with a null message, parse_json says where and why.
//
// Both only read what they are given and keep no state: safe from several
// threads as long as nobody changes the trees and lists meanwhile.
#ifndef KIV_JSON_H
#define KIV_JSON_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"
#include "kiv_view.h"

namespace kiv {

// The compact JSON text of `msg`; every binary becomes a placeholder and
// its buffer is appended to `buffers`, numbered from the list's size on
// entry. An empty pointer gives the empty text, as a packet without message
// has no JSON. A lone surrogate's three bytes (ED A0 80 to ED BF BF) are
// written as its escape, "\ud83d" in lower case, as JavaScript writes it.
// Refused with std::invalid_argument, as accept refuses them: a tree nesting
// deeper than max_json_depth, an object whose member "_placeholder" is true,
// and a string or key holding a high surrogate's bytes right before a low
// one's, which would read back as one four-byte character.
KIV_API std::string to_json(const std::shared_ptr<message>& msg, buffer_list& buffers);
// The same for a node by its address, or the node a view refers to; null
// and an absent view give the empty text.
KIV_API std::string to_json(const message* msg, buffer_list& buffers);
template <typename View, if_view<View> = 0>
std::string to_json(const View& msg, buffer_list& buffers) {
    return to_json(as_tree(msg).get(), buffers);
}

// "syntax error" and the like; "no error" for json_error::none.
KIV_API const char* describe(json_error error);

// Reads one JSON value from `text`, which may hold any bytes: a NUL byte is
// a byte like any other (a syntax error outside a string's escapes), not the
// end of the text. Placeholders become binaries sharing `buffers[num]`. An
// escaped surrogate that is not half of a pair, such as "\ud83d" alone,
// reads into its three bytes; a string whose bytes would hold a high
// surrogate's right before a low one's is a syntax error.
KIV_API json_result parse_json(std::string_view text, const buffer_list& buffers = buffer_list());

}  // namespace kiv

#endif
