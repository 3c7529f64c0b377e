// The names of what the WebSocket layer reports.
#include <kiv/websocket/error.h>

namespace kiv::websocket {

const char* describe(error_kind kind) {
    switch (kind) {
    case error_kind::connect: return "connect";
    case error_kind::handshake: return "handshake";
    case error_kind::connection: return "connection";
    case error_kind::message_too_big: return "message too big";
    case error_kind::peer_frame: return "peer frame";
    case error_kind::unexpected_ack: return "unexpected ack";
    case error_kind::write_queue_full: return "write queue full";
    case error_kind::handler_threw: return "handler threw";
    case error_kind::namespace_refused: return "namespace refused";
    case error_kind::accept: return "accept";
    case error_kind::adapter: return "adapter";
    }
    return "unknown";
}

const char* describe(send_status status) {
    switch (status) {
    case send_status::queued: return "queued";
    case send_status::queue_full: return "queue full";
    case send_status::too_many_acks: return "too many acks";
    case send_status::closed: return "closed";
    case send_status::too_big: return "too big";
    }
    return "unknown";
}

}  // namespace kiv::websocket
