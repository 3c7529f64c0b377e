// The packet manager: packets to and from the frames of a transport.
//
// put_text and put_binary report a frame_outcome for each frame and throw
// nothing for what a peer sends; put_payload reports nothing and raises the
// codec's number exceptions (see packet_manager).
//
// Threads: a manager is used by one thread at a time; the frames it hands
// out may be read on any thread.
#ifndef KIV_PACKET_MANAGER_H
#define KIV_PACKET_MANAGER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kiv_document.h"
#include "kiv_export.h"
#include "kiv_packet_record.h"
#include "kiv_types.h"

namespace kiv {

// Streams packets to and from a transport through two callbacks.
//
// Outgoing, encode() hands a packet's text frame and then each of its
// attachments to the encode callback. Incoming, frames arrive one at a time,
// in either of two ways:
// - put_text() and put_binary(), for transports that tell text from binary
//   messages themselves. put_binary() takes an attachment's bytes exactly as
//   the sender's encode callback handed them out. Both report a
//   frame_outcome and deliver only packets that accept() could have
//   written: a header written otherwise (a number with a sign, white space,
//   a leading zero or text after it; a binary type without its count; a
//   namespace that does not follow the header), JSON that does not read,
//   and placeholders that name no attachment, or a binary packet none of
//   whose attachments is named, are reported and dropped. So every packet
//   they deliver can be handed to accept() unchanged and reads back equal:
//   the same frame kind, type, namespace, ack id and message. Nothing a
//   peer sends makes them throw; only std::bad_alloc and the decode
//   callback's own exceptions pass.
// - put_payload(), for one stream of frames: a text frame begins with "4", an
//   attachment frame with the byte 0x04 (the transport's framing, kept in the
//   attachment's bytes); anything else, the empty frame included, is decoded
//   as a packet of its own and delivered, with packet::parse's leniency: JSON
//   that does not read gives a null message. It reports nothing and raises
//   the codec's number exceptions.
// Pings "2" and pongs "3" are delivered as packets of their frame kind; the
// manager answers nothing itself (a transport answers a ping with a pong).
// The manager holds the one packet whose attachments are still to come and
// hands every finished packet to the decode callback.
//
// Memory a peer can make it hold is bounded by two limits:
// - get_max_pending_bytes(): what the waiting packet holds (its JSON text
//   and the attachments collected so far, counted by the capacity of the
//   strings handed over, by the size of those copied), and, through
//   put_text(), any one text frame. A frame that would pass it is reported
//   as over_limit and dropped, and so is the waiting packet it fed.
// - get_max_tree_bytes(): what the tree decoded from one packet may hold.
//   A tree holds less than kiv::max_tree_bytes_per_json_byte times its JSON
//   text's size plus 4 KiB; one that would pass the limit is not built
//   (put_text and put_binary report over_limit, put_payload delivers a null
//   message).
//
// Callbacks run inside encode() and the put functions, on the caller's
// thread; they may call encode(), the put functions and reset(), but must not
// replace the callbacks while one of them runs. The packet handed to the
// decode callback lives until the callback returns. A packet that waited
// before a call that throws still waits after it, as it was, with one
// exception: a packet completed by the call has been taken out for delivery,
// and when the decode callback throws it is gone.
//
// Threads: a manager is used by one thread at a time. The frames it hands
// out are immutable and may be kept and read on any thread.
class KIV_API packet_manager {
public:
    // Takes each packet decoded from the frames put in.
    using decode_callback_t = std::function<void(packet const&)>;
    // Takes each frame that encode() makes: is_binary is false for the text
    // frame, true for an attachment.
    using encode_callback_t = std::function<void(bool is_binary, std::shared_ptr<const std::string> const& frame)>;

    // The byte limit of a new manager: room for photos and voice clips, while
    // a flood from a peer costs a client no more than this.
    static constexpr std::size_t default_max_pending_bytes = std::size_t{16} << 20;
    // The tree limit of a new manager.
    static constexpr std::size_t default_max_tree_bytes = std::size_t{64} << 20;

