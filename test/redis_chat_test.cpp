// The example examples/redis_chat.cpp as its README section runs it: a
// redis-server of the test's own, two server processes of the example on
// it, and a client on each; what one client says, the other hears, through
// both servers and Redis. The example's path comes in KIV_REDIS_CHAT.
#include <catch.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>

#include "redis_support.h"

namespace {

using namespace kiv_test;

// A process of the example, its standard output read line by line.
class example_process {
public:
    explicit example_process(std::vector<std::string> args) {
        const char* program = std::getenv("KIV_REDIS_CHAT");
        if (!program)
            throw std::runtime_error("KIV_REDIS_CHAT names no program");
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&files, out[0]);
        const int failed = posix_spawn(&pid_, program, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(out[1]);
        output_ = out[0];
        if (failed)
            throw std::runtime_error("cannot run the example");
    }
    ~example_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    example_process(const example_process&) = delete;
    example_process& operator=(const example_process&) = delete;

    // The next line it writes; empty when it ends first or writes none
    // within 20 s.
    std::string line() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string l = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return l;
            }
            pollfd p{output_, POLLIN, 0};
            char chunk[256];
            if (poll(&p, 1, 20000) <= 0)
                return {};
            const auto n = read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends SIGTERM (when asked) and returns its exit status.
    int wait(bool terminate = false) {
        if (terminate)
            kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int output_ = -1;
    std::string buffer_;
};

}  // namespace

TEST_CASE("two server processes over one Redis, a client on each: one says, the other hears", "[redis]") {
    redis_process redis;
    const std::string at = "127.0.0.1:" + std::to_string(redis.port());
    example_process first({"serve", at});
    example_process second({"serve", at});
    const std::string prefix = "listening on ";
    const std::string first_url = first.line(), second_url = second.line();
    REQUIRE(first_url.rfind(prefix, 0) == 0);
    REQUIRE(second_url.rfind(prefix, 0) == 0);
    CHECK(first.line() == "broadcasts carried over Redis at " + at);
    CHECK(second.line() == "broadcasts carried over Redis at " + at);

    example_process bob({"client", second_url.substr(prefix.size()), "bob", "1"});
    CHECK(bob.line().rfind("bob connected as ", 0) == 0);
    example_process ann({"client", first_url.substr(prefix.size()), "ann", "0", "hello from the first server"});
    CHECK(ann.line().rfind("ann connected as ", 0) == 0);
    CHECK(ann.line() == "ann said: hello from the first server (published)");
    CHECK(ann.wait() == 0);
    CHECK(bob.line() == "bob heard ann: hello from the first server");
    CHECK(bob.wait() == 0);
    CHECK(first.wait(true) == 0);
    CHECK(second.wait(true) == 0);
}
