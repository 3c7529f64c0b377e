// Drives one hiredis context in non-blocking mode with poll(), beside the
// stop signal, and keeps such a connection open with backoff.
#include "redis/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hiredis/hiredis.h>

namespace kiv::redis::detail {
namespace {

// Any negative wait becomes -1, which poll() takes as forever. Longer waits are cut to 1 << 30 ms,
// about 12 days, so that the cast to int cannot overflow.
int poll_timeout(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
}

std::string endpoint_of(const options& opts) { return opts.host + ":" + std::to_string(opts.port); }

}  // namespace

// Non-blocking, so that clear() on a signal nobody raised returns at once instead of hanging its
// thread.
wakeup::wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

wakeup::~wakeup() { close(fd_); }

void wakeup::raise() const {
    const std::uint64_t one = 1;
    // The counter cannot overflow from raises alone; a failed write leaves it
    // readable already.
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

// One read takes the whole counter and leaves it at zero: three raises before a clear wake the
// waiter once and need one clear.
void wakeup::clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read_bytes = read(fd_, &count, sizeof count);
}

bool wakeup::raised() const { return wait_for(std::chrono::milliseconds(0)); }

bool wakeup::wait_for(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    int n = 0;
    // Fixed before the loop, so that interrupting signals cannot stretch the wait: 500 ms
    // interrupted after 200 polls again for 300.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((n = poll(&p, 1, poll_timeout(timeout))) < 0 && errno == EINTR)
        timeout = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - std::chrono::steady_clock::now()));
    return n > 0;
}

void reply_deleter::operator()(redisReply* r) const { freeReplyObject(r); }

// Keeps references to both arguments, which must outlive the connection. Nothing touches the
// network until open().
connection::connection(const options& opts, const wakeup& stop) : options_(opts), stop_(stop) {}

connection::~connection() {
    if (context_)
        redisFree(context_);
}

// A non-empty error_ is what broken() tests, so `what` must not be empty. code_ keeps its default
// value when there is no errno to give.
void connection::fail(std::string what, int errno_value) {
    if (!broken()) {
        error_ = std::move(what);
        if (errno_value)
            code_ = websocket::error_code(errno_value, boost::system::system_category());
    }
}

// Call it right after the hiredis call that failed: errno belongs to that call only for
// REDIS_ERR_IO, and only until something else changes it.
void connection::fail_from_context() {
    const int errno_value = context_->err == REDIS_ERR_IO ? errno : 0;
    fail(context_->errstr[0] ? context_->errstr : "the connection failed", errno_value);
}

// For one call per object, since context_ is overwritten without being freed; keep_connected()
// builds a new connection for each attempt.
bool connection::open() {
    context_ = redisConnectNonBlock(options_.host.c_str(), options_.port);
    if (!context_) {
        fail("no memory for a Redis context");
        return false;
    }
    if (context_->err) {
        fail_from_context();
        return false;
    }
    // A connect under way makes the socket writable when it ends, whether it succeeded or failed.
    pollfd fds[2] = {{context_->fd, POLLOUT, 0}, {stop_.fd(), POLLIN, 0}};
    int n = 0;
    while ((n = poll(fds, 2, poll_timeout(options_.connect_timeout))) < 0 && errno == EINTR) {
    }
    // Looked at before the timeout and the socket, so that a stop wins over a connect that
    // finished at the same moment.
    if (fds[1].revents) {
        fail("the adapter stopped");
        return false;
    }
    if (n == 0) {
        fail("no answer within " + std::to_string(options_.connect_timeout.count()) + " ms", ETIMEDOUT);
        return false;
    }
    // Being writable does not tell how the connect ended; SO_ERROR does, with 0 for connected or
    // an errno such as ECONNREFUSED.
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    if (getsockopt(context_->fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) < 0)
        socket_error = errno;
    if (socket_error) {
        fail(std::strerror(socket_error), socket_error);
        return false;
    }
    // Notices a Redis host that vanished without a word, on a connection
    // that only waits for messages.
    redisEnableKeepAlive(context_);
    return true;
}

// Passes explicit lengths, so arguments may hold zero bytes, as encoded broadcasts can. hiredis
// formats them into its own output buffer, so the views need to last only for this call.
void connection::queue(std::initializer_list<std::string_view> args) {
    if (broken())
        return;
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const auto a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
        fail_from_context();
        return;
    }
    output_pending_ = true;
}

