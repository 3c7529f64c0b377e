// The server's state: the accept loop with its backoff and cap, the
// registry of sessions, namespaces and rooms, broadcast, and shutdown.
#include "websocket/hub.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "websocket/checked_options.h"
#include "websocket/connection.h"
#include "websocket/tls.h"
#include "websocket/wire.h"

namespace kiv::websocket::detail {

namespace {

// The WebSocket close code for an endpoint that is leaving; shutdown() sends it to the open
// sessions.
constexpr std::uint16_t going_away = 1001;
constexpr std::chrono::milliseconds first_backoff{10};

// 64 random bits, in hex: unique enough among a service's processes.
std::string random_server_id() {
    std::random_device source;
    // The cast comes before the shift: random_device yields an unsigned int, and shifting 32 bits
    // by 32 would be undefined. The buffer below holds the 16 zero-padded digits and the
    // terminator.
    const std::uint64_t bits = (std::uint64_t{source()} << 32) ^ source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// Errors after which an accept at once fails again: the process or the
// system is out of descriptors or memory.
bool is_exhaustion(const error_code& ec) {
    const int value = ec.value();
    // The same number can mean something else in another category, so the errno values count only
    // under the system's.
    return ec.category() == boost::system::system_category() &&
           (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

// The options, once checked.
const options& checked(const options& opts) {
    // Runs in the constructor's initializer list, and options_ is declared before acceptor_, so
    // the check comes before the port is opened.
    check(opts);
    return opts;
}

// A null result means plain connections. Asking for TLS in a build without it throws out of the
// hub's constructor, so such a server does not fall back to plain text.
std::shared_ptr<tls_context> make_tls(const tls_server_options& opts) {
    if (!opts.enabled())
        return nullptr;
#if KIV_WEBSOCKET_TLS
    return server_tls(opts);
#else
    throw std::invalid_argument("kiv::websocket::server: TLS is asked for, but this build of kiv lacks it");
#endif
}

}  // namespace

// The acceptor's constructor opens, binds and listens, and throws when it can't; accepting itself
// waits for start(). endpoint_ is read back from the acceptor, so asking for port 0 gives the port
// the system chose. It must stay declared after acceptor_, since members are made in the order of
// declaration.
hub::hub(net::io_context& io, const tcp::endpoint& endpoint, setup_t setup, const options& opts,
         server_options server_opts)
    : io_(io),
      setup_(std::move(setup)),
      options_(checked(opts)),
      server_options_(std::move(server_opts)),
      adapter_(server_options_.broadcast_adapter ? server_options_.broadcast_adapter
                                                 : std::make_shared<in_process_adapter>()),
      tls_(make_tls(server_options_.tls)),
      id_(random_server_id()),
      acceptor_(net::make_strand(io), endpoint),
      endpoint_(acceptor_.local_endpoint()),
      backoff_timer_(io) {}

// The hub must already be owned by a shared_ptr, for weak_from_this() here and shared_from_this()
// in accept_next(). The adapter gets weak pointers only: the hub owns the adapter, and a strong
// one kept there would make a cycle.
void hub::start() {
    const std::weak_ptr<hub> weak = weak_from_this();
    adapter_->start(
        id_,
        [weak](const audience& to, const encoded_packet& frames) {
            if (const auto self = weak.lock())
                self->deliver_local(to, frames, cost_of(frames));
        },
        [weak](const error& e) {
            if (const auto self = weak.lock())
                self->report(e);
        });
    const std::lock_guard<std::mutex> lock(accept_mutex_);
    accept_next();
}

// --- Accepting ----------------------------------------------------------------

// Under accept_mutex_.
void hub::accept_next() {
    if (!accepting_ || !acceptor_.is_open())
        return;
    // A cap of 0 means none. At the cap no accept is left pending, and ended() starts the loop
    // again through paused_at_cap_. session_count() takes sessions_mutex_ while accept_mutex_ is
    // held, so no code may take the two in the opposite order.
    if (server_options_.max_connections != 0 && session_count() >= server_options_.max_connections) {
        paused_at_cap_ = true;
        return;
    }
    // Each socket gets a strand of its own, so one session's handlers run one at a time while
    // different sessions can run in parallel. The captured pointer keeps the hub alive while the
    // accept is pending.
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->accepted(ec, std::move(socket));
    });
}

void hub::accepted(error_code ec, tcp::socket socket) {
    {
        const std::lock_guard<std::mutex> lock(accept_mutex_);
        // stop() closes the acceptor, which aborts the pending accept. An accept that had
        // completed just before is caught by accepting_, and its socket closes as it goes out of
        // scope.
        if (ec == net::error::operation_aborted || !accepting_)
            return;
        // Returns without a new accept, which the backoff timer will start. Other errors fall
        // through: nothing is served and the next accept starts at once.
        if (is_exhaustion(ec))
            return back_off(ec);
        if (!ec)
            backoff_ = std::chrono::milliseconds(0);  // the episode is over
    }
    // The application's setup runs without the acceptor's lock: it may
    // stop the server.
    if (!ec)
        serve(std::move(socket));
    // Only now, after serve() has registered the session, is the next accept considered, so the
    // cap counts it: with a cap of 1, the first connection pauses the loop here.
    const std::lock_guard<std::mutex> lock(accept_mutex_);
    accept_next();
}

void hub::serve(tcp::socket socket) {
    std::shared_ptr<session> s;
    try {
        const std::string id = id_ + "." + std::to_string(++next_session_);
        // The session holds the hub and sessions_ holds the session; ended() breaks this cycle by
        // taking the entry out. Registering must come before admitted(), which ignores a session
        // that is not in sessions_.
        s.reset(new session(std::move(socket), false, options_, shared_from_this(), id, tls_));
        {
            const std::lock_guard<std::mutex> lock(sessions_mutex_);
            sessions_.emplace(id, s);
        }
        // "/" is open from the start: a setup may already join its rooms.
        admitted(*s, "/");
        if (setup_)
            setup_(*s);
        // Last, so that the handlers the setup installs are in place before the session starts.
        s->start_server();
    } catch (...) {
        // A setup that throws, or memory that runs out, refuses this
        // connection alone.
        if (s)
            s->connection_->cut();
    }
}

// Under accept_mutex_: the next accept waits, doubling its pause; the first
// of an episode is reported.
void hub::back_off(error_code ec) {
    if (backoff_.count() == 0) {
        report(error{error_kind::accept, ec, frame_outcome::delivered,
                     "the server cannot accept (" + ec.message() + "): it retries with backoff"});
        backoff_ = first_backoff;
    } else {
        // With a maximum of 50 ms the pauses run 10, 20, 40, 50, 50. A maximum below first_backoff
        // counts as 10 ms. A backoff_ of 0 means no episode is under way, and only a successful
        // accept sets it back.
        backoff_ = std::min(backoff_ * 2, std::max(server_options_.max_accept_backoff, first_backoff));
    }
    backoff_timer_.expires_after(backoff_);
    backoff_timer_.async_wait([self = shared_from_this()](error_code timer_ec) {
        if (timer_ec)
            return;
        const std::lock_guard<std::mutex> lock(self->accept_mutex_);
        self->accept_next();
    });
}

void hub::report(const error& e) const {
    if (!server_options_.on_error)
        return;
    try {
        server_options_.on_error(e);
    } catch (...) {
        // The error hook's own failure has nowhere left to go.
    }
}

// --- Stopping -------------------------------------------------------------------

void hub::stop() {
    {
        const std::lock_guard<std::mutex> lock(accept_mutex_);
        accepting_ = false;
        error_code ignored;
        acceptor_.close(ignored);
        backoff_timer_.cancel();
    }
    // shutdown() calls stop() again, so the exchange lets only the first call stop the adapter.
    // broadcast() reads the same flag and then no longer publishes.
    if (!adapter_stopped_.exchange(true))
        adapter_->stop();
}

bool hub::shutdown(std::chrono::milliseconds timeout) {
    stop();
    request_stop();
    // A copy, because sessions leave sessions_ as they end; it also keeps them alive for the waits
    // below.
    const std::vector<std::shared_ptr<session>> open = sessions();
    for (const auto& s : open)
        s->close(going_away, "the server is shutting down");
    // Nobody runs the io_context to finish a close handshake, or this thread
    // would be the one to: then the rest is cut by a timer.
    const bool can_wait = !io_.stopped() && !io_.get_executor().running_in_this_thread();
    if (!can_wait) {
        if (open.empty())
            return true;
        // The handler holds the timer and the sessions, so both last until it fires, which needs a
        // running io_context. The result is false because the outcome is not known yet.
        auto timer = std::make_shared<net::steady_timer>(io_, timeout);
        timer->async_wait([timer, open](error_code) {
            for (const auto& s : open)
                s->connection_->cut();
        });
        return false;
    }
    // One deadline for all sessions, not one each: with 5 s, if the first takes 3 s the second
    // gets at most 2. Past the deadline the wait is 0 ms, which still finds the sessions that have
    // closed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool all_closed = true;
    for (const auto& s : open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!s->wait_closed(std::max(left, std::chrono::milliseconds(0)))) {
            all_closed = false;
            s->connection_->cut();
        }
    }
    // Cut sessions end at once; wait for that briefly, so that none outlives
    // the call by more than its handlers' run.
    for (const auto& s : open)
        s->wait_closed(std::chrono::milliseconds(100));
    return all_closed;
}

void hub::request_stop() {
    {
        // Set under the lock, so that a waiter between testing the flag and going to sleep can't
        // miss the notification. The flag stays set: a shutdown() made earlier lets
        // run_until_signal() through at once.
        const std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_requested_ = true;
    }
    stop_asked_.notify_all();
}

// Blocks the calling thread, so another thread must run the io_context for the signal to be
// noticed. The wait holds the hub only weakly.
void hub::run_until_signal() {
    auto signals = std::make_shared<net::signal_set>(io_, SIGINT, SIGTERM);
    const std::weak_ptr<hub> weak = weak_from_this();
    signals->async_wait([weak, signals](error_code ec, int) {
        if (ec)
            return;
        if (const auto self = weak.lock())
            self->request_stop();
    });
    {
        std::unique_lock<std::mutex> lock(stop_mutex_);
        stop_asked_.wait(lock, [this] { return stop_requested_; });
    }
    // When shutdown() and not a signal ended the wait, the signal wait is still pending and would
    // keep the io_context from running out of work.
    net::post(io_, [signals] {
        error_code ignored;
        signals->cancel(ignored);
    });
    shutdown(server_options_.shutdown_timeout);
}

// --- Sessions, namespaces and rooms ----------------------------------------------

std::vector<std::shared_ptr<session>> hub::sessions() const {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    std::vector<std::shared_ptr<session>> all;
    all.reserve(sessions_.size());
    for (const auto& [key, s] : sessions_)
        all.push_back(s);
    return all;
}

std::size_t hub::session_count() const {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    return sessions_.size();
}

void hub::admitted(session& s, const std::string& nsp) {
    // members holds raw pointers, so a session that ended() has already unregistered is not added:
    // nothing would take it out again. A second admission keeps the rooms already joined.
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    if (sessions_.count(s.id()) != 0)
        spaces_[nsp].members.emplace(&s, std::set<std::string>());
}

void hub::left(session& s, const std::string& nsp) {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto it = spaces_.find(nsp);
    if (it == spaces_.end())
        return;
    space& sp = it->second;
    const auto member = sp.members.find(&s);
    if (member == sp.members.end())
        return;
    for (const std::string& room : member->second) {
        const auto r = sp.rooms.find(room);
        // The comma erases the member first and then tests what is left, so a room goes with its
        // last member.
        if (r != sp.rooms.end() && (r->second.erase(&s), r->second.empty()))
            sp.rooms.erase(r);
    }
    sp.members.erase(member);
    if (sp.members.empty())
        spaces_.erase(it);
}

void hub::ended(session& s) {
    std::vector<std::string> spaces;
    {
        // The names are collected first because left() takes this same mutex and may erase from
        // spaces_. The session's own entry goes last, as the pointers in spaces_ rely on it.
        const std::lock_guard<std::mutex> lock(sessions_mutex_);
        for (const auto& [nsp, sp] : spaces_)
            if (sp.members.count(&s) != 0)
                spaces.push_back(nsp);
    }
    for (const std::string& nsp : spaces)
        left(s, nsp);
    std::shared_ptr<session> last;  // released after the lock
    {
        const std::lock_guard<std::mutex> lock(sessions_mutex_);
        const auto it = sessions_.find(s.id());
        if (it != sessions_.end()) {
            last = std::move(it->second);
            sessions_.erase(it);
        }
    }
    // A connection has ended: one more may be accepted.
    net::post(io_, [self = shared_from_this()] {
        const std::lock_guard<std::mutex> lock(self->accept_mutex_);
        // Without this test, a session ending below the cap would start a second accept beside the
        // pending one.
        if (self->paused_at_cap_) {
            self->paused_at_cap_ = false;
            self->accept_next();
        }
    });
}

bool hub::join(session& s, const std::string& room, const std::string& nsp) {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto it = spaces_.find(namespace_name(nsp));
    if (it == spaces_.end())
        return false;
    const auto member = it->second.members.find(&s);
    if (member == it->second.members.end())
        return false;
    // The member's set and the room's set change together. Joining the room of one's own id, or a
    // room already joined, changes nothing and still returns true.
    if (room != s.id() && member->second.insert(room).second)
        it->second.rooms[room].insert(&s);
    return true;
}

bool hub::leave(session& s, const std::string& room, const std::string& nsp) {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto it = spaces_.find(namespace_name(nsp));
    if (it == spaces_.end())
        return false;
    const auto member = it->second.members.find(&s);
    // Leaving one's own id gives false, since that room is never stored.
    if (member == it->second.members.end() || member->second.erase(room) == 0)
        return false;
    const auto r = it->second.rooms.find(room);
    if (r != it->second.rooms.end() && (r->second.erase(&s), r->second.empty()))
        it->second.rooms.erase(r);
    return true;
}

std::vector<std::string> hub::rooms_of(const session& s, const std::string& nsp) const {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto it = spaces_.find(namespace_name(nsp));
    if (it == spaces_.end())
        return {};
    const auto member = it->second.members.find(&s);
    if (member == it->second.members.end())
        return {};
    std::vector<std::string> rooms{s.id()};
    rooms.insert(rooms.end(), member->second.begin(), member->second.end());
    return rooms;
}

std::size_t hub::room_size(const std::string& room, const std::string& nsp) const {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto it = spaces_.find(namespace_name(nsp));
    if (it == spaces_.end())
        return 0;
    std::size_t size = 0;
    for_each_in_room(it->second, room, [&size](const session*) { ++size; });
    return size;
}

const session* hub::member_by_name(const space& sp, const std::string& name) const {
    const auto found = sessions_.find(name);
    if (found == sessions_.end() || sp.members.count(found->second.get()) == 0)
        return nullptr;
    return found->second.get();
}

template <typename F>
void hub::for_each_in_room(const space& sp, const std::string& name, F&& f) const {
    const auto r = sp.rooms.find(name);
    if (r != sp.rooms.end()) {
        for (const session* s : r->second)
            f(s);
        return;
    }
    // No such room was joined, so the name is tried as a session's id; this is how a broadcast to
    // an id reaches that one session.
    if (const session* s = member_by_name(sp, name))
        f(s);
}

// --- Broadcast ---------------------------------------------------------------------

broadcast_result hub::broadcast(const packet& p, audience to) {
    to.nsp = namespace_name(p.get_nsp());
    encoded_packet frames;
    // Encoded once: the local recipients and the adapter get the same frames.
    const std::size_t cost = encode(p, frames);
    broadcast_result result = deliver_local(to, frames, cost);
    result.carried = adapter_stopped_ ? publish_status::not_carried : adapter_->publish(to, frames);
    return result;
}

broadcast_result hub::deliver_local(const audience& to, const encoded_packet& frames, std::size_t cost) const {
    // Recipients are gathered under the lock and queued to after it, so registry calls don't wait
    // on the queueing; the shared pointers keep alive a session that ends in between.
    std::vector<std::shared_ptr<session>> recipients;
    {
        const std::lock_guard<std::mutex> lock(sessions_mutex_);
        const auto it = spaces_.find(namespace_name(to.nsp));
        if (it == spaces_.end())
            return {};
        const space& sp = it->second;
        std::unordered_set<const session*> left_out;
        for (const std::string& room : to.except)
            for_each_in_room(sp, room, [&left_out](const session* s) { left_out.insert(s); });
        // A session stays alive while it is registered: its own end takes it out.
        const auto take = [&](const session* s) {
            // Exclusion wins over choice: a session in rooms a and c gets nothing from a broadcast
            // to a except c.
            if (left_out.count(s) == 0)
                recipients.push_back(const_cast<session*>(s)->shared_from_this());
        };
        if (to.rooms.empty()) {
            recipients.reserve(sp.members.size());
            for (const auto& [s, rooms] : sp.members)
                take(s);
        } else {
            // A member of several of the rooms gets it once.
            std::unordered_set<const session*> chosen;
            for (const std::string& room : to.rooms)
                for_each_in_room(sp, room, [&](const session* s) {
                    if (chosen.insert(s).second)
                        take(s);
                });
        }
    }
    broadcast_result result;
    for (const auto& s : recipients) {
        // A session that is closing or lacks room in its write queue is skipped without holding up
        // the others: of three recipients with one full, 2 are queued and 1 skipped.
        if (s->connection_->queue_shared(frames, cost))
            ++result.queued;
        else
            ++result.skipped;
    }
    return result;
}

}  // namespace kiv::websocket::detail