    // An empty function clears the callback.
    void set_decode_callback(decode_callback_t const& decode_callback);
    void set_encode_callback(encode_callback_t const& encode_callback);

    // Drops the packet that waits for attachments, if any, undelivered.
    void reset();

    // Encodes `pack` (settling its type) and hands its frames to
    // `encode_callback` or, when that is empty, to the stored one: the text
    // frame as (false, text), then each attachment as (true, buffer), the
    // message's own buffers, in placeholder order.
    void encode(packet& pack, encode_callback_t const& encode_callback = encode_callback_t()) const;

    // The most bytes the waiting packet, or one text frame, may hold.
    // Lowering it below what the waiting packet holds now drops that packet.
    void set_max_pending_bytes(std::size_t max_bytes);
    std::size_t get_max_pending_bytes() const { return max_pending_bytes_; }
    // The bytes the waiting packet holds now; 0 when none waits.
    std::size_t get_pending_bytes() const { return pending_bytes_; }
    // The packet that waits for attachments, as its text frame read (no
    // message yet), or nullptr; valid until the manager is next fed or reset.
    const packet* waiting_packet() const { return partial_packet_.get(); }
    // The most bytes the tree decoded from one packet may hold.
    void set_max_tree_bytes(std::size_t max_bytes) { max_tree_bytes_ = max_bytes; }
    std::size_t get_max_tree_bytes() const { return max_tree_bytes_; }

    // Opts in to the compact read path (off in a new manager): each packet's
    // JSON is read into a compact document (kiv_document.h) instead of a
    // tree. The packet's view() reads it with the answers a view of the
    // tree gives, and get_message() builds the tree at its first call, once,
    // safely from several threads. Every outcome is as on the tree path but
    // for the tree limit, which here bounds the document's own memory, far
    // smaller than a tree's. The manager reads the next packet into the
    // same storage when no packet holds it any more, so that a steady stream
    // allocates no document per packet; a packet the application kept (or
    // copied) keeps its document, and the manager takes fresh storage. Until
    // the next packet the storage still shares the last one's attachments.
    // Like the other settings, for the thread that feeds the manager; the
    // packets it delivers may be read, kept and dropped on any thread.
    void set_compact(bool compact) { compact_ = compact; }
    bool is_compact() const { return compact_; }

    // Each put function borrows its frame for the call and copies what it
    // must keep once, or takes the frame over without a copy (a frame handed
    // over may then be consumed even when the call throws).

    // A text message of the transport: a packet text frame, a ping or a pong.
    frame_outcome put_text(std::string const& frame);
    frame_outcome put_text(std::string&& frame);
    // A binary message of the transport: the bytes of one attachment.
    frame_outcome put_binary(std::string const& bytes);
    frame_outcome put_binary(std::string&& bytes);

    // One frame of a stream that marks attachments with a leading 0x04.
    void put_payload(std::string const& payload);
    void put_payload(std::string&& payload);

private:
    template <typename Frame>
    void put(Frame&& payload);
    template <typename Frame>
    frame_outcome text(Frame&& frame);
    template <typename Bytes>
    frame_outcome attachment(Bytes&& bytes, bool as_written);
    frame_outcome finish(packet const& pack, json_error error) const;
    // The storage to read the next packet into, or nullptr on the tree path.
    std::shared_ptr<compact_message>* compact_storage();
    std::unique_ptr<packet> fresh_packet();
    void recycle(std::unique_ptr<packet>& pack);
    void deliver(packet const& pack) const;

    decode_callback_t decode_callback_;
    encode_callback_t encode_callback_;
    std::unique_ptr<packet> partial_packet_;
    std::size_t max_pending_bytes_ = default_max_pending_bytes;
    std::size_t pending_bytes_ = 0;
    std::size_t max_tree_bytes_ = default_max_tree_bytes;
    bool compact_ = false;
    std::shared_ptr<compact_message> storage_;
    std::unique_ptr<packet> spare_packet_;
};

}  // namespace kiv

#endif
