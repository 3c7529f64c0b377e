// Three WebSocket servers in one process, each with its own
// kiv::redis::adapter on a redis-server of the suite's own, and two clients
// on each: broadcasts to all, to a room, to several rooms, less rooms,
// without the sender, to one session by its id, with binaries, to a room
// whose members are all on another process; a session that leaves a room
// mid-stream; Redis restarted under the servers, and Redis down when they
// start.
#include <catch.hpp>

#include <array>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <kiv/kiv_event.h>
#include <kiv/websocket/session.h>
#include "redis_support.h"

namespace {

using namespace kiv_test;
using ws::publish_status;

// What one client received: each "news" event's text, and its binary when
// it has one.
class client_log {
public:
    void add(std::string text, std::string binary) {
        const std::lock_guard<std::mutex> lock(mutex_);
        news_.push_back({std::move(text), std::move(binary)});
        changed_.notify_all();
    }
    // Searches everything held since the last take, so a text that came in before the call is
    // found at once. One that a take has already removed is not: wait first, then take.
    bool wait_for(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked again under the lock on each wake-up; after 20 s without the
        // text the result is false.
        return changed_.wait_for(lock, seconds(20), [&] {
            for (const auto& n : news_)
                if (n.first == text)
                    return true;
            return false;
        });
    }
    // What arrived since the last take, less the fences.
    std::vector<std::pair<std::string, std::string>> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<std::string, std::string>> out;
        // Filters on the prefix "fence ", so a test's own text must not begin with it or it would
        // vanish from the result.
        for (auto& n : news_)
            if (n.first.rfind("fence ", 0) != 0)
                out.push_back(std::move(n));
        // Drops the fences and the moved-from entries together, so the next take starts from an
        // empty log.
        news_.clear();
        return out;
    }
    // The texts of what arrived since the last take, less the fences.
    std::vector<std::string> take_texts() {
        std::vector<std::string> texts;
        for (auto& n : take())
            texts.push_back(std::move(n.first));
        return texts;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> news_;
};

// The handlers of a server's sessions: "join" and "leave" a room, "say" to
// rooms (leaving the sender out), "whoami" (the session's id); each acks.
void serve(ws::session& s) {
    // The ack goes out after join has returned, so a caller that waits for it knows the session is
    // in the room before its next step.
    s.on("/", "join",
         [](ws::session& self, kiv::received_event& ev) { ev.ack({self.join(std::string(ev.arg(0).get_string()))}); });
    s.on("/", "leave",
         [](ws::session& self, kiv::received_event& ev) { ev.ack({self.leave(std::string(ev.arg(0).get_string()))}); });
    s.on("/", "say", [](ws::session& self, kiv::received_event& ev) {
        // Goes through the session rather than the server, which is what leaves the sender out.
        // Argument 0 is the text, argument 1 the one room it goes to; no room is excluded.
        const auto r = self.broadcast(kiv::event("/", "news", {std::string(ev.arg(0).get_string())}),
                                      {"/", {std::string(ev.arg(1).get_string())}, {}});
        ev.ack({r.carried == publish_status::published});
    });
    s.on("/", "whoami", [](ws::session& self, kiv::received_event& ev) { ev.ack({self.id()}); });
}

// One server with its own network thread and adapter, standing in for a process. Members are
// destroyed in reverse order and the server is reset before them, so the thread, the adapter and
// the error list that on_error writes to all outlive it.
struct server_process {
    ws::network_thread net;
    std::shared_ptr<kiv::redis::adapter> adapter;
    std::mutex errors_mutex;
    std::vector<ws::error> errors;
    std::unique_ptr<ws::server> server;

    explicit server_process(std::uint16_t redis_port) {
        kiv::redis::options o;
        o.port = redis_port;
        // The same channel for each of the servers: it is what joins them into one audience.
        o.channel = "kiv-servers";
        // Short retry delays, so that a restarted Redis is found again well within the 20 s that
        // the tests wait for it.
        o.reconnect_initial = milliseconds(20);
        o.reconnect_max = milliseconds(200);
        adapter = std::make_shared<kiv::redis::adapter>(o);
        ws::server_options so;
        so.broadcast_adapter = adapter;
        // The hook captures this and may run on another thread than the test's, hence the lock
        // here and in the readers below.
        so.on_error = [this](const ws::error& e) {
            const std::lock_guard<std::mutex> lock(errors_mutex);
            errors.push_back(e);
        };
        server = std::make_unique<ws::server>(net.io(), tcp_loopback(), serve, ws::options{}, so);
    }
    ~server_process() { server.reset(); }

