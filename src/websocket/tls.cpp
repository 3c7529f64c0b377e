// The TLS contexts of clients and servers, from their options: what a
// client trusts and how it checks the server's name, what a server shows.
#include "websocket/tls.h"

#include <stdexcept>

namespace kiv::websocket {

// Outside the #if, so both kinds of build have it. The macro is used as a value here and must
// therefore be defined, as 0 where TLS is left out.
bool tls_built_in() { return KIV_WEBSOCKET_TLS != 0; }

#if KIV_WEBSOCKET_TLS
namespace detail {

namespace ssl = boost::asio::ssl;

namespace {

// Runs a context's loading step, turning OpenSSL's failure into kiv's.
template <typename F>
void loading(const char* what, F&& f) {
    // The steps use Asio's error_code overloads, so a failure arrives here and can be named: "CA
    // file" gives "cannot load the CA file: " and the system's reason.
    boost::system::error_code ec;
    f(ec);
    if (ec)
        throw std::invalid_argument(std::string("kiv::websocket: TLS: cannot load the ") + what + ": " + ec.message());
}

}  // namespace

std::shared_ptr<tls_context> client_tls(const tls_client_options& opts, const std::string& host) {
    auto tls = std::make_shared<tls_context>(tls_context{ssl::context(ssl::context::tls_client), host});
    ssl::context& c = tls->context;
    // With these versions off, TLS 1.2 is the oldest that can be negotiated.
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    if (!opts.verify) {
        c.set_verify_mode(ssl::verify_none);
        return tls;
    }
    c.set_verify_mode(ssl::verify_peer);
    // The system's store is used only when neither a file nor a directory is given: naming a CA
    // replaces it, not adds to it. A file and a directory together are both loaded.
    if (opts.ca_file.empty() && opts.ca_dir.empty())
        loading("system's certificates", [&](auto& ec) { c.set_default_verify_paths(ec); });
    if (!opts.ca_file.empty())
        loading("CA file", [&](auto& ec) { c.load_verify_file(opts.ca_file, ec); });
    if (!opts.ca_dir.empty())
        loading("CA directory", [&](auto& ec) { c.add_verify_path(opts.ca_dir, ec); });
    if (!opts.cert_file.empty())
        loading("client certificate", [&](auto& ec) { c.use_certificate_chain_file(opts.cert_file, ec); });
    if (!opts.key_file.empty())
        loading("client key", [&](auto& ec) { c.use_private_key_file(opts.key_file, ssl::context::pem, ec); });
    // verify_peer alone accepts a valid chain issued for any name; this callback also requires the
    // certificate to match host.
    c.set_verify_callback(ssl::host_name_verification(host));
    return tls;
}

std::shared_ptr<tls_context> server_tls(const tls_server_options& opts) {
    auto tls = std::make_shared<tls_context>(tls_context{ssl::context(ssl::context::tls_server), {}});
    ssl::context& c = tls->context;
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // A chain held in memory wins over cert_chain_file, which is then not read; the key below
    // follows the same rule on its own, so the two may come from different places.
    if (!opts.cert_chain.empty())
        loading("certificate chain",
                [&](auto& ec) { c.use_certificate_chain(boost::asio::buffer(opts.cert_chain), ec); });
    else
        loading("certificate chain", [&](auto& ec) { c.use_certificate_chain_file(opts.cert_chain_file, ec); });
    // The key comes after the chain because OpenSSL compares it with the certificate already
    // loaded, so a pair that does not match fails here.
    if (!opts.key.empty())
        loading("key", [&](auto& ec) { c.use_private_key(boost::asio::buffer(opts.key), ssl::context::pem, ec); });
    else
        loading("key", [&](auto& ec) { c.use_private_key_file(opts.key_file, ssl::context::pem, ec); });
    return tls;
}

}  // namespace detail
#endif

}  // namespace kiv::websocket
