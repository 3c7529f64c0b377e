// JSON text without a packet: the frame's own writer and reader, with why and
// where reading stopped.
#include <kiv/kiv_json.h>

#include "detail/json_reader.h"
#include "detail/json_writer.h"

namespace kiv {

std::string to_json(const std::shared_ptr<message>& msg, buffer_list& buffers) { return to_json(msg.get(), buffers); }

std::string to_json(const message* msg, buffer_list& buffers) {
    std::string text;
    if (msg)
        detail::write_json(*msg, text, buffers);
    return text;
}

json_result parse_json(std::string_view text, const buffer_list& buffers) {
    // The reader wants a NUL after the text, and stops at the first NUL.
    const std::string terminated(text);
    json_result result = detail::read_json(terminated.c_str(), terminated.c_str() + terminated.size(), buffers);
    if (result && result.offset != text.size())
        return json_result{nullptr, json_error::trailing_text, result.offset};
    return result;
}

}  // namespace kiv
