// The JSON reader: the text of a frame to a message tree.
#ifndef KIV_DETAIL_JSON_READER_H
#define KIV_DETAIL_JSON_READER_H

#include <cstddef>
#include <memory>
#include <string>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>

namespace kiv {
namespace detail {

struct compact_stacks;

constexpr std::size_t unbounded_tree = static_cast<std::size_t>(-1);

// Reads the JSON of `frame` from `start` on, in place, into a tree whose
// placeholders stand for `buffers`: the text ends at the frame's end or its
// first NUL byte. On failure the result holds no tree and says why; a tree
// that would hold more than `max_tree_bytes` stops the reading as too_large.
//
// What a tree holds is counted as it is built (see tree_builder), and that
// count stays below 50 times the bytes of its text plus 4 KiB. The worst
// measured on long texts is 48.5 times (40.6 in the heap), for an array of
// single-element arrays nested deep; `[{},{},...]` counts 37.7 times, as
// much as the heap holds. Reading takes memory beyond the count only for its
// stack of open containers, about 100 KiB at max_json_depth, and the string
// it is decoding. So a bound of 50 times a frame's size plus 128 KiB never
// refuses a frame, and a smaller one caps what a peer's frame costs.
json_result read_json(const std::string& frame, std::size_t start, const buffer_list& buffers,
                      std::size_t max_tree_bytes = unbounded_tree);

// The same reading of [text, end), where *end is a readable NUL, that tells
// why it stopped and where (an offset from `text`): at a too deep array or
// object its bracket, at a too big number its first byte. The text ends at
// its first NUL byte, so reading stops there at the latest.
json_result read_json(const char* text, const char* end, const buffer_list& buffers,
                      std::size_t max_tree_bytes = unbounded_tree);

// The same reading into the values of a compact document (emptied first,
// its storage kept), whose buffers are `out.buffers`, with `stacks` the
// builder's room: it accepts and refuses
// what read_json does, for the same reason and at the same offset, but for
// the memory bound, which here is `max_bytes` of the values' own storage.
json_error read_compact(const char* text, const char* end, compact_values& out, compact_stacks& stacks,
                        std::size_t max_bytes, std::size_t& offset);

}  // namespace detail
}  // namespace kiv

#endif
