// One packet and its codec: the packet record, how it is written as frames
// (accept) and read back from them (parse, parse_buffer), and the names of
// frame kinds, packet types and frame outcomes.
//
// A packet (frame kind, packet type, namespace, ack id, message) travels as
// one text frame followed by one binary frame per binary value of its
// message:
//
//     452-/nsp,1001{"bin1":{"_placeholder":true,"num":0},"desc":"..."}
//     ^^^ ^^^^ ^^^^ compact JSON; binary values become numbered placeholders
//     ||| |    ack id
//     ||| namespace (left out for "/")
//     ||attachment count and "-" (only when there are attachments)
//     |packet type
//     frame kind
//
// Encoding never copies a string or binary of the message. Decoding reads a
// text frame in place and copies each attachment frame once (or takes it
// over); binary messages then share the collected frames.
//
// The bools of accept, parse and parse_buffer say whether more frames
// follow, not whether the call worked. Faults are exceptions: accept's
// refusal of a packet that a peer could not read back (std::invalid_argument,
// see accept), the standard library's std::invalid_argument or
// std::out_of_range (what(): "stoul" or "stoi") for malformed numbers in a
// frame header, an attachment count above max_attachments included, and
// std::bad_alloc. JSON text that does not read gives a null message.
// frame_outcome is what a packet_manager (kiv_packet_manager.h) reports.
//
// Threads: see packet; the name functions keep no state.
#ifndef KIV_PACKET_RECORD_H
#define KIV_PACKET_RECORD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kiv_document.h"
#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"
#include "kiv_view.h"

namespace kiv {

namespace detail {
struct frame_header;
}

// One packet: frame kind, packet type, namespace, ack id and message.
//
// Threads: a packet is used by one thread at a time; encoding writes its
// settled type into it. Its message may be read on any thread (see
// kiv_message.h).
class KIV_API packet {
public:
    // The transport's frame kinds: a ping, a pong, or a packet of a message.
    enum frame_type : std::int32_t {
        frame_ping = 2,    // "2": asks the peer for a pong
        frame_pong = 3,    // "3": answers a ping
        frame_message = 4  // "4": a packet of one of the types below
    };

    // type_undetermined is a bit, set until accept() settles the type.
    enum type : std::int32_t {
        type_connect = 0,         // joins a namespace
        type_event = 2,           // an event: its message names it first
        type_ack = 3,             // answers an event that carried an ack id
        type_error = 4,           // an error the peer reports, such as a refused connect
        type_binary_event = 5,    // an event with attachments
        type_binary_ack = 6,      // an ack with attachments
        type_undetermined = 0x10  // the type is still to be settled by accept()
    };

    // An event, or an ack when `is_ack`; a negative `pack_id` means none.
    packet(const std::string& nsp, const std::shared_ptr<message>& msg, int pack_id, bool is_ack);
    // A packet of the given type, without ack id.
    packet(type type, const std::string& nsp, const std::shared_ptr<message>& msg);
    // A transport frame without payload, such as a ping.
    explicit packet(frame_type frame);
    // An empty packet to decode into.
    packet();

    // The fields, as made or decoded.
    frame_type get_frame() const { return frame_; }
    type get_type() const { return type_; }
    const std::string& get_nsp() const { return nsp_; }
    // The message tree; a temporary packet hands its pointer over, so that
    // no view or reference outlives the packet that held the tree. A packet
    // that a compact manager decoded (see packet_manager::set_compact)
    // builds the tree at the first call, once, also when several threads
    // call at once, and shares it with its copies; the tree is then as the
    // tree path would have built it.
    const std::shared_ptr<message>& get_message() const& { return compact_ ? compact_.get()->tree() : message_; }
    std::shared_ptr<message> get_message() && {
        if (compact_)
            return compact_.get()->tree();  // shared with the packet's copies
        return std::move(message_);
    }
    // A view of the message: of the compact document when the packet was
    // decoded into one (no tree is built), else of get_message(). Valid
    // while the packet, or a copy of it, lives: not for a temporary packet.
    message_view view() const& { return compact_ ? compact_.get()->document().root() : message_view(message_); }
    message_view view() && = delete;
    // Whether the packet holds its message as a compact document, and that
    // document (nullptr for a tree).
    bool is_compact() const { return static_cast<bool>(compact_); }
    const compact_document* get_document() const { return compact_ ? &compact_.get()->document() : nullptr; }
    // The ack id's 32 bits, unsigned: "none" reads as 0xFFFFFFFF.
    std::uint32_t get_pack_id() const { return static_cast<std::uint32_t>(pack_id_); }
    // Whether the packet carries an ack id (get_pack_id() then tells which):
    // a negative one means none, and is never written.
    bool has_pack_id() const { return pack_id_ >= 0; }

