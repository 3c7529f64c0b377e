// The JSON writer: a message tree to the compact text of a frame.
#ifndef KIV_DETAIL_JSON_WRITER_H
#define KIV_DETAIL_JSON_WRITER_H

#include <string>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>

namespace kiv {
namespace detail {

// Appends the text that RapidJSON's Writer produces for the JSON value of
// `msg` (see accept_message) to `out`, but for lone surrogates, which it
// escapes (see write_string), and the buffers of its binaries to `buffers`,
// numbered from the list's size on entry.
void write_json(const message& msg, std::string& out, buffer_list& buffers);

}  // namespace detail
}  // namespace kiv

#endif
