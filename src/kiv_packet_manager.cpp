// The packet manager: hands encoded frames to the transport and assembles
// incoming frames into packets.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <kiv/kiv_packet.h>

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

const char* describe(frame_outcome outcome) {
    switch (outcome) {
    case frame_outcome::delivered: return "delivered";
    case frame_outcome::waiting: return "waiting";
    case frame_outcome::replaced: return "replaced the waiting packet";
    case frame_outcome::ignored: return "ignored: no packet waits";
    case frame_outcome::not_a_packet: return "not a packet";
    case frame_outcome::malformed: return "malformed";
    case frame_outcome::over_limit: return "over the byte limit";
    }
    return "unknown";
}

frame_outcome packet_manager::put_text(std::string const& frame) {
    return packet::is_packet_frame(frame) ? text(frame, true) : frame_outcome::not_a_packet;
}

frame_outcome packet_manager::put_text(std::string&& frame) {
    return packet::is_packet_frame(frame) ? text(std::move(frame), true) : frame_outcome::not_a_packet;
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
    // A binary packet whose frame ends before its JSON announces attachments
    // that nothing could place.
    if (reports_malformed && (!pack->has_known_type() || (!waits && pack->pending_attachments() > 0)))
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
