// TLS contexts made from kiv's options, where kiv was built with OpenSSL:
// one a client connect, one a server, shared by the sessions they make.
#ifndef KIV_WEBSOCKET_TLS_H
#define KIV_WEBSOCKET_TLS_H

#include <memory>
#include <string>

#include <kiv/websocket/options.h>

#if KIV_WEBSOCKET_TLS
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#endif

namespace kiv::websocket::detail {

#if KIV_WEBSOCKET_TLS
struct tls_context {
    boost::asio::ssl::context context;
    std::string host;  // a client's: the name its server's certificate must carry
};

// A client's context for `host`. Throws std::invalid_argument for files that
// do not load.
std::shared_ptr<tls_context> client_tls(const tls_client_options& opts, const std::string& host);
// A server's context. Throws std::invalid_argument for a chain or key that
// does not load.
std::shared_ptr<tls_context> server_tls(const tls_server_options& opts);
#else
struct tls_context {};
#endif

}  // namespace kiv::websocket::detail

#endif
