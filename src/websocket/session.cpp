// The session's public face: set-up, sending, namespaces and rooms, each
// handed to its connection (connection.cpp) or its server (hub.cpp).
#include <kiv/websocket/session.h>

#include <utility>

#include "websocket/connection.h"
#include "websocket/hub.h"

namespace kiv::websocket {

std::string connect_result::reason() const {
    if (admitted)
        return {};
    // A null answer stands for a session that ended first, as opposed to a refusal by the server.
    if (!answer)
        return "the session ended before an answer came";
    // The text is copied, because the view points into the answer. A refusal of {"message":"full"}
    // gives "full"; one without a text there gives "refused".
    const std::string_view said = message_view(answer)["message"].get_string();
    return said.empty() ? std::string("refused") : std::string(said);
}

// The connection keeps company with its session through the reference passed here, taken while the
// session is still being constructed, so its constructor must not call back into the session.
session::session(tcp::socket socket, bool is_client, const options& opts, std::shared_ptr<detail::hub> hub,
                 std::string id, std::shared_ptr<detail::tls_context> tls)
    : connection_(std::make_unique<connection>(*this, std::move(socket), is_client, opts, std::move(hub), std::move(id),
                                               std::move(tls))) {}

// Defaulted here, where connection is a complete type, as unique_ptr needs to delete it.
session::~session() = default;

// Such a session has no hub, so join and leave return false, rooms is empty and broadcast returns
// a default result.
std::shared_ptr<session> session::make(tcp::socket socket, bool is_client, const options& opts) {
    return std::shared_ptr<session>(new session(std::move(socket), is_client, opts, nullptr, {}, nullptr));
}

void session::on(const std::string& nsp, const std::string& name, event_router::handler h) {
    connection_->router_.on(nsp, name, std::move(h));
}
void session::on(const std::string& nsp, const std::string& name, session_handler h) {
    // Wrapping an empty handler would make a non-empty lambda that throws when called, so the
    // router is handed an empty one instead.
    if (!h)
        return connection_->router_.on(nsp, name, event_router::handler());
    // The raw this is enough: the router belongs to the connection, which the session owns. A
    // shared_ptr here would keep the session alive through its own handler.
    connection_->router_.on(nsp, name, [this, h = std::move(h)](received_event& ev) { h(*this, ev); });
}
void session::on_unknown(event_router::handler h) { connection_->router_.on_unknown(std::move(h)); }
// The setters from here on assign directly, with no lock and no hop to the strand where the
// handlers are read. Set them before the session starts, or from its own handlers.
void session::on_packet(packet_handler h) { connection_->on_packet_ = std::move(h); }
void session::on_open(open_handler h) { connection_->on_open_ = std::move(h); }
void session::on_error(error_handler h) { connection_->on_error_ = std::move(h); }
void session::on_close(closed_handler h) { connection_->on_close_ = std::move(h); }
void session::on_close(close_handler h) {
    // Tested before wrapping, as in on() above, so that an empty handler stays empty.
    if (!h)
        return on_close(closed_handler());
    on_close(closed_handler([h = std::move(h)](session& s, const close_info& info) { h(s, info.ec); }));
}
void session::on_connect(connect_handler h) { connection_->on_connect_ = std::move(h); }
void session::on_reconnecting(reconnecting_handler h) { connection_->on_reconnecting_ = std::move(h); }
void session::on_reconnect(reconnect_handler h) { connection_->on_reconnect_ = std::move(h); }
// The handler gets the number of attempts made: with max_attempts 3, the fourth scheduling gives
// up and passes 3.
void session::on_reconnect_failed(reconnect_handler h) { connection_->on_reconnect_failed_ = std::move(h); }

send_status session::send(const packet& p) { return connection_->queue_packet(p, std::nullopt, false); }

send_status session::emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args) {
    return send(event(nsp, name, args));
}
send_status session::emit(const std::string& nsp, std::string_view name, std::initializer_list<value> args,
                          ack_tracker::callback on_ack) {
    return connection_->emit_with_ack(event(nsp, name, args), nsp, std::move(on_ack));
}
send_status session::emit(const std::string& nsp, std::string_view name, std::vector<std::shared_ptr<message>> args,
                          ack_tracker::callback on_ack) {
    return connection_->emit_with_ack(event(nsp, name, std::move(args)), nsp, std::move(on_ack));
}

