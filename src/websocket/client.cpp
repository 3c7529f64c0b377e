// The client's way in: a ws:// URL read, and a session connected to it.
#include <kiv/websocket/client.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/strand.hpp>

namespace kiv::websocket {

url_parts parse_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    if (url.substr(0, scheme.size()) != scheme)
        throw std::invalid_argument("kiv::websocket: the URL must begin with ws://: " + std::string(url));
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    url_parts parts;
    parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const std::size_t colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    parts.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
    if (parts.host.empty() || parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("kiv::websocket: no host and port in " + std::string(url));
    return parts;
}

std::shared_ptr<session> connect(net::io_context& io, std::string_view url, const setup_t& setup, const options& opts) {
    url_parts parts = parse_url(url);
    auto s = session::make(tcp::socket(net::make_strand(io)), true, opts);
    if (setup)
        setup(*s);
    s->start_client(std::move(parts.host), std::move(parts.port), std::move(parts.path));
    return s;
}

}  // namespace kiv::websocket
