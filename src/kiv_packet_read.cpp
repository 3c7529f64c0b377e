// Packet decoding: a text frame's header through the frame header reader,
// its JSON, and the attachment frames that a binary packet collects before
// its JSON is read. The one place where a header's fault becomes parse's
// exception.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/kiv_packet.h>

#include "detail/frame_header.h"
#include "detail/json_reader.h"

namespace kiv {

namespace {

// The JSON text of a binary packet, kept until its attachments have arrived.
std::shared_ptr<const std::string> json_text(const std::string& frame, std::size_t start) {
    return std::make_shared<const std::string>(frame, start);
}

std::shared_ptr<const std::string> json_text(std::string&& frame, std::size_t start) {
    frame.erase(0, start);
    return std::make_shared<const std::string>(std::move(frame));
}

// Whether `held` is `text` already, as a reused record's namespace often
// is. Byte by byte: a namespace is short, and the library's compare, called
// for "/" on every packet, cost more than the rest of the header.
bool holds(const std::string& held, std::string_view text) {
    if (held.size() != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (held[i] != text[i])
            return false;
    return true;
}

// The standard library's own exceptions, with the texts of the functions
// that raise them, for the numbers of a header that do not read.
[[noreturn]] void raise(detail::header_status status) {
    switch (status) {
    case detail::header_status::count_unreadable: throw std::invalid_argument("stoul");
    case detail::header_status::count_out_of_range: throw std::out_of_range("stoul");
    case detail::header_status::id_unreadable: throw std::invalid_argument("stoi");
    default: throw std::out_of_range("stoi");
    }
}

}  // namespace

// Reads a JSON text to its end: text after a NUL byte, where the reader
// stops, counts as trailing text, though the value before it is kept (parse
// reads it so). What does not read gives a null message.
void packet::read_message(const std::string& text, std::size_t start, buffer_list&& buffers, std::size_t max_tree_bytes,
                          json_error& error, std::shared_ptr<compact_message>* compact) {
    const std::size_t length = text.size() - start;
    if (compact) {
        compact_document& document = (*compact)->document_;
        error = document.read(text, start, std::move(buffers), max_tree_bytes);
        if (error != json_error::none) {
            message_ = null_message::create();
            return;
        }
        if (document.offset() != length)
            error = json_error::trailing_text;
        compact_.lend(*compact);
        return;
    }
    json_result result = detail::read_json(text, start, buffers, max_tree_bytes);
    error = result && result.offset != length ? json_error::trailing_text : result.error;
    message_ = result ? std::move(result.value) : null_message::create();
}

bool packet::parse(const std::string& payload) { return decode(payload); }

bool packet::parse(std::string&& payload) { return decode(std::move(payload)); }

template <typename Frame>
bool packet::decode(Frame&& payload) {
    const detail::frame_header header = detail::read_frame_header(payload);
    // What this packet held before; a manager takes in only records that
    // hold nothing.
    message_.reset();
    compact_ = compact_lease();
    buffers_.clear();
    pending_buffers_ = 0;
    json_error ignored;
    return take(std::forward<Frame>(payload), header, detail::unbounded_tree, ignored);
}

template <typename Frame>
bool packet::take(Frame&& frame, const detail::frame_header& header, std::size_t max_tree_bytes, json_error& error,
                  std::shared_ptr<compact_message>* compact) {
    frame_ = static_cast<frame_type>(header.frame);
    pack_id_ = -1;
    error = json_error::none;
    if (header.is_message())
        type_ = static_cast<type>(header.type);
    if (header.has_nsp && !holds(nsp_, header.nsp))
        nsp_ = header.nsp;
    if (header.status == detail::header_status::unknown_type)
        return false;
    if (header.status != detail::header_status::read) {
        if (header.has_nsp)
            pending_buffers_ = header.attachments;
        raise(header.status);
    }
    pack_id_ = header.ack_id;
    if (header.json_start == std::string_view::npos) {
        // Attachments announced by a frame without JSON stay announced,
        // though nothing will collect them.
        pending_buffers_ = header.attachments;
        return false;
    }
    // A binary packet that announces attachments waits for them; any other
    // packet, one that announces none included, is complete now.
    if (header.attachments != 0) {
        buffers_.push_back(json_text(std::forward<Frame>(frame), header.json_start));
        pending_buffers_ = header.attachments;
        return true;
    }
    read_message(frame, header.json_start, buffer_list(), max_tree_bytes, error, compact);
    return false;
}

template bool packet::take(const std::string&, const detail::frame_header&, std::size_t, json_error&,
                           std::shared_ptr<compact_message>*);
template bool packet::take(std::string&&, const detail::frame_header&, std::size_t, json_error&,
                           std::shared_ptr<compact_message>*);

bool packet::parse_buffer(const std::string& buf_payload) {
    json_error ignored;
    return pending_buffers_ != 0 &&
           collect(std::make_shared<const std::string>(buf_payload), detail::unbounded_tree, ignored);
}

bool packet::parse_buffer(std::string&& buf_payload) {
    json_error ignored;
    return pending_buffers_ != 0 &&
           collect(std::make_shared<const std::string>(std::move(buf_payload)), detail::unbounded_tree, ignored);
}

bool packet::collect(std::shared_ptr<const std::string> frame, std::size_t max_tree_bytes, json_error& error,
                     std::shared_ptr<compact_message>* compact) {
    error = json_error::none;
    if (pending_buffers_ > 1) {
        buffers_.push_back(std::move(frame));
        --pending_buffers_;
        return true;
    }

    // The last attachment. Nothing changes until the message is built, so
    // that an exception leaves the packet awaiting this frame as before. The
    // first frame collected is the JSON text (this very frame when none was
    // collected), the others are the attachments in arrival order.
    std::shared_ptr<const std::string> json = frame;
    buffer_list attachments;
    if (!buffers_.empty()) {
        json = buffers_.front();
        attachments.reserve(buffers_.size());
        attachments.assign(buffers_.begin() + 1, buffers_.end());
        attachments.push_back(std::move(frame));
    }
    read_message(*json, 0, std::move(attachments), max_tree_bytes, error, compact);
    buffers_.clear();
    pending_buffers_ = 0;
    return false;
}

}  // namespace kiv