std::future<ack_result> session::call(const std::string& nsp, std::string_view name,
                                      std::initializer_list<value> args) {
    // A promise can only be moved, while a copyable callback needs copyable captures, hence the
    // shared_ptr. If the callback is destroyed without having run, the future throws
    // broken_promise.
    auto promise = std::make_shared<std::promise<ack_result>>();
    std::future<ack_result> result = promise->get_future();
    // The send status is dropped, so the future is the caller's only news. Acks are settled on the
    // strand: a handler of this session that blocks on the future there keeps its own ack from
    // being delivered.
    emit(nsp, name, args, [promise](const ack_result& r) { promise->set_value(r); });
    return result;
}

send_status session::connect_namespace(const std::string& nsp, const value& auth, connect_callback on_answer) {
    return connection_->connect_namespace(nsp, auth, std::move(on_answer));
}

std::future<connect_result> session::connect_namespace(const std::string& nsp, const value& auth) {
    auto promise = std::make_shared<std::promise<connect_result>>();
    std::future<connect_result> result = promise->get_future();
    // A refusal is a value too, with admitted false, not an exception. As with call(), do not wait
    // for it in this session's handlers.
    connect_namespace(nsp, auth, [promise](const connect_result& r) { promise->set_value(r); });
    return result;
}

void session::close(std::uint16_t code, std::string reason) { connection_->close(code, std::move(reason)); }
bool session::wait_closed(std::chrono::milliseconds timeout) const { return connection_->wait_closed(timeout); }

const std::string& session::id() const { return connection_->id_; }

bool session::join(const std::string& room, const std::string& nsp) {
    // Rooms live in the hub, so a session without one joins nothing and gets false.
    return connection_->hub_ && connection_->hub_->join(*this, room, nsp);
}
bool session::leave(const std::string& room, const std::string& nsp) {
    return connection_->hub_ && connection_->hub_->leave(*this, room, nsp);
}
std::vector<std::string> session::rooms(const std::string& nsp) const {
    if (!connection_->hub_)
        return {};
    return connection_->hub_->rooms_of(*this, nsp);
}

std::size_t session::room_size(const std::string& room, const std::string& nsp) const {
    if (!connection_->hub_)
        return 0;
    return connection_->hub_->room_size(room, nsp);
}

broadcast_result session::broadcast(const packet& p, audience to) {
    if (!connection_->hub_)
        return {};
    // The audience is taken by value so that the sender can be left out without changing the
    // caller's copy: except {"a"} sent from session "b" reaches the hub as {"a", "b"}.
    to.except.push_back(id());
    return connection_->hub_->broadcast(p, std::move(to));
}

// Returned by reference without a lock; threads that share it must synchronise among themselves.
std::any& session::data() { return connection_->data_; }

bool session::is_closed() const { return connection_->closed_.load(); }
// Counts queued_frame_cost for each frame besides its bytes, so it exceeds the payload waiting.
// The value is a snapshot that may change at once.
std::size_t session::queued_bytes() const { return connection_->queued_bytes_.load(); }
std::size_t session::outstanding_acks() const { return connection_->tracker_.outstanding(); }
const options& session::get_options() const { return connection_->options_; }

void session::start_client(std::string host, std::string port, std::string path) {
    connection_->start_client(std::move(host), std::move(port), std::move(path));
}
void session::start_server() { connection_->start_server(); }

}  // namespace kiv::websocket
