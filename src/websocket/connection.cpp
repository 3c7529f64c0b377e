// The session's connection: one WebSocket stream over Boost.Beast (plain or
// TLS), its opening handshakes, its read and write loops with their limits,
// and its close handshake. What it does with the packets it reads is in
// packets.cpp, a client's reconnection in reconnection.cpp. Beast's stream
// machinery is instantiated in these units, once, rather than in every
// program that talks over it.
#include "websocket/connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "websocket/hub.h"
#include "websocket/wire.h"

namespace kiv::websocket {

namespace beast = boost::beast;

namespace {

constexpr std::uint16_t policy_error = 1008;
constexpr std::uint16_t too_big = 1009;
constexpr std::uint16_t internal_error = 1011;
constexpr std::uint16_t no_close_frame = 1006;
// The frames an inbox keeps room for between bursts.
constexpr std::size_t kept_inbox_capacity = 64;
// The read buffer kept from one message to the next: what Beast prepares
// for a read (its tcp_frame_size), which a pending read holds anyway.
constexpr std::size_t kept_read_bytes = 1536;

const encoded_packet& pong_frames() {
    static const encoded_packet frames{std::make_shared<const std::string>("3"), {}};
    return frames;
}

std::size_t saturated_sum(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

session::connection::connection(session& owner, tcp::socket socket, bool is_client, const options& opts,
                                std::shared_ptr<detail::hub> hub, std::string id,
                                std::shared_ptr<detail::tls_context> tls)
    : owner_(owner),
      options_(opts),
      is_client_(is_client),
      hub_(std::move(hub)),
      id_(std::move(id)),
      strand_(socket.get_executor()),
      tls_(std::move(tls)),
      ws_(stream_over(std::move(socket), tls_)),
      tracker_(opts.max_outstanding_acks),
      ack_timer_(strand_),
      ended_future_(ended_.get_future().share()) {
    // A packet's text frame and its attachments each fit the read limit
    // (read_limit keeps the attachments together within it), so the manager
    // holds at most both.
    manager_.set_max_pending_bytes(saturated_sum(options_.max_pending_bytes, options_.max_pending_bytes));
    manager_.set_max_tree_bytes(options_.max_tree_bytes);
    manager_.set_compact(options_.compact);
    manager_.set_decode_callback([this](const packet& p) { deliver(p); });
    // Each client its own backoff jitter, so that the clients of a server
    // that went away do not all come back at once.
    jitter_state_ = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(this));
}

session::connection::any_stream session::connection::stream_over(tcp::socket socket,
                                                                 const std::shared_ptr<detail::tls_context>& tls) {
#if KIV_WEBSOCKET_TLS
    if (tls)
        return any_stream(std::in_place_index<1>, std::move(socket), tls->context);
#else
    (void)tls;
#endif
    return any_stream(std::in_place_index<0>, std::move(socket));
}

// --- Sending, on the caller's thread ---------------------------------------

send_status session::connection::emit_with_ack(const packet& ev, const std::string& nsp, ack_tracker::callback on_ack) {
    const auto refused = [&on_ack](send_status status) {
        if (on_ack)
            on_ack(ack_result{});
        return status;
    };
    if (closed_.load() || closing_.load())
        return refused(send_status::closed);
    const auto deadline = ack_tracker::clock::now() + options_.ack_timeout;
    const std::optional<ack_id> id = tracker_.expect(nsp, deadline, on_ack);
    if (!id)
        return refused(send_status::too_many_acks);
    const packet with_id(ev.get_nsp(), ev.get_message(), static_cast<int>(*id), false);
    try {
        // The session may have ended and cancelled the wait meanwhile:
        // then it is settled already.
        const send_status status = queue_packet(with_id, id, false);
        if (status != send_status::queued)
            tracker_.cancel(*id);
        return status;
    } catch (...) {
        tracker_.forget(*id);
        throw;
    }
}

send_status session::connection::queue_packet(const packet& p, std::optional<ack_id> id, bool is_reply) {
    if (closed_.load() || closing_.load())
        return send_status::closed;
    encoded_packet frames;
    const std::size_t cost = detail::encode(p, frames);
    if (options_.refuse_too_big && detail::longest_frame(frames) > options_.max_pending_bytes)
        return send_status::too_big;
    if (!reserve(cost)) {
        if (is_reply)
            fail(error{error_kind::write_queue_full,
                       {},
                       frame_outcome::delivered,
                       "the write queue is full: the peer does not read"});
        return send_status::queue_full;
    }
    // A client's first event in a namespace other than "/" takes the
    // namespace's connect along, in front.
    const std::string& nsp = p.get_nsp();
    if (is_client_ && !is_reply && p.is_event() && !nsp.empty() && nsp != "/") {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        if (connected_.emplace(nsp, nullptr).second) {
            encoded_packet connect;
            const std::size_t connect_cost = detail::encode(connect_packet(nsp), connect);
            queued_bytes_ += connect_cost;
            append(inbox_, connect, std::nullopt);
            inbox_cost_ += connect_cost;
        }
    }
    queue_frames(frames, cost, id, is_reply);
    return send_status::queued;
}

bool session::connection::queue_shared(const encoded_packet& frames, std::size_t cost) {
    if (closed_.load() || closing_.load() || !reserve(cost))
        return false;
    queue_frames(frames, cost, std::nullopt, false);
    return true;
}

send_status session::connection::connect_namespace(const std::string& nsp, const value& auth,
                                                   connect_callback on_answer) {
    const auto refused = [&on_answer](send_status status) {
        if (on_answer)
            on_answer(connect_result{});
        return status;
    };
    if (closed_.load() || closing_.load())
        return refused(send_status::closed);
    encoded_packet frames;
    const std::shared_ptr<message>& payload = auth.node();
    const bool has_auth = payload && payload->get_flag() != message::flag_null;
    const std::shared_ptr<message> sent_auth = has_auth ? payload : nullptr;
    const std::size_t cost = detail::encode(packet(packet::type_connect, nsp, sent_auth), frames);
    if (!reserve(cost))
        return refused(send_status::queue_full);
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        connected_[nsp] = sent_auth;
        awaiting_answer_[nsp].push_back(std::move(on_answer));
    }
    queue_frames(frames, cost, std::nullopt, false);
    return send_status::queued;
}

bool session::connection::reserve(std::size_t cost) {
    std::size_t queued = queued_bytes_.load();
    do {
        if (queued > 0 && queued + cost > options_.max_queued_bytes)
            return false;
    } while (!queued_bytes_.compare_exchange_weak(queued, queued + cost));
    return true;
}

void session::connection::queue_frames(const encoded_packet& frames, std::size_t cost, std::optional<ack_id> id,
                                       bool is_reply) {
    if (is_reply) {
        cost_in_queue_ += cost;
        append(queue_, frames, std::nullopt);
        write_next();
        return;
    }
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        append(inbox_, frames, id);
        inbox_cost_ += cost;
        inbox_awaits_ack_ = inbox_awaits_ack_ || id.has_value();
        post = !drain_posted_;
        drain_posted_ = true;
    }
    if (post)
        net::post(strand_, [self = keep(), this] { drain_inbox(); });
}

