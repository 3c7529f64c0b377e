// What the Redis suites share: a redis-server of the suite's own on a free
// loopback port, started and stopped by its pid (never a shared one); a raw
// hiredis client that publishes and reads the channel as no kiv process
// would; and a recorder of what an adapter delivers and reports.
#ifndef KIV_TEST_REDIS_SUPPORT_H
#define KIV_TEST_REDIS_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <hiredis/hiredis.h>

#include <kiv/redis/adapter.h>

extern char** environ;

namespace kiv_test {

namespace ws = kiv::websocket;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Waits until `done` holds, checking every few milliseconds; false when
// `timeout` passed first.
inline bool eventually(const std::function<bool()>& done, milliseconds timeout = seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// `n` bytes of every value, the same on every run.
inline std::string random_bytes(std::size_t n) {
    std::mt19937 rng(29);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// A loopback socket that listens and never answers: a Redis that never
// answered, or (once closed) a port where nothing listens.
class silent_listener {
public:
    silent_listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(a.sin_port);
    }
    ~silent_listener() { close(fd_); }
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() { return silent_listener().port(); }

// redis-server on 127.0.0.1:port, without persistence, started at once
// unless asked not to be, asking for `password` when one is given.
class redis_process {
public:
    explicit redis_process(std::uint16_t port = free_port(), bool started = true, std::string password = {})
        : port_(port), password_(std::move(password)) {
        if (started)
            start();
    }
    ~redis_process() { kill(); }
    redis_process(const redis_process&) = delete;
    redis_process& operator=(const redis_process&) = delete;

    std::uint16_t port() const { return port_; }

    // Starts it (again, on the same port) and waits until it answers PING.
    void start() {
        const std::string port = std::to_string(port_);
        std::vector<const char*> argv = {
            KIV_REDIS_SERVER, "--port", port.c_str(),  "--bind", "127.0.0.1",  "--save", "",
            "--appendonly",   "no",     "--daemonize", "no",     "--loglevel", "warning"};
        if (!password_.empty()) {
            argv.push_back("--requirepass");
            argv.push_back(password_.c_str());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int failed =
            posix_spawn(&pid_, KIV_REDIS_SERVER, &files, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&files);
        if (failed)
            throw std::runtime_error("cannot run " KIV_REDIS_SERVER);
        if (!eventually([&] { return answers(); }, seconds(10)))
            throw std::runtime_error("redis-server does not answer on port " + port);
    }
    // Ends it at once, as a crash would.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    // Freezes it (a Redis that does not answer, with its connections open),
    // and lets it go on.
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

private:
    bool answers() const {
        redisContext* c = redisConnect("127.0.0.1", port_);
        bool ok = false;
        if (c && !c->err) {
            if (!password_.empty())
                freeReplyObject(redisCommand(c, "AUTH %s", password_.c_str()));
            auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
            ok = reply && reply->type == REDIS_REPLY_STATUS;
            if (reply)
                freeReplyObject(reply);
        }
        if (c)
            redisFree(c);
        return ok;
    }

    std::uint16_t port_;
    std::string password_;
    pid_t pid_ = 0;
};

// A plain hiredis connection, blocking, for what kiv never sends.
class raw_client {
public:
    explicit raw_client(std::uint16_t port) : c_(redisConnect("127.0.0.1", port)) {
        if (!c_ || c_->err)
            throw std::runtime_error("raw client cannot connect");
    }
    ~raw_client() { redisFree(c_); }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    void publish(const std::string& channel, const std::string& bytes) { command({"PUBLISH", channel, bytes}); }
    void subscribe(const std::string& channel) { command({"SUBSCRIBE", channel}); }
    // The payload of the next message on a subscribed channel.
    std::string next_message() {
        void* r = nullptr;
        if (redisGetReply(c_, &r) != REDIS_OK || !r)
            throw std::runtime_error("raw client: no message");
        auto* reply = static_cast<redisReply*>(r);
        std::string payload;
        if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3)
            payload.assign(reply->element[2]->str, reply->element[2]->len);
        freeReplyObject(reply);
        return payload;
    }

private:
    void command(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        auto* reply =
            static_cast<redisReply*>(redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lengths.data()));
        if (!reply)
            throw std::runtime_error("raw client: command failed");
        freeReplyObject(reply);
    }

    redisContext* c_;
};

// A broadcast as a process received it, its buffers copied.
struct received {
    ws::audience to;
    std::string text;
    std::vector<std::string> attachments;
};

// What an adapter hands to its hooks, for a test thread to wait for.
class recorder {
public:
    ws::adapter::deliver_function deliver() {
        return [this](const ws::audience& to, const ws::encoded_packet& frames) {
            received r{to, frames.text ? *frames.text : std::string(), {}};
            for (const auto& a : frames.attachments)
                r.attachments.push_back(a ? *a : std::string());
            const std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(r));
            changed_.notify_all();
        };
    }
    ws::adapter::report_function report() {
        return [this](const ws::error& e) {
            const std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(e);
            changed_.notify_all();
        };
    }

    // Waits until `count` broadcasts have arrived; false after the timeout.
    bool wait_received(std::size_t count, milliseconds timeout = seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }
    // Waits until an error whose text holds `part` was reported, among
    // those from the `from`th on.
    bool wait_error(const std::string& part, std::size_t from = 0, milliseconds timeout = seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < errors_.size(); ++i)
                if (errors_[i].what.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    std::vector<received> received_broadcasts() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<ws::error> errors() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<received> received_;
    std::vector<ws::error> errors_;
};

}  // namespace kiv_test

#endif
