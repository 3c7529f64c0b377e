// A client's way in: connect() to a ws:// URL, which gives the session
// (<kiv/websocket/session.h>) that carries the connection.
//
// Threads: connect() and parse_url() may be called from any thread.
#ifndef KIV_WEBSOCKET_CLIENT_H
#define KIV_WEBSOCKET_CLIENT_H

#include <memory>
#include <string>
#include <string_view>

#include <kiv/kiv_export.h>
#include <kiv/websocket/session.h>

namespace kiv::websocket {

// Splits "ws://host:port/path" (port 80 when left out, path "/" when empty).
// Throws std::invalid_argument for anything else (wss:// included: TLS is
// not offered here).
struct url_parts {
    std::string host;  // a name or an address
    std::string port;  // decimal digits
    std::string path;  // beginning with "/"
};
// The parts of `url`, as above.
KIV_API url_parts parse_url(std::string_view url);

// Connects to `url` (ws://host:port/path) on `io`. `setup` runs first, on the
// caller's thread, before anything can arrive. Returns at once; a server
// that is down is reported to on_error (error_kind::connect), then on_close.
// Packets sent before the handshake is done wait in the queue.
KIV_API std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup,
                                         const options& opts = {});

}  // namespace kiv::websocket

#endif
