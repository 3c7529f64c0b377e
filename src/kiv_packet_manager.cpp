// The packet manager: hands encoded frames to the transport and assembles
// incoming frames into packets, holding what a peer sends to its limits.
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <kiv/kiv_packet.h>

#include "detail/frame_header.h"
#include "detail/json_reader.h"
#include "detail/packet_types.h"

namespace kiv {

namespace {

// What a frame costs once the manager keeps it: one handed over keeps its
// whole allocation (a large read buffer, say), a copy or a short string
// held in place its size.
template <typename Frame>
std::size_t held_bytes(const std::string& frame) {
    if constexpr (std::is_lvalue_reference<Frame>::value) {
        return frame.size();
    } else {
        static const std::size_t in_place = std::string().capacity();
        return frame.capacity() > in_place ? frame.capacity() : frame.size();
    }
}

// What a decoded message would lose if it were sent on: a placeholder that
// named no attachment went in as an empty pointer (and would go out as
// null), and a binary packet whose attachments were all left unnamed would
// go out as a plain one.
struct relay_facts {
    bool has_empty_pointer = false;
    bool has_binary = false;
};

// Over a view, so that a compact packet is checked without its tree.
void gather(message_view msg, relay_facts& facts) {
    if (!msg) {
        facts.has_empty_pointer = true;
        return;
    }
    if (msg.is(message::flag_binary)) {
        facts.has_binary = true;
    } else if (msg.is(message::flag_array)) {
        for (message_view element : msg)
            gather(element, facts);
    } else if (msg.is(message::flag_object)) {
        for (auto [key, member] : msg.members())
            gather(member, facts);
    }
}

bool relays_as_read(const packet& pack) {
    const message_view msg = pack.view();
    if (!msg)
        return true;  // a packet without JSON, or whose whole message is an unnamed placeholder
    if (pack.is_compact()) {
        const compact_values& values = pack.get_document()->values();
        if (values.counted)
            return values.empty_pointers == 0 && (values.binaries != 0) == pack.is_binary();
    }
    relay_facts facts;
    gather(msg, facts);  // a decoded message nests at most max_json_depth deep
    return !facts.has_empty_pointer && facts.has_binary == pack.is_binary();
}

}  // namespace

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

frame_outcome packet_manager::put_text(std::string const& frame) { return text(frame); }

frame_outcome packet_manager::put_text(std::string&& frame) { return text(std::move(frame)); }

frame_outcome packet_manager::put_binary(std::string const& bytes) { return attachment(bytes, true); }

frame_outcome packet_manager::put_binary(std::string&& bytes) { return attachment(std::move(bytes), true); }

void packet_manager::put_payload(std::string const& payload) { put(payload); }

void packet_manager::put_payload(std::string&& payload) { put(std::move(payload)); }

// A stream frame that is not an attachment is decoded as a text frame, as
// packet::parse reads it: only one that begins with "4" can announce
// attachments, every other is delivered as its frame kind.
template <typename Frame>
void packet_manager::put(Frame&& payload) {
    if (packet::is_binary_message(payload)) {
        attachment(std::forward<Frame>(payload), false);
        return;
    }
    const std::size_t held = held_bytes<Frame>(payload);
    const detail::frame_header header = detail::read_frame_header(payload);
    std::unique_ptr<packet> pack = fresh_packet();
    if (!header.has_nsp)
        pack->nsp_.clear();  // as a new packet's, which take leaves
    json_error ignored;
    if (!pack->take(std::forward<Frame>(payload), header, max_tree_bytes_, ignored, compact_storage())) {
        deliver(*pack);
        recycle(pack);
        return;
    }
    if (held > max_pending_bytes_) {
        reset();
        return;
    }
    partial_packet_ = std::move(pack);
    pending_bytes_ = held;
}

template <typename Frame>
frame_outcome packet_manager::text(Frame&& frame) {
    // The header's frame kind is the first byte, as is_packet_frame reads it.
    const detail::frame_header header = detail::read_frame_header(frame);
    if (!detail::is_known_frame_kind(header.frame))
        return frame_outcome::not_a_packet;
    if (header.status != detail::header_status::read || !header.as_written)
        return frame_outcome::malformed;
    const std::size_t held = held_bytes<Frame>(frame);
    if (held > max_pending_bytes_) {
        // A newer announcing frame would have replaced the waiting packet.
        if (header.attachments != 0)
            reset();
        return frame_outcome::over_limit;
    }
    std::unique_ptr<packet> pack = fresh_packet();
    json_error error;
    if (!pack->take(std::forward<Frame>(frame), header, max_tree_bytes_, error, compact_storage())) {
        const frame_outcome outcome = finish(*pack, error);
        recycle(pack);
        return outcome;
    }
    // A newer announcing frame replaces the waiting packet, whose attachments
    // would have come before it.
    const bool replaces = partial_packet_ != nullptr;
    partial_packet_ = std::move(pack);
    pending_bytes_ = held;
    return replaces ? frame_outcome::replaced : frame_outcome::waiting;
}

template <typename Bytes>
frame_outcome packet_manager::attachment(Bytes&& bytes, bool as_written) {
    if (!partial_packet_)
        return frame_outcome::ignored;
    const std::size_t held = held_bytes<Bytes>(bytes);
    if (held > max_pending_bytes_ - pending_bytes_) {
        reset();
        return frame_outcome::over_limit;
    }
    json_error error;
    auto frame = std::make_shared<const std::string>(std::forward<Bytes>(bytes));
    const bool is_last = partial_packet_->pending_attachments() <= 1;
    if (partial_packet_->collect(std::move(frame), max_tree_bytes_, error, is_last ? compact_storage() : nullptr)) {
        pending_bytes_ += held;
        return frame_outcome::waiting;
    }
    // Taken out before delivery: the callback may feed this manager again.
    std::unique_ptr<packet> complete = std::move(partial_packet_);
    pending_bytes_ = 0;
    frame_outcome outcome = frame_outcome::delivered;
    if (as_written)
        outcome = finish(*complete, error);
    else
        deliver(*complete);
    recycle(complete);
    return outcome;
}

frame_outcome packet_manager::finish(packet const& pack, json_error error) const {
    if (error == json_error::too_large)
        return frame_outcome::over_limit;
    if (error != json_error::none)
        return frame_outcome::malformed_json;
    if (!relays_as_read(pack))
        return frame_outcome::malformed;
    deliver(pack);
    return frame_outcome::delivered;
}

// A packet record to decode into: the one a finished packet left, so that a
// steady stream allocates none (a callback that feeds the manager again gets
// a new one).
std::unique_ptr<packet> packet_manager::fresh_packet() {
    if (spare_packet_)
        return std::move(spare_packet_);
    return std::make_unique<packet>();
}

// Keeps a delivered packet's record for the next frame, as a new one (its
// buffers' room kept), its message let go at once: its tree, or the compact
// storage it borrowed, which comes back to the manager unless the manager
// took fresh storage meanwhile (a callback that fed it again).
void packet_manager::recycle(std::unique_ptr<packet>& pack) {
    if (storage_)
        pack->compact_ = compact_lease();
    else
        storage_ = pack->compact_.take_back();
    // As packet() holds it, but for the namespace: every header the manager
    // takes in names one (put clears it for those that do not), so that the
    // usual "/" is not written again.
    pack->message_.reset();
    pack->frame_ = packet::frame_message;
    pack->type_ = packet::type_undetermined;
    pack->pack_id_ = -1;
    pack->pending_buffers_ = 0;
    pack->buffers_.clear();
    if (!spare_packet_)
        spare_packet_ = std::move(pack);
}

std::shared_ptr<compact_message>* packet_manager::compact_storage() {
    if (!compact_)
        return nullptr;
    if (storage_ && storage_->is_free())
        storage_->drop_tree();  // the document is emptied as the next text is read into it
    else
        storage_ = std::make_shared<compact_message>();
    return &storage_;
}

void packet_manager::deliver(packet const& pack) const {
    if (decode_callback_)
        decode_callback_(pack);
}

}  // namespace kiv