void session::connection::close(std::uint16_t code, std::string reason) {
    closing_ = true;
    net::dispatch(strand_,
                  [self = keep(), this, code, reason = std::move(reason)] { begin_close(false, code, reason); });
}

void session::connection::cut() {
    closing_ = true;
    net::dispatch(strand_, [self = keep(), this] {
        if (ended_flag_)
            return;
        error_code ignored;
        tcp().socket().close(ignored);
        // The pending operations finish with operation_aborted and end it.
        if (!reading_ && !close_pending_ && !writing_)
            end(net::error::operation_aborted);
    });
}

bool session::connection::wait_closed(std::chrono::milliseconds timeout) const {
    return ended_future_.wait_for(timeout) == std::future_status::ready;
}

void session::connection::start_client(std::string host, std::string port, std::string path) {
    net::dispatch(strand_, [self = keep(), this, host = std::move(host), port = std::move(port),
                            path = std::move(path)]() mutable {
        host_ = std::move(host);
        port_ = std::move(port);
        path_ = std::move(path);
        resolve(host_, port_, path_);
    });
}

void session::connection::start_server() {
    net::dispatch(strand_, [self = keep(), this] { accept_handshake(); });
}

// --- On the strand: the write queue -----------------------------------------

void session::connection::drain_inbox() {
    // The inbox and the vector drained last change places, so that neither
    // allocates again for the next burst.
    std::vector<outgoing>& frames = draining_;
    std::size_t cost = 0;
    bool awaits_ack = false;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        frames.swap(inbox_);
        cost = inbox_cost_;
        awaits_ack = inbox_awaits_ack_;
        inbox_cost_ = 0;
        inbox_awaits_ack_ = false;
        drain_posted_ = false;
    }
    if (ended_flag_) {
        frames = {};
        queued_bytes_ -= cost;
        // An ack awaited for an event that never left: settle it.
        guarded([this] { tracker_.cancel_all(); });
        return;
    }
    push_frames(frames, cost);
    frames.clear();
    if (frames.capacity() > kept_inbox_capacity)
        frames = {};  // a burst's worth is not kept
    if (awaits_ack)
        arm_ack_timer();
    write_next();
}