    // The kind of a message packet, whether or not accept() has settled its
    // type yet; false for transport frames and unknown types. Whether it is
    // binary is known for certain once accept() or parse() has run.
    bool is_event() const { return is_message_frame_of(type_event, type_binary_event); }
    bool is_ack() const { return is_message_frame_of(type_ack, type_binary_ack); }
    bool is_binary() const { return is_message_frame_of(type_binary_event, type_binary_ack); }
    // The name of an event: the first element of its message when that is a
    // string, as a view into the message. Empty for anything else.
    std::optional<std::string_view> event_name() const;
    // While a decoded binary packet waits: how many attachment frames are
    // still awaited; 0 otherwise.
    std::uint32_t pending_attachments() const { return pending_buffers_; }

    // Appends the text frame to `payload` and the binaries to `buffers`, and
    // settles the packet type. True when binary frames must follow.
    //
    // A packet that accept writes is read back by parse and parse_buffer, and
    // by a packet_manager, with the same frame kind and, for frame_message,
    // the same settled type, namespace ("" reads back as "/"), ack id (a
    // negative one as none, -1) and message (non-finite doubles as null).
    // Entries already in `buffers` count as attachments and shift the
    // placeholder numbers. Settling clears type_undetermined and makes an
    // event or ack binary exactly when binaries follow: type_binary_event
    // without them is written as type_event, and so for acks. Any other frame
    // kind is written as its digit alone, whatever else the packet holds.
    //
    // What could not be read back so is refused with std::invalid_argument,
    // whose what() names the problem, and with the payload, the buffer list
    // and the type left as they were:
    // - a frame kind other than ping, pong and message, which a manager's
    //   text entry does not read;
    // - a packet type outside 0 to 6 once type_undetermined is cleared;
    // - a namespace other than "" that does not begin with "/" or holds a
    //   "," (the decoder ends it at the frame's first one);
    // - a message that is a number, boolean or null: the decoder finds JSON
    //   by its first byte, a quotation mark, bracket or brace;
    // - a message nesting deeper than max_json_depth, or holding an object
    //   whose member "_placeholder" is true, which a peer reads as a binary;
    // - attachments on a type other than an event or ack (a peer reads a
    //   count for those alone), or on a packet without a message;
    // - a binary without a buffer, for which there is no frame to send;
    // - a string or key holding a high surrogate's three bytes right before a
    //   low one's, which a peer would read back as one four-byte character.
    // An empty pointer inside an array or object is written as null, and so
    // reads back as a null node: the one change a read-back makes.
    bool accept(std::string& payload, buffer_list& buffers);

    // Decodes a text frame into this packet, replacing what it held, with
    // the decoder's tolerances for headers that no encoder writes (see
    // packet_manager::put_text for the entry that reports them). True
    // when the packet now awaits attachment frames through parse_buffer; a
    // binary packet that announces 0 attachments is complete at once. JSON
    // text that does not read gives a null message. A
    // count above max_attachments raises std::out_of_range ("stoul") and,
    // like every unreadable count, leaves the packet with no message and
    // nothing awaited. The first form copies the JSON text of a binary packet
    // once; the second takes the frame over for it (after an exception it
    // may have been consumed).
    bool parse(const std::string& payload);
    bool parse(std::string&& payload);

    // Collects one attachment frame, every byte of it. True while more are
    // awaited; false once the message is built, or when none was awaited
    // (the frame is then ignored). The first form copies the frame once; the
    // second takes it over without a copy. An exception while the last frame
    // is decoded (std::bad_alloc) changes nothing: the packet still awaits
    // that frame, its JSON text and earlier attachments kept.
    bool parse_buffer(const std::string& buf_payload);
    bool parse_buffer(std::string&& buf_payload);

