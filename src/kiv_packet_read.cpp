// Packet decoding: a text frame's header through the frame header reader,
// its JSON, and the attachment frames that a binary packet collects before
// its JSON is read. The one place where a header's fault becomes parse's
// exception.
#include <memory>
#include <stdexcept>
#include <string>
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

// Reads a JSON text to its end: text after a NUL byte, where the reader
// stops, counts as trailing text. What does not read gives a null message.
std::shared_ptr<message> read_message(const std::string& frame, std::size_t start, const buffer_list& buffers,
                                      std::size_t max_tree_bytes, json_error& error) {
    json_result result = detail::read_json(frame, start, buffers, max_tree_bytes);
    error = result && result.offset != frame.size() - start ? json_error::trailing_text : result.error;
    return result ? std::move(result.value) : null_message::create();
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

bool packet::parse(const std::string& payload) { return decode(payload); }

bool packet::parse(std::string&& payload) { return decode(std::move(payload)); }

template <typename Frame>
bool packet::decode(Frame&& payload) {
    const detail::frame_header header = detail::read_frame_header(payload);
    json_error ignored;
    return take(std::forward<Frame>(payload), header, detail::unbounded_tree, ignored);
}

template <typename Frame>
bool packet::take(Frame&& frame, const detail::frame_header& header, std::size_t max_tree_bytes, json_error& error) {
    message_.reset();
    frame_ = static_cast<frame_type>(header.frame);
    pack_id_ = -1;
    buffers_.clear();
    pending_buffers_ = 0;
    error = json_error::none;
    if (header.is_message())
        type_ = static_cast<type>(header.type);
    if (header.has_nsp)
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
    message_ = read_message(frame, header.json_start, buffer_list(), max_tree_bytes, error);
    return false;
}

template bool packet::take(const std::string&, const detail::frame_header&, std::size_t, json_error&);
template bool packet::take(std::string&&, const detail::frame_header&, std::size_t, json_error&);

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

bool packet::collect(std::shared_ptr<const std::string> frame, std::size_t max_tree_bytes, json_error& error) {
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
    message_ = read_message(*json, 0, attachments, max_tree_bytes, error);
    buffers_.clear();
    pending_buffers_ = 0;
    return false;
}

}  // namespace kiv