    // Port 0 lets the system pick a free port, so three servers can listen side by side; url()
    // reads the port back from the bound endpoint.
    static ws::tcp::endpoint tcp_loopback() { return {boost::asio::ip::make_address("127.0.0.1"), 0}; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server->endpoint().port()) + "/"; }
    // The list is never cleared, so once true for a part this stays true: it tells that an error
    // was reported at some time, not that the connection is down now.
    bool reported(const std::string& part) {
        const std::lock_guard<std::mutex> lock(errors_mutex);
        for (const auto& e : errors)
            if (e.kind == ws::error_kind::adapter && e.what.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::size_t adapter_errors() {
        const std::lock_guard<std::mutex> lock(errors_mutex);
        std::size_t n = 0;
        for (const auto& e : errors)
            n += e.kind == ws::error_kind::adapter ? 1 : 0;
        return n;
    }
};

struct client {
    std::string name;
    std::size_t server;
    // Shared with the "news" handler, which holds its own pointer, so the log stays put while the
    // client is moved into the vector.
    std::shared_ptr<client_log> log = std::make_shared<client_log>();
    std::shared_ptr<ws::session> session;
    std::string id;  // its session's id on the server
};

// Three servers on one Redis (started with them, unless asked not to be),
// and clients c0a, c0b on server 0, c1a, c1b on server 1, c2a, c2b on
// server 2, in these rooms:
//   red: c0a c1a c2b   blue: c0b c1a   green: c2a c2b (server 2's alone)
struct three_servers {
    // Declared first and so destroyed last: the servers and the client thread are gone before
    // Redis is killed.
    redis_process redis;
    ws::network_thread client_net;
    std::array<std::unique_ptr<server_process>, 3> servers;
    std::vector<client> clients;
    int fences = 0;

    // The port is chosen even when Redis is not started, so the servers can be given the address
    // at which a later redis.start() will bring it up.
    explicit three_servers(bool redis_up = true) : redis(free_port(), redis_up) {
        for (auto& s : servers)
            s = std::make_unique<server_process>(redis.port());
        // Skipped when Redis is down, as connected() would then wait out its 20 s and fail.
        if (redis_up)
            REQUIRE(connected());
        const std::map<std::string, std::vector<std::string>> rooms = {
            {"c0a", {"red"}}, {"c0b", {"blue"}},  {"c1a", {"red", "blue"}},
            {"c1b", {}},      {"c2a", {"green"}}, {"c2b", {"red", "green"}}};
        for (const auto& [name, its_rooms] : rooms) {
            client c;
            c.name = name;
            // The digit in the name is the server's index: "c1a" gives '1' - '0' = 1.
            c.server = static_cast<std::size_t>(name[1] - '0');
            const auto log = c.log;
            c.session = ws::connect(client_net.io(), servers[c.server]->url(), [log](ws::session& s) {
                s.on("/", "news", [log](kiv::received_event& ev) {
                    // An event without a binary is logged with an empty string, which is what the
                    // tests compare against.
                    const auto& binary = ev.arg(1).get_binary();
                    log->add(std::string(ev.arg(0).get_string()), binary ? *binary : std::string());
                });
            });
            // Blocks until the server has answered, so the session is known to be up. The id later
            // serves as a room name that reaches this session alone.
            c.id = std::string(c.session->call("/", "whoami").get().arg(0).get_string());
            for (const auto& room : its_rooms)
                REQUIRE(c.session->call("/", "join", {room}).get().arg(0).get_bool());
            clients.push_back(std::move(c));
        }
    }
    // Closes the whole set before waiting for any, so the closings overlap instead of following
    // one another. The servers and the client thread are still running here, as members go only
    // after this body.
    ~three_servers() {
        for (auto& c : clients)
            c.session->close();
        for (auto& c : clients)
            c.session->wait_closed(seconds(5));
    }

    // The adapters must be found connected in one and the same pass; a single one that is not
    // makes the check start over.
    bool connected() {
        return eventually([&] {
            for (const auto& s : servers)
                if (!s->adapter->connected())
                    return false;
            return true;
        });
    }

    // The reference points into the vector, so it holds only as long as no client is added; the
    // constructor is the one place that adds them.
    client& named(const std::string& name) {
        for (auto& c : clients)
            if (c.name == name)
                return c;
        throw std::out_of_range(name);
    }

    // Server `from` broadcasts a fence to everyone and waits until every
    // client has it: what `from` broadcast before has arrived everywhere.
    void fence(std::size_t from) {
        // The number makes each text unique, so wait_for cannot be satisfied by an earlier fence
        // still in a log.
        const std::string text = "fence " + std::to_string(++fences);
        // Relies on one server's broadcasts arriving in the order they were made. It says nothing
        // about what another server sent, so a test must fence from the server that did the
        // broadcasting.
        servers[from]->server->broadcast(kiv::event("/", "news", {text}));
        for (auto& c : clients)
            REQUIRE(c.log->wait_for(text));
    }
};

}  // namespace

TEST_CASE("a broadcast reaches its audience on every server, each member once", "[redis]") {
    three_servers t;
    // 65536 random bytes and three NULs, 65539 in all: a step that treated the binary as a C
    // string would cut it short, and the comparison would show it.
    const auto photo = std::make_shared<const std::string>(random_bytes(64 * 1024) + std::string(3, '\0'));
    struct row {
        const char* name;
        std::size_t from;
        ws::audience to;
        std::set<std::string> expected;
        bool with_binary = false;
    };
    // An audience is a namespace, the rooms to reach and the rooms to leave out; no rooms means
    // everyone. Red is c0a, c1a, c2b and blue is c0b, c1a, so red and blue together make four
    // clients, with c1a counted once, while red less blue drops c1a and leaves c0a and c2b.
    const std::vector<row> rows = {
        {"to all", 0, {}, {"c0a", "c0b", "c1a", "c1b", "c2a", "c2b"}},
        {"to a room", 1, {"/", {"red"}, {}}, {"c0a", "c1a", "c2b"}},
        {"to several rooms, a member of both once", 2, {"/", {"red", "blue"}, {}}, {"c0a", "c0b", "c1a", "c2b"}},
        {"to all less a room", 0, {"/", {}, {"red"}}, {"c0b", "c1b", "c2a"}},
        {"to a room less another", 2, {"/", {"red"}, {"blue"}}, {"c0a", "c2b"}},
        {"to a room whose members are all on another server", 0, {"/", {"green"}, {}}, {"c2a", "c2b"}},
        {"to a room nobody is in", 1, {"/", {"empty"}, {}}, {}},
        {"to a namespace nobody is in", 1, {"/elsewhere", {}, {}}, {}},
        {"with a binary of 64 KiB and NULs", 1, {"/", {"blue"}, {}}, {"c0b", "c1a"}, true},
        {"to one session on another server, by its id", 0, {"/", {"c2a"}, {}}, {"c2a"}},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        ws::audience to = r.to;
        // Session ids exist only at run time, so the table writes a client's name and it is
        // replaced here. "red" also has three letters but does not begin with 'c', so it stays a
        // room.
        for (auto& room : to.rooms)
            if (room.size() == 3 && room[0] == 'c')
                room = t.named(room).id;
        const std::string text = std::string("news: ") + r.name;
        const auto p = r.with_binary ? kiv::event(to.nsp, "news", {text, photo}) : kiv::event(to.nsp, "news", {text});
        const auto result = t.servers[r.from]->server->broadcast(p, to);
        CHECK(result.carried == publish_status::published);
        // Once the fence is in, whatever this row sent has arrived too, so an empty log proves
        // that nothing was delivered, without sleeping.
        t.fence(r.from);
        for (auto& c : t.clients) {
            INFO(c.name);
            const auto got = c.log->take();
            if (r.expected.count(c.name)) {
                // Exactly one: two would mean a duplicate, and none would make the got[0] below
                // invalid, hence REQUIRE.
                REQUIRE(got.size() == 1);
                CHECK(got[0].first == text);
                CHECK(got[0].second == (r.with_binary ? *photo : std::string()));
            } else {
                CHECK(got.empty());
            }
        }
    }

    {
        INFO("without the sender: a session's broadcast leaves it out, on every server");
        auto& sender = t.named("c1a");
        // c1a is itself in red, so of c0a, c1a and c2b only the other two may hear it. Its session
        // lives on server 1, which is why the fence comes from there.
        CHECK(sender.session->call("/", "say", {"news: said", "red"}).get().arg(0).get_bool());
        t.fence(1);
        for (auto& c : t.clients) {
            INFO(c.name);
            CHECK(c.log->take().size() == (c.name == "c0a" || c.name == "c2b" ? 1u : 0u));
        }
    }
    for (auto& s : t.servers)
        CHECK(s->adapter_errors() == 0);
}

TEST_CASE("a session that leaves a room mid-stream gets what came before, and nothing after", "[redis]") {
    three_servers t;
    auto& leaver = t.named("c1a");
    constexpr int count = 200;
    for (int n = 0; n < count; ++n) {
        // Waits for the ack, so 0 to 99 are broadcast before the leave and 100 to 199 after it has
        // taken effect.
        if (n == count / 2)
            REQUIRE(leaver.session->call("/", "leave", {"red"}).get().arg(0).get_bool());
        t.servers[0]->server->broadcast(kiv::event("/", "news", {std::to_string(n)}), {"/", {"red"}, {}});
    }
    t.fence(0);
    for (auto& c : t.clients) {
        INFO(c.name);
        std::vector<int> got;
        for (const auto& n : c.log->take())
            got.push_back(std::stoi(n.first));
        if (c.name == "c0a" || c.name == "c2b") {
            CHECK(got.size() == static_cast<std::size_t>(count));
        } else if (c.name == "c1a") {
            // An upper bound, not an equality: the broadcasts come from server 0 through Redis,
            // and some of the first 100 may still be on their way when server 1 handles the leave.
            CHECK(got.size() <= static_cast<std::size_t>(count / 2));
        } else {
            CHECK(got.empty());
        }
        // In order, with no gap: the members' whole stream, the leaver's
        // beginning of it.
        bool in_order = true;
        // Text i must sit at position i, so 0, 1, 3 fails at index 2, as would a repeat or a swap.
        for (std::size_t i = 0; i < got.size(); ++i)
            in_order = in_order && got[i] == static_cast<int>(i);
        CHECK(in_order);
    }
}

TEST_CASE(
    "Redis restarted under the servers: broadcasts are delivered locally and reported meanwhile, "
    "and reach every server again after",
    "[redis]") {
    three_servers t;
    t.redis.kill();
    // Once the publishing connection is reported lost, nothing is queued.
    REQUIRE(eventually([&] { return t.servers[0]->reported("publisher connection"); }));
    // With Redis gone the result is not_carried, yet the server's own sessions still get the
    // event, as the final comparison confirms.
    const auto result = t.servers[0]->server->broadcast(kiv::event("/", "news", {"while down"}));
    CHECK(result.carried == publish_status::not_carried);
    CHECK(result.queued == 2);  // c0a and c0b, here
    for (auto& s : t.servers) {
        CHECK(eventually([&] { return s->reported("publisher connection"); }));
        CHECK(eventually([&] { return s->reported("subscriber connection"); }));
    }

    t.redis.start();
    REQUIRE(t.connected());
    // One server at a time, each fenced before the next begins: this fixes the order "after 0",
    // "after 1", "after 2" for every client, which the exact comparison below needs.
    for (std::size_t from = 0; from < 3; ++from) {
        CHECK(t.servers[from]->server->broadcast(kiv::event("/", "news", {"after " + std::to_string(from)})).carried ==
              publish_status::published);
        t.fence(from);
    }
    for (auto& c : t.clients) {
        INFO(c.name);
        const std::vector<std::string> texts = c.log->take_texts();
        std::vector<std::string> expected;
        // Clients of the other servers must not have this text even now: a broadcast missed during
        // the outage is not sent on after the reconnect.
        if (c.server == 0)
            expected.push_back("while down");
        for (const char* a : {"after 0", "after 1", "after 2"})
            expected.push_back(a);
        CHECK(texts == expected);
    }
    CHECK(t.servers[0]->adapter->not_carried() >= 1);
}

TEST_CASE(
    "Redis down when the servers start: they serve their own clients and report it, and carry broadcasts "
    "once it is up",
    "[redis]") {
    three_servers t(false);
    // Waiting for the report makes sure each adapter has tried and failed before the broadcast
    // below.
    for (auto& s : t.servers)
        CHECK(eventually([&] { return s->reported("subscriber connection"); }));
    const auto result = t.servers[1]->server->broadcast(kiv::event("/", "news", {"before Redis"}));
    CHECK(result.carried == publish_status::not_carried);
    CHECK(result.queued == 2);  // c1a and c1b, here

    t.redis.start();
    REQUIRE(t.connected());
    CHECK(t.servers[1]->server->broadcast(kiv::event("/", "news", {"after Redis"})).carried ==
          publish_status::published);
    // Fenced from server 1, the only one that broadcasts in this test.
    t.fence(1);
    for (auto& c : t.clients) {
        INFO(c.name);
        const std::vector<std::string> texts = c.log->take_texts();
        std::vector<std::string> expected;
        // The early text stays with server 1's own clients and comes first; the others see only
        // what was sent once Redis was up.
        if (c.server == 1)
            expected.push_back("before Redis");
        expected.push_back("after Redis");
        CHECK(texts == expected);
    }
}