void session::connection::push_frames(std::vector<outgoing>& frames, std::size_t cost) {
    cost_in_queue_ += cost;
    for (auto& f : frames)
        queue_.push_back(std::move(f));
}

void session::connection::reply(packet&& p) { queue_packet(p, std::nullopt, true); }

// Pongs owed collapse into one: a peer that pings without reading is owed
// one answer, not one for each ping.
void session::connection::send_pong() {
    if (pong_queued_)
        return;
    const std::size_t cost = detail::frame_cost(pong_frames().text->size());
    if (!reserve(cost))
        return fail(error{error_kind::write_queue_full,
                          {},
                          frame_outcome::delivered,
                          "the write queue is full: the peer does not read"});
    pong_queued_ = true;
    cost_in_queue_ += cost;
    queue_.push_back({false, true, true, 0, pong_frames().text});
    write_next();
}

// One write at a time, as a WebSocket stream allows.
void session::connection::write_next() {
    if (writing_ || !open_ || ended_flag_ || close_sent_)
        return;
    if (queue_.empty()) {
        set_corked(false);
        if (sent_code_ != 0)
            send_close(sent_code_, sent_reason_);
        return;
    }
    if (queue_.size() > 1)
        set_corked(true);
    writing_ = true;
    on_stream([&](auto& ws) {
        ws.binary(queue_.front().is_binary);
        ws.async_write(net::buffer(*queue_.front().bytes),
                       [self = keep(), this](error_code ec, std::size_t) { wrote(ec); });
    });
}

void session::connection::wrote(error_code ec) {
    writing_ = false;
    if (ec) {
        // The frame did not leave (Beast aborts a write it held while it
        // answered the peer's close): it stays, for a reconnection to send,
        // or goes with the session. The read loop sees the end too.
        error_code ignored;
        tcp().socket().cancel(ignored);
        return end_if_done();
    }
    if (!queue_.empty()) {
        const outgoing& written = queue_.front();
        const std::size_t cost = detail::frame_cost(written.bytes->size());
        if (written.is_pong)
            pong_queued_ = false;
        queue_.pop_front();
        cost_in_queue_ -= cost;
        queued_bytes_ -= cost;
    }
    write_next();
    end_if_done();
}

