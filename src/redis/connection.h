// One connection to Redis, hiredis' context in non-blocking mode driven by
// poll() beside the adapter's stop signal, so that no wait on Redis (to
// connect, to write, to read) outlasts stop(); and the loop that keeps such
// a connection open, reconnecting with backoff.
#ifndef KIV_REDIS_CONNECTION_H
#define KIV_REDIS_CONNECTION_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/redis/adapter.h>
#include "redis/hooks.h"

struct redisContext;
struct redisReply;

namespace kiv::redis::detail {

// An eventfd that a thread raises to wake another out of poll(): raised, it
// stays readable until cleared.
class wakeup {
public:
    // Throws std::system_error when the system has no descriptor to give.
    wakeup();
    ~wakeup();
    wakeup(const wakeup&) = delete;
    wakeup& operator=(const wakeup&) = delete;

    void raise() const;
    void clear() const;
    bool raised() const;
    // Waits until it is raised or `timeout` has passed; true when raised.
    bool wait_for(std::chrono::milliseconds timeout) const;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct reply_deleter {
    void operator()(redisReply* r) const;
};
using reply_ptr = std::unique_ptr<redisReply, reply_deleter>;

class connection {
public:
    // What woke wait().
    enum class event {
        io,       // the socket was read or written
        work,     // the work signal was raised (the socket may have been served too)
        timeout,  // nothing within the timeout
        stopped,  // the stop signal is raised
        broken,   // the connection failed: error() says why
    };

    connection(const options& opts, const wakeup& stop);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Connects within connect_timeout; false, with error(), when it cannot
    // or the stop signal is raised first.
    bool open();
    // Queues a command for the next flush().
    void queue(std::initializer_list<std::string_view> args);
    // Writes what the socket takes at once of what is queued.
    void flush();
    // Sends a command and waits for its reply within connect_timeout: the
    // exchanges that open a connection (AUTH, SUBSCRIBE). Null, with error(),
    // when it does not come.
    reply_ptr exchange(std::initializer_list<std::string_view> args);
    // Waits for the socket (readable, or writable while output waits), the
    // stop signal, `work` when given, or `timeout` (forever when negative),
    // and reads or writes what the socket allows.
    event wait(const wakeup* work = nullptr, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // The next complete reply read, or null (and event::broken's error set
    // when what Redis sent does not parse).
    reply_ptr next_reply();
    // Bytes read and not yet part of a complete reply: the part of a reply
    // still arriving.
    std::size_t partial_reply_bytes() const;

    // Marks the connection broken, for `what` (the first reason stays).
    void fail(std::string what, int errno_value = 0);
    bool broken() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    websocket::error_code code() const { return code_; }

private:
    void fail_from_context();

    const options& options_;
    const wakeup& stop_;
    redisContext* context_ = nullptr;
    bool output_pending_ = false;
    std::string error_;
    websocket::error_code code_;
};

// Keeps a connection open until `stop` is raised: opens one, hands it to
// `session`, which returns when it broke or the stop signal was raised, and
// opens another after the backoff. Each failure is reported, naming `role`.
// `session` returns whether the connection got ready (its opening exchanges
// done), which brings the backoff back to reconnect_initial; what it throws
// ends that connection as a failure. `after_failure`, when given, runs after
// each failure's report.
void keep_connected(const options& opts, const wakeup& stop, const hooks& hooks, const char* role,
                    const std::function<bool(connection&)>& session, const std::function<void()>& after_failure = {});

}  // namespace kiv::redis::detail

#endif
