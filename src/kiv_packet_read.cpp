// Packet decoding: the frame header of a text frame, its JSON, and the
// attachment frames that a binary packet collects before its JSON is read.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <kiv/kiv_packet.h>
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

// JSON text that does not read gives a null message.
std::shared_ptr<message> json_message(json_result&& result) {
    return result ? std::move(result.value) : null_message::create();
}

}  // namespace

bool packet::parse(const std::string& payload) { return decode(payload); }

bool packet::parse(std::string&& payload) { return decode(std::move(payload)); }

template <typename Frame>
bool packet::decode(Frame&& payload) {
    message_.reset();
    // payload[size()] is the terminating NUL: an empty frame reads as -48.
    frame_ = static_cast<frame_type>(static_cast<signed char>(payload[0]) - '0');
    pack_id_ = -1;
    buffers_.clear();
    pending_buffers_ = 0;

    std::size_t pos = 1;
    if (frame_ == frame_message) {
        type_ = static_cast<type>(static_cast<signed char>(payload[1]) - '0');
        if (type_ < type_connect || type_ > type_binary_ack)
            return false;
        pos = 2;
        if (type_ == type_binary_event || type_ == type_binary_ack) {
            const std::size_t dash = payload.find('-');
            const std::size_t count_length = dash == std::string::npos ? std::string::npos : dash - 2;
            const unsigned long count = std::stoul(payload.substr(2, count_length));
            if (count > max_attachments)
                throw std::out_of_range("stoul");
            pending_buffers_ = static_cast<std::uint32_t>(count);
            pos = dash + 1;  // without "-" this wraps round to the start of the frame
        }
    }

    // A message frame without JSON may still end in an ack id, as the
    // encoder writes an ack without message: "43/nsp,12".
    const auto read_trailing_pack_id = [&] {
        if (frame_ == frame_message && pos < payload.size())
            pack_id_ = std::stoi(payload.substr(pos));
    };

    std::size_t start = payload.find_first_of("{[\"/", pos);
    if (start == std::string::npos) {
        nsp_ = "/";
        read_trailing_pack_id();
        return false;
    }
    if (payload[start] == '/') {
        const std::size_t comma = payload.find(',');
        if (comma == std::string::npos) {
            nsp_ = payload.substr(start);
            return false;
        }
        nsp_ = comma < start ? payload.substr(start) : payload.substr(start, comma - start);
        pos = comma + 1;
        const bool comma_ends_namespace = comma > start;
        start = payload.find_first_of("\"[{", pos);
        if (start == std::string::npos) {
            if (comma_ends_namespace)
                read_trailing_pack_id();
            return false;
        }
    } else {
        nsp_ = "/";
    }

    if (pos < start)
        pack_id_ = std::stoi(payload.substr(pos, start - pos));

    // A binary packet that announces attachments waits for them; any other
    // packet, one that announces none included, is complete now.
    if (pending_buffers_ != 0) {
        buffers_.push_back(json_text(std::forward<Frame>(payload), start));
        return true;
    }
    message_ = json_message(detail::read_json(payload, start, buffer_list()));
    return false;
}

bool packet::parse_buffer(const std::string& buf_payload) {
    return pending_buffers_ != 0 && collect(std::make_shared<const std::string>(buf_payload));
}

bool packet::parse_buffer(std::string&& buf_payload) {
    return pending_buffers_ != 0 && collect(std::make_shared<const std::string>(std::move(buf_payload)));
}

bool packet::collect(std::shared_ptr<const std::string> frame) {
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
    message_ = json_message(detail::read_json(*json, 0, attachments));
    buffers_.clear();
    pending_buffers_ = 0;
    return false;
}

}  // namespace kiv