void connection::flush() {
    if (broken() || !output_pending_)
        return;
    int done = 0;
    // A full socket is no error: `done` stays 0, output_pending_ stays true and wait() then asks
    // for POLLOUT to write the rest.
    if (redisBufferWrite(context_, &done) != REDIS_OK)
        fail_from_context();
    output_pending_ = !done;
}

// Takes the first reply that arrives as the answer, so no earlier command may still be awaiting
// its own.
reply_ptr connection::exchange(std::initializer_list<std::string_view> args) {
    queue(args);
    flush();
    const auto deadline = std::chrono::steady_clock::now() + options_.connect_timeout;
    while (!broken()) {
        if (auto reply = next_reply())
            return reply;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A spent deadline must not reach wait(), where a negative timeout means forever.
        const event e = left.count() > 0 ? wait(nullptr, left) : event::timeout;
        if (e == event::stopped)
            fail("the adapter stopped");
        else if (e == event::timeout)
            fail("no answer within " + std::to_string(options_.connect_timeout.count()) + " ms", ETIMEDOUT);
    }
    return nullptr;
}

connection::event connection::wait(const wakeup* work, std::chrono::milliseconds timeout) {
    if (broken())
        return event::broken;
    // POLLOUT is asked for only while output waits: an idle socket is nearly always writable, and
    // poll() would return at once in a busy loop.
    const short socket_events = static_cast<short>(POLLIN | (output_pending_ ? POLLOUT : 0));
    // poll() skips a negative descriptor, so the third entry is harmless without `work`.
    pollfd fds[3] = {{context_->fd, socket_events, 0}, {stop_.fd(), POLLIN, 0}, {work ? work->fd() : -1, POLLIN, 0}};
    const int n = poll(fds, work ? 3 : 2, poll_timeout(timeout));
    // An interrupted poll() counts as io: the caller finds no reply and waits again.
    if (n < 0)
        return errno == EINTR ? event::io : (fail(std::strerror(errno), errno), event::broken);
    if (fds[1].revents)
        return event::stopped;
    if (n == 0)
        return event::timeout;
    // Hang-ups and errors are read too, so that hiredis meets the failure and supplies its text.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (redisBufferRead(context_) != REDIS_OK)
            fail_from_context();
    }
    if (!broken() && (fds[0].revents & POLLOUT))
        flush();
    if (broken())
        return event::broken;
    // The work signal is left raised for the caller to clear. Replies may have been read as well,
    // so callers must drain next_reply() after this event too.
    return fds[2].revents ? event::work : event::io;
}

// Parses only what wait() has already read, so call it until it returns null; broken() then tells
// a parse failure from a reply still incomplete.
reply_ptr connection::next_reply() {
    if (broken())
        return nullptr;
    void* reply = nullptr;
    if (redisGetReplyFromReader(context_, &reply) != REDIS_OK) {
        fail_from_context();
        return nullptr;
    }
    return reply_ptr(static_cast<redisReply*>(reply));
}

std::size_t connection::partial_reply_bytes() const {
    const redisReader* reader = context_ ? context_->reader : nullptr;
    // Meaningful once next_reply() has returned null; before that, complete replies still buffered
    // count too.
    return reader ? reader->len - reader->pos : 0;
}

void keep_connected(const options& opts, const wakeup& stop, const hooks& hooks, const char* role,
                    const std::function<bool(connection&)>& session, const std::function<void()>& after_failure) {
    auto backoff = opts.reconnect_initial;
    while (!stop.raised()) {
        connection c(opts, stop);
        bool ready = false;
        try {
            ready = c.open() && session(c);
        } catch (const std::exception& e) {
            c.fail(e.what());
        }
        // An ending caused by the stop signal is no failure: it is neither reported nor followed
        // by a backoff.
        if (stop.raised())
            return;
        // Reset before the report, so that the delay it names is the one waited below.
        if (ready)
            backoff = opts.reconnect_initial;
        try {
            hooks.report_error("Redis " + std::string(role) + " connection to " + endpoint_of(opts) + ": " +
                                   (c.broken() ? c.error() : std::string("closed")) + "; reconnecting in " +
                                   std::to_string(backoff.count()) + " ms",
                               c.code());
            if (after_failure)
                after_failure();
        } catch (const std::exception&) {
            // No memory left to say so: the reconnecting goes on regardless.
        }
        // Sleeps on the stop signal itself, so that stopping cuts a long backoff short.
        if (stop.wait_for(backoff))
            return;
        // With an initial 100 ms and a maximum of 1000, failures in a row wait 100, 200, 400, 800,
        // then 1000 ms each.
        backoff = std::min(opts.reconnect_max, backoff * 2);
    }
}

}  // namespace kiv::redis::detail
