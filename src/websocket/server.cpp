// The server object: a handle to its hub (hub.cpp), which holds the rest.
#include <kiv/websocket/server.h>

#include <utility>

#include "websocket/hub.h"

namespace kiv::websocket {

namespace {

// Lets the hub start inside the constructor's initializer list, so it is already running when
// endpoint_ is read from it. If start() throws, no server object exists and its destructor does
// not run.
std::shared_ptr<detail::hub> started(std::shared_ptr<detail::hub> h) {
    h->start();
    return h;
}

}  // namespace

// endpoint_ is read through hub_, so hub_ must stay declared before it in the class: members are
// initialised in declaration order, not in the order written here.
server::server(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts,
               server_options server_opts)
    : hub_(started(std::make_shared<detail::hub>(io, endpoint, std::move(setup), opts, std::move(server_opts)))),
      endpoint_(hub_->endpoint()) {}

// Shuts down with the configured timeout and drops the result; a caller who wants it calls
// shutdown() first.
server::~server() { hub_->shutdown(hub_->get_server_options().shutdown_timeout); }

const std::string& server::id() const { return hub_->id(); }
void server::stop() { hub_->stop(); }
bool server::shutdown(std::chrono::milliseconds timeout) { return hub_->shutdown(timeout); }
bool server::shutdown() { return hub_->shutdown(hub_->get_server_options().shutdown_timeout); }
void server::run_until_signal() { hub_->run_until_signal(); }
broadcast_result server::broadcast(const packet& p, const audience& to) { return hub_->broadcast(p, to); }
std::vector<std::shared_ptr<session>> server::sessions() const { return hub_->sessions(); }
std::size_t server::session_count() const { return hub_->session_count(); }
std::size_t server::room_size(const std::string& room, const std::string& nsp) const {
    return hub_->room_size(room, nsp);
}

}  // namespace kiv::websocket
