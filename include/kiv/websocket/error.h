// What the WebSocket layer reports: the errors on_error hands out, what
// became of a packet handed over to send, and how a connection ended. The
// kinds and statuses are also codes of the "kiv" category (kiv_error.h).
//
// Threads: these are values; describe() and make_error_code() keep no state.
#ifndef KIV_WEBSOCKET_ERROR_H
#define KIV_WEBSOCKET_ERROR_H

#include <cstdint>
#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

#include <kiv/kiv_error.h>
#include <kiv/kiv_export.h>
#include <kiv/kiv_packet_record.h>

namespace kiv::websocket {

// Beast's and the system's error codes.
using error_code = boost::system::error_code;

// What went wrong, as on_error reports it.
enum class error_kind {
    connect,            // the server could not be resolved or reached (down, refused, timed out)
    handshake,          // the WebSocket handshake failed or timed out
    connection,         // the connection failed: the peer vanished, timed out, or sent what WebSocket forbids
                        // (such as a text message that is not valid UTF-8)
    message_too_big,    // a message above a read limit: this side's (the peer sent it), or, with
                        // error::by_peer, the peer's (it closed with 1009): the connection ended
    peer_frame,         // the manager dropped a peer's frame (see error::outcome); the session goes on
    unexpected_ack,     // an ack that nobody waits for (late, doubled or made up); the session goes on
    write_queue_full,   // a reply found the write queue full: the peer does not read; the session closes
    handler_threw,      // a handler or callback threw: the session closes
    namespace_refused,  // an event in a namespace the session has not been admitted to (see session::on_connect),
                        // or a refused connect; the session goes on
    accept,             // the server could not accept (out of descriptors, say): it retries with backoff
    adapter,            // the server's adapter could not reach its bus, or dropped what it could not read
};
// The kind in a few words, for logs.
KIV_API const char* describe(error_kind kind);
// The kind as a code of the "kiv" category (kiv_error.h):
// `ec == kiv::websocket::error_kind::handshake` reads as it says.
KIV_API std::error_code make_error_code(error_kind kind);

// An error as on_error reports it.
struct error {
    error_kind kind;                                   // what went wrong
    error_code code;                                   // Beast's or the system's, when there is one
    frame_outcome outcome = frame_outcome::delivered;  // for peer_frame
    std::string what;                                  // a sentence for logs
    bool by_peer = false;                              // the peer said so (its close code), rather than this side

    // `kind` as a code of the "kiv" category, for code that handles every
    // layer's errors as std::error_code; `code` keeps the underlying one.
    std::error_code kind_code() const { return make_error_code(kind); }
};

// What became of a packet handed to the session to send.
enum class send_status {
    queued,         // it goes out after what was queued before
    queue_full,     // refused: the write queue is at its bound (see options)
    too_many_acks,  // refused: max_outstanding_acks acks are awaited already
    closed,         // refused: the session has ended or is closing
    too_big,        // refused: a frame above max_pending_bytes, with options::refuse_too_big
};
// The status in a few words, for logs.
KIV_API const char* describe(send_status status);
// The status as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(send_status status);

// How a connection ended, as on_close reports it.
struct close_info {
    // Whether it ended with a completed close handshake.
    bool clean = false;
    // Whether the peer began the close (or vanished), rather than this side.
    bool by_peer = false;
    // The close code sent or received (1000 normal, 1001 going away, 1009
    // too big, ...); 1006 when no close frame was exchanged.
    std::uint16_t code = 1006;
    // The close frame's reason text.
    std::string reason;
    // What ended it: boost::beast::websocket::error::closed after a close
    // handshake, otherwise the error (a timeout, a reset, a failed connect).
    error_code ec;
};

}  // namespace kiv::websocket

// The kinds and statuses above convert to std::error_code.
namespace std {
template <>
struct is_error_code_enum<kiv::websocket::error_kind> : true_type {};
template <>
struct is_error_code_enum<kiv::websocket::send_status> : true_type {};
}  // namespace std

#endif
