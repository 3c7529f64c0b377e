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

// Reads the JSON of `frame` from `start` on, in place, into a tree whose
// placeholders stand for `buffers`. Text that does not parse, nests deeper
// than max_json_depth or holds a number too big for a double gives a null
// message.
std::shared_ptr<message> read_json(const std::string& frame, std::size_t start, const buffer_list& buffers);

// The same reading of [text, end), where *end is a readable NUL, that tells
// why it stopped and where (an offset from `text`): at a too deep array or
// object its bracket, at a too big number its first byte. The text ends at
// its first NUL byte, so reading stops there at the latest.
json_result read_json(const char* text, const char* end, const buffer_list& buffers);

}  // namespace detail
}  // namespace kiv

#endif
