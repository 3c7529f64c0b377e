// The packet manager: hands encoded frames to the transport and assembles
// incoming frames into packets.
#include <memory>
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

void packet_manager::reset() { partial_packet_.reset(); }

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

void packet_manager::put_payload(std::string const& payload) { put(payload); }

void packet_manager::put_payload(std::string&& payload) { put(std::move(payload)); }

template <typename Frame>
void packet_manager::put(Frame&& payload) {
    if (packet::is_text_message(payload)) {
        auto pack = std::make_unique<packet>();
        if (pack->parse(payload))
            partial_packet_ = std::move(pack);  // a packet waiting until now is dropped
        else
            deliver(*pack);
    } else if (packet::is_binary_message(payload)) {
        if (!partial_packet_ || partial_packet_->parse_buffer(std::forward<Frame>(payload)))
            return;
        const std::unique_ptr<packet> complete = std::move(partial_packet_);
        deliver(*complete);
    } else {
        packet pack;
        pack.parse(payload);
        deliver(pack);
    }
}

void packet_manager::deliver(packet const& pack) const {
    if (decode_callback_)
        decode_callback_(pack);
}

}  // namespace kiv
