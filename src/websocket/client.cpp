// The client's way in: a ws:// URL read, and a session connected to it.
#include <kiv/websocket/client.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/strand.hpp>

#include "websocket/checked_options.h"
#include "websocket/tls.h"

namespace kiv::websocket {

// Splits the URL into scheme, host, port and path, then builds a session around an unconnected
// socket and starts it. Bad input throws std::invalid_argument before any session exists.
// Resolving, connecting and the handshakes run later on the socket's strand, so their failures
// reach the session's error handler, not the caller.
url_parts parse_url(std::string_view url) {
    constexpr std::string_view plain = "ws://";
    constexpr std::string_view secure = "wss://";
    url_parts parts;
    std::string_view rest;
    if (url.substr(0, plain.size()) == plain) {
        rest = url.substr(plain.size());
    } else if (url.substr(0, secure.size()) == secure) {
        rest = url.substr(secure.size());
        parts.secure = true;
    } else {
        throw std::invalid_argument("kiv::websocket: the URL must begin with ws:// or wss://: " + std::string(url));
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const std::size_t colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    parts.port =
        colon == std::string_view::npos ? (parts.secure ? "443" : "80") : std::string(authority.substr(colon + 1));
    if (parts.host.empty() || parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("kiv::websocket: no host and port in " + std::string(url));
    return parts;
}

std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup, const options& opts) {
    url_parts parts = parse_url(url);
    detail::check(opts);
    std::shared_ptr<detail::tls_context> tls;
    if (parts.secure) {
#if KIV_WEBSOCKET_TLS
        tls = detail::client_tls(opts.tls, parts.host);
#else
        throw std::invalid_argument("kiv::websocket: wss:// needs TLS, which this build of kiv lacks: " +
                                    std::string(url));
#endif
    }
    // A null tls makes the connection pick its plain stream.
    std::shared_ptr<session> s(new session(tcp::socket(net::make_strand(io)), true, opts, nullptr, {}, std::move(tls)));
    // Handlers must be set before start_client, after which a network thread may already call
    // them.
    if (setup)
        setup(*s);
    s->start_client(std::move(parts.host), std::move(parts.port), std::move(parts.path));
    return s;
}

}  // namespace kiv::websocket