    // Classify a raw frame by its first byte.
    static bool is_message(const std::string& payload);
    static bool is_text_message(const std::string& payload);    // "4"
    static bool is_binary_message(const std::string& payload);  // 0x04
    // A text frame of a kind this layer knows: a message "4", a ping "2" or
    // a pong "3". Anything else (empty, "hello") is not a packet frame.
    static bool is_packet_frame(const std::string& payload);
    // Where the JSON text of a text frame begins, as the decoder finds it
    // after the header; std::string::npos when the frame holds none. Lets a
    // tool point at a fault in the JSON by its byte in the frame. Reads only
    // its argument: safe from several threads.
    static std::size_t json_start(const std::string& payload);
    // False for a message frame whose type byte is not one of the types 0 to
    // 6; true for every other decoded packet.
    bool has_known_type() const;

private:
    friend class packet_manager;

    template <typename Frame>
    bool decode(Frame&& payload);
    // Takes in a frame whose header reads as `header` (faults raised as
    // parse raises them), into a packet that holds no message, buffers or
    // awaited attachments; and a last attachment. True while attachments are
    // awaited. `error` tells how the JSON of a completed packet read.
    // With `compact`, the manager's storage, the message is read into it
    // instead of a tree, and the packet borrows the storage when it read
    // (see compact_lease::lend).
    template <typename Frame>
    bool take(Frame&& frame, const detail::frame_header& header, std::size_t max_tree_bytes, json_error& error,
              std::shared_ptr<compact_message>* compact = nullptr);
    bool collect(std::shared_ptr<const std::string> frame, std::size_t max_tree_bytes, json_error& error,
                 std::shared_ptr<compact_message>* compact = nullptr);
    void read_message(const std::string& text, std::size_t start, buffer_list&& buffers, std::size_t max_tree_bytes,
                      json_error& error, std::shared_ptr<compact_message>* compact);
    bool is_message_frame_of(type a, type b) const {
        const int settled = type_ & ~type_undetermined;
        return frame_ == frame_message && (settled == a || settled == b);
    }

    frame_type frame_;
    type type_;
    std::string nsp_;
    std::int32_t pack_id_;
    std::shared_ptr<message> message_;
    compact_lease compact_;  // set instead of message_ for a compact packet
    // Decoding state of a binary packet: the attachments still awaited, and
    // the JSON text followed by the attachments received so far.
    std::uint32_t pending_buffers_;
    buffer_list buffers_;
};

// What became of one incoming frame.
enum class frame_outcome {
    delivered,      // a packet was complete and went to the decode callback
    waiting,        // a packet waits for more attachments: this frame's, or the one it fed
    replaced,       // this frame's packet waits; the one that waited before was dropped
    ignored,        // an attachment while no packet waits: dropped
    not_a_packet,   // a text frame that is empty or of a frame kind this layer does not know: dropped
    malformed,      // a header that is not as an encoder writes it (a type, count, namespace or ack id
                    // that cannot be read, is out of range or is written otherwise), or a message whose
                    // placeholders do not match its attachments: dropped
    over_limit,     // the frame, or the packet waiting for it, would pass the byte limit, or its tree the
                    // tree limit: dropped, and a waiting packet that the frame fed or replaced with it
    malformed_json  // a packet whose JSON text does not read (syntax, depth, a number too big, text after
                    // it): dropped
};

// The outcome in a few words, for logs: "delivered", "not a packet", ...
KIV_API const char* describe(frame_outcome outcome);
// The outcome as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(frame_outcome outcome);

// The name of a frame kind ("ping", "pong", "message") or of a packet type
// ("connect", "event", "binary_ack", ...); nullptr for one this layer does
// not know. One table serves the decoder, the encoder, printing and tools.
KIV_API const char* frame_name(int frame);
KIV_API const char* type_name(int type);

}  // namespace kiv

// frame_outcome converts to std::error_code.
namespace std {
template <>
struct is_error_code_enum<kiv::frame_outcome> : true_type {};
}  // namespace std

#endif
