// The packet manager: hands encoded frames to the transport and assembles
// incoming frames into packets.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "kiv_packet.h"

namespace kiv {

void packet_manager::set_decode_callback(decode_callback_t const& decode_callback) {
    decode_callback_ = decode_callback;
}

void packet_manager::set_encode_callback(encode_callback_t const& encode_callback) {
    encode_callback_ = encode_callback;
}

void packet_manager::reset() {
    partial_packet_.reset();
    pending_bytes_ = 0;
}

void packet_manager::set_max_pending_bytes(std::size_t max_bytes) {
    max_pending_bytes_ = max_bytes;
    if (pending_bytes_ > max_bytes)
        reset();
}

void packet_manager::encode(packet& pack, encode_callback_t const& encode_callback) const {
    const encode_callback_t& chosen = encode_callback ? encode_callback : encode_callback_;
    auto text = std::make_shared<std::string>();
    buffer_list buffers;
    const bool has_buffers = pack.accept(*text, buffers);
    if (!chosen)
        return;
    const std::shared_ptr<const std::string> frame = std::move(text);
    chosen(false, frame);
    if (has_buffers) {
        for (const auto& buffer : buffers)
            chosen(true, buffer);
    }
}

namespace {

// The frame kinds a text message of the transport may carry here.
bool is_known_text_frame(const std::string& frame) {
    if (frame.empty())
        return false;
    const char kind = frame[0];
    return kind == '0' + packet::frame_message || kind == '0' + packet::frame_ping || kind == '0' + packet::frame_pong;
}

// A message frame whose type byte is not one of the seven types.
bool has_unknown_type(const packet& pack) {
    return pack.get_frame() == packet::frame_message &&
           (pack.get_type() < packet::type_connect || pack.get_type() > packet::type_binary_ack);
}

}  // namespace

frame_outcome packet_manager::put_text(std::string const& frame) {
    return is_known_text_frame(frame) ? text(frame, true) : frame_outcome::not_a_packet;
}

frame_outcome packet_manager::put_text(std::string&& frame) {
    return is_known_text_frame(frame) ? text(std::move(frame), true) : frame_outcome::not_a_packet;
}

frame_outcome packet_manager::put_binary(std::string const& bytes) { return attachment(bytes); }

frame_outcome packet_manager::put_binary(std::string&& bytes) { return attachment(std::move(bytes)); }

void packet_manager::put_payload(std::string const& payload) { put(payload); }

void packet_manager::put_payload(std::string&& payload) { put(std::move(payload)); }

// A stream frame that is not an attachment is decoded as a text frame: only
// one that begins with "4" can announce attachments, every other is
// delivered as its frame kind.
template <typename Frame>
void packet_manager::put(Frame&& payload) {
    if (packet::is_binary_message(payload))
        attachment(std::forward<Frame>(payload));
    else
        text(std::forward<Frame>(payload), false);
}

template <typename Frame>
frame_outcome packet_manager::text(Frame&& frame, bool reports_malformed) {
    const std::size_t size = frame.size();
    auto pack = std::make_unique<packet>();
    bool waits = false;
    // Only the decoding is guarded: the same exceptions from the decode
    // callback are the application's and pass on.
    try {
        waits = pack->parse(std::forward<Frame>(frame));
    } catch (const std::invalid_argument&) {
        if (!reports_malformed)
            throw;
        return frame_outcome::malformed;
    } catch (const std::out_of_range&) {
        if (!reports_malformed)
            throw;
        return frame_outcome::malformed;
    }
    if (reports_malformed && has_unknown_type(*pack))
        return frame_outcome::malformed;
    if (!waits) {
        deliver(*pack);
        return frame_outcome::delivered;
    }
    // A newer announcing frame replaces the waiting packet, whose attachments
    // would have come before it.
    const bool replaces = partial_packet_ != nullptr;
    if (size > max_pending_bytes_) {
        reset();
        return frame_outcome::over_limit;
    }
    partial_packet_ = std::move(pack);
    pending_bytes_ = size;
    return replaces ? frame_outcome::replaced : frame_outcome::waiting;
}

template <typename Bytes>
frame_outcome packet_manager::attachment(Bytes&& bytes) {
    if (!partial_packet_)
        return frame_outcome::ignored;
    const std::size_t size = bytes.size();
    if (size > max_pending_bytes_ - pending_bytes_) {
        reset();
        return frame_outcome::over_limit;
    }
    if (partial_packet_->parse_buffer(std::forward<Bytes>(bytes))) {
        pending_bytes_ += size;
        return frame_outcome::waiting;
    }
    // Taken out before delivery: the callback may feed this manager again.
    const std::unique_ptr<packet> complete = std::move(partial_packet_);
    pending_bytes_ = 0;
    deliver(*complete);
    return frame_outcome::delivered;
}

void packet_manager::deliver(packet const& pack) const {
    if (decode_callback_)
        decode_callback_(pack);
}

}  // namespace kiv