// While more frames wait, the socket holds back partial segments, so that
// a burst of small messages leaves in full segments instead of one each;
// the queue's end lets them go.
void session::connection::set_corked(bool on) {
    if (corked_ == on)
        return;
    corked_ = on;
    const int value = on ? 1 : 0;
    ::setsockopt(tcp().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void session::connection::drop_queue() {
    // The frame being written stays until its write completes.
    const bool keep_front = writing_ && !queue_.empty();
    std::size_t dropped = cost_in_queue_;
    std::optional<outgoing> current;
    if (keep_front) {
        current = std::move(queue_.front());
        dropped -= detail::frame_cost(current->bytes->size());
    }
    queue_.clear();
    queued_bytes_ -= dropped;
    cost_in_queue_ -= dropped;
    pong_queued_ = false;
    if (current)
        queue_.push_back(std::move(*current));
}

void session::connection::send_close(std::uint16_t code, const std::string& reason) {
    set_corked(false);
    close_sent_ = true;
    close_pending_ = true;
    sent_code_ = code;
    sent_reason_ = reason;
    // Beast answers a peer's close by itself; a close of ours sent before
    // one arrived is this side's.
    closed_first_ = on_stream([](auto& ws) { return ws.is_open(); });
    on_stream([&](auto& ws) {
        ws.async_close(beast::websocket::close_reason(static_cast<beast::websocket::close_code>(code), reason),
                       [self = keep(), this](error_code ec) {
                           close_pending_ = false;
                           close_ec_ = ec;
                           end_if_done();
                       });
    });
}

void session::connection::begin_close(bool forced, std::uint16_t code, const std::string& reason) {
    closing_ = true;
    if (ended_flag_)
        return;
    if (sent_code_ == 0) {
        sent_code_ = code;
        sent_reason_ = reason;
    }
    if (!open_) {
        // Away, waiting for the next attempt: it ends at once.
        if (attempt_ != 0 && !reconnect_attempt_running_) {
            reconnect_timer_->cancel();
            return end(net::error::operation_aborted);
        }
        // Shaking hands: a close waits for the handshake, so that it closes
        // with its close handshake as it would a moment later. Before that
        // (resolving, connecting), or forced, or during a reconnection, it
        // stops connecting, whose handler ends the session.
        if (!forced && attempt_ == 0 && (shaking_hands_ || !is_client_))
            return;
        if (resolver_)
            resolver_->cancel();
        error_code ignored;
        tcp().socket().close(ignored);
        return;
    }
    if (forced) {
        drop_queue();
        if (!close_sent_ && !writing_)
            send_close(code, reason);
        return;  // a write in flight sends the close when it ends
    }
    write_next();
}

// --- On the strand: opening -------------------------------------------------

void session::connection::resolve(const std::string& host, const std::string& port, const std::string& path) {
    // Only a client resolves: a server's session keeps no resolver.
    resolver_.emplace(strand_);
    resolver_->async_resolve(
        host, port, [self = keep(), this, host, path](error_code ec, const tcp::resolver::results_type& results) {
            if (ec)
                return end_before_open(error_kind::connect, ec, "cannot resolve " + host);
            connect_to(results, host, path);
        });
}

void session::connection::connect_to(const tcp::resolver::results_type& results, const std::string& host,
                                     const std::string& path) {
    tcp().expires_after(options_.handshake_timeout);
    tcp().async_connect(results, [self = keep(), this, host, path](error_code ec, const tcp::endpoint& endpoint) {
        if (ec)
            return end_before_open(error_kind::connect, ec, "cannot connect to " + host);
        shaking_hands_ = true;
        tcp().socket().set_option(tcp::no_delay(true), ec);
        const std::string host_and_port = host + ":" + std::to_string(endpoint.port());
        on_stream([&](auto& ws) {
            using stream = std::decay_t<decltype(ws)>;
            if constexpr (std::is_same_v<stream, plain_stream>) {
                tcp().expires_never();
                websocket_handshake(host_and_port, path);
            } else {
#if KIV_WEBSOCKET_TLS
                // The name the server's certificate must carry goes along
                // (SNI), for a server that holds several; an address never does.
                error_code not_an_address;
                net::ip::make_address(tls_->host, not_an_address);
                if (not_an_address)
                    ::SSL_set_tlsext_host_name(ws.next_layer().native_handle(), tls_->host.c_str());
                ws.next_layer().async_handshake(boost::asio::ssl::stream_base::client,
                                                [self = keep(), this, host, host_and_port, path](error_code tls_ec) {
                                                    tcp().expires_never();
                                                    if (tls_ec)
                                                        return end_before_open(
                                                            error_kind::connect, tls_ec,
                                                            "the TLS handshake with " + host + " failed");
                                                    websocket_handshake(host_and_port, path);
                                                });
#endif
            }
        });
    });
}

void session::connection::websocket_handshake(const std::string& host_and_port, const std::string& path) {
    set_stream_options();
    on_stream([&](auto& ws) {
        // A client masks what it sends a chunk at a time: larger chunks
        // than Beast's 4 KiB take fewer system calls.
        ws.write_buffer_bytes(std::size_t{64} << 10);
        ws.async_handshake(host_and_port, path, [self = keep(), this](error_code ec) { opened(ec); });
    });
}

void session::connection::accept_handshake() {
    error_code ignored;
    tcp().socket().set_option(tcp::no_delay(true), ignored);
    set_stream_options();
    on_stream([&](auto& ws) {
        using stream = std::decay_t<decltype(ws)>;
        if constexpr (std::is_same_v<stream, plain_stream>) {
            ws.async_accept([self = keep(), this](error_code ec) { opened(ec); });
        } else {
#if KIV_WEBSOCKET_TLS
            tcp().expires_after(options_.handshake_timeout);
            ws.next_layer().async_handshake(
                boost::asio::ssl::stream_base::server, [self = keep(), this, &ws](error_code tls_ec) {
                    tcp().expires_never();
                    if (tls_ec)
                        return end_before_open(error_kind::handshake, tls_ec, "the TLS handshake failed");
                    ws.async_accept([self, this](error_code ec) { opened(ec); });
                });
#endif
        }
    });
}

void session::connection::set_stream_options() {
    beast::websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options_.handshake_timeout;
    timeouts.idle_timeout = options_.idle_timeout;
    timeouts.keep_alive_pings = true;
    beast::websocket::permessage_deflate deflate;
    deflate.client_enable = is_client_ && options_.offer_compression;
    deflate.server_enable = !is_client_ && options_.accept_compression;
    deflate.client_max_window_bits = options_.compression_window_bits;
    deflate.server_max_window_bits = options_.compression_window_bits;
    deflate.memLevel = options_.compression_memory_level;
    deflate.compLevel = options_.compression_level;
    on_stream([&](auto& ws) {
        ws.set_option(timeouts);
        ws.set_option(deflate);
        // The read loop applies the read limit itself, so that the peer is
        // told why (read_some); Beast's own would refuse before a reason can
        // go.
        ws.read_message_max(0);
    });
}

void session::connection::opened(error_code ec) {
    if (ec)
        return end_before_open(error_kind::handshake, ec, "the WebSocket handshake failed");
    open_ = true;
    was_open_ = true;
    shaking_hands_ = false;
    if (attempt_ != 0)
        reconnected();

    if (on_open_)
        guarded([this] { on_open_(owner_); });
    if (ended_flag_)
        return;
    read_next();
    write_next();
}

void session::connection::end_before_open(error_kind kind, error_code ec, const std::string& what) {
    report(error{kind, ec, frame_outcome::delivered, what + ": " + ec.message()});
    shaking_hands_ = false;
    if (attempt_ != 0 && !closing_)
        return schedule_reconnect(ec);
    end(ec);
}

// --- On the strand: reading -------------------------------------------------

std::size_t session::connection::read_limit() const {
    const std::size_t limit = options_.max_pending_bytes;
    if (manager_.get_pending_bytes() == 0)
        return limit;
    // What the waiting packet's attachments hold already counts: the text
    // frame that announced them is held beside them.
    const std::size_t pending = manager_.get_pending_bytes();
    const std::size_t attachments = pending > waiting_text_bytes_ ? pending - waiting_text_bytes_ : 0;
    return attachments >= limit ? 0 : limit - attachments;
}

void session::connection::read_next() {
    incoming_buffer_.emplace(incoming_);
    read_some();
}

// A message is read a part at a time, so that one over the read limit is
// caught at its limit's byte and refused with a reason: a close with 1009,
// after which Beast reads and drops the rest until the peer's close frame,
// so that the peer reads ours before the connection ends.
void session::connection::read_some() {
    const std::size_t limit = read_limit();
    const std::size_t have = incoming_buffer_->size();
    const std::size_t room = limit >= have ? limit - have + 1 : 1;
    reading_ = true;
    on_stream([&](auto& ws) {
        ws.async_read_some(*incoming_buffer_, std::min(room, ws.read_size_hint(*incoming_buffer_)),
                           [self = keep(), this](error_code ec, std::size_t) { read_part(ec); });
    });
}

void session::connection::read_part(error_code ec) {
    reading_ = false;
    if (ec)
        return read_ended(ec);
    if (incoming_buffer_->size() > read_limit()) {
        const std::size_t limit = read_limit();
        incoming_buffer_.reset();
        incoming_ = std::string();
        read_stopped_ = true;
        report(error{error_kind::message_too_big, beast::websocket::error::message_too_big, frame_outcome::delivered,
                     "the peer sent a message above the read limit of " + std::to_string(limit) + " bytes"});
        begin_close(true, too_big, "message above the read limit of " + std::to_string(limit) + " bytes");
        return end_if_done();
    }
    if (!on_stream([](auto& ws) { return ws.is_message_done(); }))
        return read_some();
    hand_over();
    if (!ended_flag_ && !read_stopped_)
        read_next();
}

// The manager takes the message over; what it does not keep is freed here,
// so that no buffer keeps the connection's largest message. A small text
// message is only read from, and its buffer, no larger than what the next
// read prepares anyway, stays for that read.
void session::connection::hand_over() {
    incoming_buffer_.reset();
    guarded([this] {
        std::string message = std::move(incoming_);
        incoming_ = std::string();
        const bool is_text = on_stream([](auto& ws) { return ws.got_text(); });
        if (is_text && message.capacity() <= kept_read_bytes) {
            account(manager_.put_text(static_cast<const std::string&>(message)), true);
            message.clear();
            incoming_ = std::move(message);
            return;
        }
        // The manager counts what a kept message holds: a buffer larger
        // than its message is shrunk where its capacity would count against
        // it (a text frame held past the read limit would take the room of
        // its attachments), or where it would waste half of itself.
        const std::size_t pending = manager_.get_pending_bytes();
        const std::size_t allowed = is_text ? options_.max_pending_bytes : manager_.get_max_pending_bytes() - pending;
        if (message.capacity() > allowed || message.capacity() / 2 > message.size())
            message.shrink_to_fit();
        account(is_text ? manager_.put_text(std::move(message)) : manager_.put_binary(std::move(message)), is_text);
    });
}

void session::connection::account(frame_outcome outcome, bool is_text) {
    // What the announcing text frame holds, apart from its attachments.
    if (outcome == frame_outcome::waiting && is_text)
        waiting_text_bytes_ = manager_.get_pending_bytes();
    if (outcome == frame_outcome::replaced)
        waiting_text_bytes_ = manager_.get_pending_bytes();
    switch (outcome) {
    case frame_outcome::delivered:
    case frame_outcome::waiting:
    case frame_outcome::replaced:
    case frame_outcome::ignored: break;
    default:
        report(error{error_kind::peer_frame,
                     {},
                     outcome,
                     std::string("the manager dropped a peer's frame: ") + kiv::describe(outcome)});
    }
    if (manager_.get_pending_bytes() == 0)
        waiting_text_bytes_ = 0;
}

void session::connection::read_ended(error_code ec) {
    incoming_buffer_.reset();
    incoming_ = std::string();
    read_stopped_ = true;
    read_ec_ = ec;
    if (ec == beast::websocket::error::closed) {
        const beast::websocket::close_reason reason = on_stream([](auto& ws) { return ws.reason(); });
        if (!closed_first_ && reason.code == too_big)
            report(error{error_kind::message_too_big, ec, frame_outcome::delivered,
                         "the peer refused a message above its read limit: " + std::string(reason.reason.c_str()),
                         true});
    } else if (!closing_) {
        report(error{error_kind::connection, ec, frame_outcome::delivered, "the connection failed: " + ec.message()});
    }
    end_if_done();
}

// The session ends once its read loop has stopped and its close handshake,
// if it began one, is done (or timed out: Beast's handshake_timeout).
void session::connection::end_if_done() {
    if (ended_flag_ || !read_stopped_ || reading_ || close_pending_ || writing_)
        return;
    if (should_reconnect())
        return lost_connection();
    end(read_ec_ ? read_ec_ : close_ec_);
}

// --- On the strand: errors and the end --------------------------------------

void session::connection::fail(const error& e) {
    report(e);
    const bool full = e.kind == error_kind::write_queue_full;
    begin_close(true, full ? policy_error : internal_error, full ? "the peer does not read" : "a handler failed");
}

void session::connection::report(const error& e) {
    if (!on_error_)
        return;
    try {
        on_error_(owner_, e);
    } catch (...) {
        // The error handler's own failure has nowhere left to go.
    }
}

close_info session::connection::closing_facts() const {
    close_info info;
    const bool handshake_done = read_ec_ == beast::websocket::error::closed || (close_sent_ && !close_ec_);
    info.clean = open_ && handshake_done;
    info.by_peer = !closed_first_ && read_ec_ != beast::error::timeout;
    if (closed_first_) {
        info.code = sent_code_;
        info.reason = sent_reason_;
    } else if (read_ec_ == beast::websocket::error::closed) {
        const beast::websocket::close_reason reason = on_stream([](auto& ws) { return ws.reason(); });
        info.code = reason.code;
        info.reason = std::string(reason.reason.c_str());
    } else {
        info.code = no_close_frame;
    }
    return info;
}

void session::connection::end(error_code ec) {
    if (ended_flag_)
        return;
    ended_flag_ = true;
    closed_ = true;
    closing_ = true;
    close_info info = closing_facts();
    info.ec = info.clean ? error_code(beast::websocket::error::closed) : ec;
    ack_timer_.cancel();
    if (reconnect_timer_)
        reconnect_timer_->cancel();
    manager_.reset();
    drop_queue();
    guarded([this] { tracker_.cancel_all(); });
    std::map<std::string, std::deque<connect_callback>> unanswered;
    {
        const std::lock_guard<std::mutex> lock(inbox_mutex_);
        unanswered.swap(awaiting_answer_);
    }
    for (auto& [nsp, callbacks] : unanswered)
        for (auto& callback : callbacks)
            if (callback)
                guarded([&] { callback(connect_result{}); });
    if (hub_)
        hub_->ended(owner_);
    if (on_close_) {
        try {
            on_close_(owner_, info);
        } catch (...) {
            // The session has ended: nothing is left to close.
        }
    }
    // Handlers may hold the session; releasing them breaks the cycle.
    router_.clear();
    on_packet_ = nullptr;
    on_open_ = nullptr;
    on_error_ = nullptr;
    on_close_ = nullptr;
    on_connect_ = nullptr;
    error_code ignored;
    tcp().socket().close(ignored);
    ended_.set_value();
}

}  // namespace kiv::websocket
