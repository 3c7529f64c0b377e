// kiv::websocket under faults, each a case: a peer that vanishes, a server
// that is down, a peer that does not read, connections that never finish
// the handshake or fall silent, an ack too late, a handler that throws,
// text that is not UTF-8, a message over the limit, the write bound at its
// edges, and 200 connections at once. Each fault ends in a reported error,
// and the server goes on.
#include <catch.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include "websocket_support.h"

namespace {

using namespace kiv_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Handshake and idle limits are short so that a fault ends within a fraction of a second, while
// the 10 s ack limit stays out of the way. A case that needs another balance overwrites single
// fields of the returned copy.
ws::options short_timeouts() {
    ws::options opts;
    opts.handshake_timeout = milliseconds(300);
    opts.idle_timeout = milliseconds(400);
    opts.ack_timeout = seconds(10);
    return opts;
}

// A server with short timeouts and an "echo" event that acks with its
// arguments, set up further by `extra`; its sessions' errors and ends in
// `log`. Declared in the order that lets the network thread stop before
// the log goes.
struct test_server {
    session_log log;
    ws::network_thread thread;
    ws::server server;

    // `extra` runs for each new session, after the log and "echo" are in place. What its handlers
    // share with a test body is guarded by a mutex or an atomic in the cases below.
    explicit test_server(std::function<void(ws::session&)> extra = {}, ws::options opts = short_timeouts())
        : server(
              thread.io(), loopback(),
              [this, extra = std::move(extra)](ws::session& s) {
                  // One log collects from all sessions of the server, including the one that
                  // `answers()` opens. A case therefore checks its counts before it calls
                  // `answers()`.
                  log.install(s);
                  // Only the first argument goes back, read as a string.
                  s.on("/", "echo", [](kiv::received_event& ev) { ev.ack({ev.arg(0).get_string()}); });
                  if (extra)
                      extra(s);
              },
              opts) {}

    const tcp::endpoint& endpoint() const { return server.endpoint(); }

    // Whether a new client still gets its answer.
    bool answers() {
        // A thread and a client of its own, with default options, keep this probe apart from the
        // connection under fault. The call blocks until its ack is settled, and the client is
        // closed before the result is returned.
        ws::network_thread client_thread;
        const auto client = ws::connect(client_thread.io(), url_of(server), {});
        const kiv::ack_result r = client->call("/", "echo", {"still here"}).get();
        client->close();
        client->wait_closed(seconds(5));
        // The outcome is tested first, so the argument is read only from an ack that was answered.
        return r.outcome == kiv::ack_outcome::answered && r.arg(0).get_string() == "still here";
    }
};

// A port on which nothing listens.
unsigned short closed_port() {
    // The port number is read while the acceptor still holds it; the acceptor then closes on
    // return, which leaves the port without a listener.
    net::io_context io;
    tcp::acceptor acceptor(io, loopback());
    return acceptor.local_endpoint().port();
}

// A TCP server on a thread of its own that accepts one connection and, if
// asked, the WebSocket handshake, and then does nothing until it goes.
class silent_server {
public:
    // The thread starts in the body, when every member it touches has been constructed. Errors go
    // into `ec`, so a failed accept or handshake does not throw out of the thread.
    explicit silent_server(bool shakes_hands) : acceptor_(io_, loopback()) {
        thread_ = std::thread([this, shakes_hands] {
            boost::system::error_code ec;
            acceptor_.accept(ws_.next_layer(), ec);
            if (!ec && shakes_hands)
                ws_.accept(ec);
            // Set on failure too, so that `wait_accepted()` cannot hang on an error. With
            // `shakes_hands` it comes after the handshake, otherwise right after the TCP accept.
            accepted_.set_value();
            done_.get_future().wait();
        });
    }
    ~silent_server() {
        // The promise must be set before the join, as the thread waits on it. The thread gets to
        // that wait only once its accept has returned, so a client has to connect before this
        // object goes.
        done_.set_value();
        thread_.join();
    }
    // Valid as soon as the constructor returns: the acceptor is already listening, and a client
    // that comes before the thread calls accept waits in the backlog.
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
    void wait_accepted() { accepted_future_.wait(); }

private:
    net::io_context io_;
    tcp::acceptor acceptor_;
    boost::beast::websocket::stream<tcp::socket> ws_{io_};
    std::promise<void> accepted_;
    // A promise gives out its future once, so it is taken here and kept; it must be declared after
    // `accepted_`.
    std::future<void> accepted_future_ = accepted_.get_future();
    std::promise<void> done_;
    std::thread thread_;
};

// Encodes a packet into its frames in sending order: the text frame first, then one for each
// attachment. The strings are collected in a local vector, so this relies on `encode` calling back
// before it returns.
std::vector<std::string> frames_of(kiv::packet p) {
    std::vector<std::string> frames;
    kiv::packet_manager().encode(p, [&](bool, const std::shared_ptr<const std::string>& f) { frames.push_back(*f); });
    return frames;
}

}  // namespace

TEST_CASE("a peer that vanishes in the middle of a packet is reported, and the server goes on") {
    test_server server;
    const auto blob = std::make_shared<const std::string>(1000, 'b');
    // Two attachments make three frames. The first section sends the text and one attachment, so
    // the server is left waiting for the last.
    const auto frames = frames_of(kiv::event("/", "upload", {blob, blob}));
    SECTION("between the attachments of a packet") {
        raw_client peer(server.endpoint());
        peer.handshake();
        peer.write(false, frames[0]);
        peer.write(true, frames[1]);
        peer.vanish();
    }
    SECTION("inside a WebSocket frame") {
        raw_client peer(server.endpoint());
        peer.handshake();
        // A masked text frame announcing 1000 bytes, of which 10 come.
        const std::string partial = std::string(
                                        "\x81\xFE\x03\xE8"
                                        "abcd",
                                        8) +
                                    "0123456789";
        // Written to the socket below the WebSocket stream, which would otherwise frame these
        // bytes again. The literal is split before "abcd" because a hex escape takes in all hex
        // digits that follow it, and those letters are hex digits.
        net::write(peer.stream().next_layer(), net::buffer(partial));
        peer.vanish();
    }
    // Catch runs the whole body anew for each section, with a new server and log, so one end is
    // expected in either run.
    REQUIRE(server.log.wait_ends(1));
    CHECK(server.log.count(ws::error_kind::connection) == 1);
    CHECK(server.answers());
}

TEST_CASE("a server that is down gives the client a reported error and a cancelled ack") {
    // Declared before the network thread, and so destroyed after it: the session's callbacks write
    // to this log by reference.
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(client_thread.io(), "ws://127.0.0.1:" + std::to_string(closed_port()) + "/",
                                    [&](ws::session& s) { log.install(s); });
    auto early = client->call("/", "echo", {"anyone?"});  // queued before the connection failed
    REQUIRE(log.wait_ends(1));
    CHECK(log.count(ws::error_kind::connect) == 1);
    CHECK(client->is_closed());
    // The call was accepted while connecting, so its future has to be settled when the connection
    // fails; otherwise `get()` would block here.
    CHECK(early.get().outcome == kiv::ack_outcome::cancelled);
    CHECK(client->emit("/", "late") == ws::send_status::closed);
    CHECK(client->call("/", "late").get().outcome == kiv::ack_outcome::cancelled);

    // A URL that cannot be used is thrown by `connect` itself, not reported through a session:
    // first a wrong scheme, then a port that is not a number.
    CHECK_THROWS_AS(ws::connect(client_thread.io(), "http://127.0.0.1:80/", {}), const std::invalid_argument&);
    CHECK_THROWS_AS(ws::connect(client_thread.io(), "ws://127.0.0.1:port/", {}), const std::invalid_argument&);
}

TEST_CASE("a peer that sends but does not read cannot make the server hold more than its queue bound") {
    ws::options opts = short_timeouts();
    // The bound is 262144 bytes and a reply has 65536 plus its framing, so three waiting replies
    // fit and a fourth does not.
    opts.max_queued_bytes = std::size_t{256} << 10;
    const std::string reply(std::size_t{64} << 10, 'r');
    std::atomic<std::size_t> most_queued{0};
    test_server server(
        [&](ws::session& s) {
            s.on("/", "big", [&, reply](kiv::received_event& ev) {
                ev.ack({reply});
                std::size_t seen = most_queued.load();
                // Keeps the maximum without a lock: a failed exchange reloads `seen`, and the loop
                // ends once the stored value is no longer the smaller one.
                while (s.queued_bytes() > seen && !most_queued.compare_exchange_weak(seen, s.queued_bytes())) {
                }
            });
        },
        opts);
    // This client never reads. Its 2000 requests of at most 13 bytes ask for 2000 x 64 KiB = 125
    // MiB of answers.
    raw_client peer(server.endpoint());
    peer.handshake();
    // Far more answers than the socket buffers and the queue together hold.
    for (int id = 0; id < 2000; ++id)
        if (peer.write(false, "42" + std::to_string(id) + "[\"big\"]"))
            break;  // the server has closed
    REQUIRE(server.log.wait_error(ws::error_kind::write_queue_full));
    REQUIRE(server.log.wait_ends(1));
    // The allowance above the bound is one reply and 100 bytes for what surrounds it.
    CHECK(most_queued <= opts.max_queued_bytes + reply.size() + 100);
    CHECK(server.answers());
}

TEST_CASE("a client whose server does not read is told so at send, and stays open") {
    silent_server peer(true);
    ws::options opts = short_timeouts();
    opts.max_queued_bytes = std::size_t{256} << 10;
    // With the 400 ms of `short_timeouts()` the idle timeout could close the session before the
    // queue is full.
    opts.idle_timeout = seconds(30);  // the silent server answers no pings
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(
        client_thread.io(), peer.url(), [&](ws::session& s) { log.install(s); }, opts);
    // From here the handshake is done on the server's side, so frames flow into the socket buffers
    // until those are full.
    peer.wait_accepted();
    const auto blob = std::make_shared<const std::string>(std::size_t{64} << 10, 'x');
    ws::send_status status = ws::send_status::queued;
    // Up to 1000 x 64 KiB = 62.5 MiB, ended by the first refusal. The pause gives the network
    // thread time to write.
    for (int i = 0; i < 1000 && status == ws::send_status::queued; ++i) {
        status = client->send(kiv::event("/", "upload", {blob}));
        if (status == ws::send_status::queued)
            std::this_thread::sleep_for(milliseconds(1));
    }
    // The sender learns of the full queue from the status alone: no error is logged and the
    // session stays open. In the case before, an ack that found the queue full ended the server's
    // session.
    CHECK(status == ws::send_status::queue_full);
    CHECK(client->queued_bytes() <= opts.max_queued_bytes + blob->size() + 100);
    CHECK_FALSE(client->is_closed());
    CHECK(log.errors().empty());
}

TEST_CASE("the write bound takes any frame into an empty queue, then fills up to the bound exactly") {
    const auto event_of = [](std::size_t n) { return kiv::event("/", "e", {std::string(n, 'x')}); };
    // What one frame counts for in the queue: its encoded size plus a fixed charge. An event
    // without attachments has a single frame, hence index 0.
    const auto cost = [&](std::size_t n) { return frames_of(event_of(n))[0].size() + ws::queued_frame_cost; };
    using s = ws::send_status;
    struct row {
        const char* what;
        std::size_t max_queued_bytes;
        std::vector<std::size_t> sizes;
        std::vector<ws::send_status> statuses;
    };
    // With a bound of 2 * cost(100), two such frames fill it exactly and even an event with an
    // empty string is refused. With one byte less, the second frame is already too much. The first
    // row shows that a frame larger than the bound is taken if nothing is queued.
    const row rows[] = {
        {"a frame past the bound, into the empty queue", 100, {1000, 0}, {s::queued, s::queue_full}},
        {"up to the bound exactly", 2 * cost(100), {100, 100, 0}, {s::queued, s::queued, s::queue_full}},
        {"one byte past it", 2 * cost(100) - 1, {100, 100}, {s::queued, s::queue_full}},
    };
    for (const row& r : rows) {
        INFO(r.what);
        // The handshake never ends: what is sent stays in the queue.
        silent_server mute(false);
        ws::options opts;
        opts.handshake_timeout = seconds(30);
        opts.max_queued_bytes = r.max_queued_bytes;
        ws::network_thread client_thread;
        const auto client = ws::connect(client_thread.io(), mute.url(), {}, opts);
        mute.wait_accepted();
        std::vector<ws::send_status> statuses;
        std::size_t queued = 0;
        for (const std::size_t n : r.sizes) {
            statuses.push_back(client->send(event_of(n)));
            // A refused frame adds nothing, so the comparison below also shows that a refusal
            // leaves the queue's count as it was.
            queued += statuses.back() == s::queued ? cost(n) : 0;
        }
        CHECK(statuses == r.statuses);
        CHECK(client->queued_bytes() == queued);
    }
}

TEST_CASE("connections that never finish the handshake, and silent ones, are closed by the timeouts") {
    test_server server;
    struct row {
        const char* what;
        std::string sent;
        bool shakes_hands;
        ws::error_kind reported;
    };
    const row rows[] = {
        {"nothing sent after connecting", "", false, ws::error_kind::handshake},
        {"an upgrade request never finished", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n", false,
         ws::error_kind::handshake},
        {"silent after the handshake, reading nothing", "", true, ws::error_kind::connection},
    };
    // The server and its log serve all rows, so the number of ends to wait for grows by one with
    // each.
    std::size_t ended = 0;
    for (const row& r : rows) {
        INFO(r.what);
        raw_client peer(server.endpoint());
        if (r.shakes_hands)
            peer.handshake();
        if (!r.sent.empty())
            net::write(peer.stream().next_layer(), net::buffer(r.sent));
        REQUIRE(server.log.wait_ends(++ended, seconds(10)));
        // Errors add up across rows as well: after the second row there are two of kind
        // `handshake`, so an exact count of one would fail.
        CHECK(server.log.count(r.reported) >= 1);
        // The server's end of the socket is closed: reading ends.
        char byte = 0;
        boost::system::error_code ec;
        // Discards whatever the server had sent before it closed; only an error ends the loop, so
        // a socket left open would block here.
        while (!ec)
            peer.stream().next_layer().read_some(net::buffer(&byte, 1), ec);
        CHECK(ec);
    }
    CHECK(server.answers());

    // A server that accepts the socket but never answers the handshake.
    silent_server mute(false);
    // The same limit seen from the client: the socket is accepted, and after 300 ms without an
    // answer the client gives up.
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(
        client_thread.io(), mute.url(), [&](ws::session& s) { log.install(s); }, short_timeouts());
    REQUIRE(log.wait_ends(1, seconds(10)));
    CHECK(log.count(ws::error_kind::handshake) == 1);
}

TEST_CASE("an ack whose deadline passes is settled as timed out; a late one is reported, none is lost") {
    std::mutex mutex;
    // Weak, so that the test does not keep the server's session alive. These variables are
    // declared before the server, since its handlers refer to them.
    std::weak_ptr<ws::session> server_session;
    std::optional<kiv::packet> unanswered;
    test_server server([&](ws::session& s) {
        s.on("/", "slow", [&](kiv::received_event& ev) {
            const std::lock_guard<std::mutex> lock(mutex);
            server_session = s.shared_from_this();
            // Keeps the packet so that an ack for it can be built after the handler has returned
            // without one.
            unanswered = ev.get_packet();
        });
    });
    ws::options opts = short_timeouts();
    opts.ack_timeout = milliseconds(150);
    opts.idle_timeout = seconds(30);
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(
        client_thread.io(), url_of(server.server), [&](ws::session& s) { log.install(s); }, opts);
    auto slow = client->call("/", "slow");
    CHECK(slow.get().outcome == kiv::ack_outcome::timed_out);
    // The passed deadline has removed the waiting entry, which is why the ack sent below finds no
    // match and is reported as unexpected.
    CHECK(client->outstanding_acks() == 0);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        REQUIRE(unanswered);
        REQUIRE(server_session.lock());
        server_session.lock()->send(kiv::ack_for(*unanswered, {"late"}));
    }
    REQUIRE(log.wait_error(ws::error_kind::unexpected_ack));
    // The session goes on; a wait still open when it closes is cancelled.
    CHECK(client->call("/", "echo", {"on"}).get().outcome == kiv::ack_outcome::answered);
    auto pending = client->call("/", "slow");
    // Time for the call to go out, well within its 150 ms deadline. On a slow machine the deadline
    // may still pass first, so the check below accepts any outcome but an answer.
    std::this_thread::sleep_for(milliseconds(20));
    client->close();
    CHECK(pending.get().outcome != kiv::ack_outcome::answered);
    CHECK(client->wait_closed(seconds(5)));
}

TEST_CASE("a handler that throws is reported and closes its session alone") {
    test_server server(
        [](ws::session& s) { s.on("/", "boom", [](kiv::received_event&) { throw std::runtime_error("boom"); }); });
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(client_thread.io(), url_of(server.server), [&](ws::session& s) {
        log.install(s);
        s.on("/", "ping me", [](kiv::received_event&) {});
    });
    // The handler throws before it acks; the closing session settles the call as cancelled.
    CHECK(client->call("/", "boom").get().outcome == kiv::ack_outcome::cancelled);
    REQUIRE(server.log.wait_error(ws::error_kind::handler_threw));
    CHECK(server.log.errors().front().what == "boom");
    REQUIRE(log.wait_ends(1));
    CHECK(server.answers());

    // On the client side, an ack callback that throws.
    session_log client_log;
    // A log of its own, because `log` already holds the end of the first session and would satisfy
    // the wait at once.
    const auto second =
        ws::connect(client_thread.io(), url_of(server.server), [&](ws::session& s) { client_log.install(s); });
    second->emit("/", "echo", {"x"}, [](const kiv::ack_result&) { throw std::logic_error("callback failed"); });
    REQUIRE(client_log.wait_error(ws::error_kind::handler_threw));
    CHECK(client_log.errors().front().what == "callback failed");
    CHECK(client_log.wait_ends(1));
}

TEST_CASE("a packet that a peer could not read is refused at send, saying where; the session goes on") {
    test_server server;
    session_log log;
    ws::network_thread client_thread;
    const auto client = ws::connect(client_thread.io(), url_of(server.server), [&](ws::session& s) { log.install(s); });
    struct row {
        const char* what;
        kiv::packet pack;
        const char* named;
    };
    // `named` must occur in the exception's text. "/1/text" is a path into the event's array:
    // element 0 is the event name, element 1 the first argument, then the key in it.
    const row rows[] = {
        {"a string that is not UTF-8", kiv::event("/", "m", {kiv::object({{"text", "caf\xC3"}})}), "/1/text"},
        {"a namespace that is not UTF-8", kiv::event("/caf\xC3", "m"), "namespace"},
        {"a namespace without its slash", kiv::event("chat", "m"), "namespace"},
    };
    for (const row& r : rows) {
        INFO(r.what);
        // Stays empty if `send` does not throw, and the search below then fails, so a missing
        // exception is caught too.
        std::string what;
        try {
            client->send(r.pack);
        } catch (const std::invalid_argument& e) {
            what = e.what();
        }
        CHECK(what.find(r.named) != std::string::npos);
    }
    CHECK(client->call("/", "echo", {"fine"}).get().outcome == kiv::ack_outcome::answered);
    CHECK(log.errors().empty());

    // A peer's text message that is not UTF-8 ends its connection, reported.
    raw_client peer(server.endpoint());
    peer.handshake();
    peer.write(false, "42[\"caf\xC3\"]");
    // The client above is still open, so the one end counted here is that of the raw peer.
    REQUIRE(server.log.wait_ends(1));
    CHECK(server.log.count(ws::error_kind::connection) == 1);
    CHECK(server.answers());
}

TEST_CASE("a message above the read limit is reported and ends its connection alone") {
    ws::options opts = short_timeouts();
    opts.max_pending_bytes = std::size_t{64} << 10;
    test_server server({}, opts);
    raw_client peer(server.endpoint());
    peer.handshake();
    // 100 KiB in one message against a limit of 64 KiB.
    peer.write(true, std::string(std::size_t{100} << 10, 'x'));
    REQUIRE(server.log.wait_error(ws::error_kind::message_too_big));
    REQUIRE(server.log.wait_ends(1));
    CHECK(server.answers());
}

TEST_CASE("pings are answered, and a client connects to a namespace before its first event there") {
    std::mutex mutex;
    std::vector<std::string> seen;
    test_server server([&](ws::session& s) {
        s.on_packet([&](ws::session&, const kiv::packet& p) {
            const std::lock_guard<std::mutex> lock(mutex);
            seen.push_back("packet type " + std::to_string(p.get_type()) + " " + p.get_nsp());
        });
        s.on("/chat", "m", [&](kiv::received_event& ev) {
            {
                // The lock is released before the ack, and the entry is made before it: once a
                // call is answered, its event is in `seen`.
                const std::lock_guard<std::mutex> lock(mutex);
                seen.push_back("event " + ev.nsp());
            }
            ev.ack();
        });
    });
    raw_client peer(server.endpoint());
    peer.handshake();
    peer.write(false, "2");
    std::string message;
    REQUIRE_FALSE(peer.read(message));
    CHECK(message == "3");

    ws::network_thread client_thread;
    const auto client = ws::connect(client_thread.io(), url_of(server.server), {});
    CHECK(client->call("/chat", "m").get().outcome == kiv::ack_outcome::answered);
    CHECK(client->call("/chat", "m").get().outcome == kiv::ack_outcome::answered);
    const std::lock_guard<std::mutex> lock(mutex);
    // The connect packet appears once, ahead of the first event, and the second call adds no
    // other. The raw peer's ping left no entry, so it did not reach `on_packet`.
    CHECK(seen == (std::vector<std::string>{"packet type 0 /chat", "event /chat", "event /chat"}));
}

TEST_CASE("200 connections at once, each with a bounded loop of calls, are all answered") {
    constexpr int connections = 200;
    constexpr int calls_each = 10;
    // Timeouts that a loaded machine meets: this case is about numbers.
    ws::options opts;
    opts.handshake_timeout = seconds(30);
    opts.idle_timeout = seconds(90);
    opts.ack_timeout = seconds(90);
    test_server server({}, opts);
    ws::network_thread client_threads[2];
    // Callbacks on the network threads only change these counters; the assertions stay on the
    // test's thread, as Catch's are not thread-safe.
    std::atomic<int> answered{0};
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    std::vector<std::shared_ptr<ws::session>> clients;
    // Each ack sends the next call until the loop's end.
    std::function<void(ws::session*, int)> next = [&](ws::session* s, int left) {
        if (left == 0) {
            ++finished;
            return;
        }
        const auto status = s->emit("/", "echo", {"n"}, [&, s, left](const kiv::ack_result& r) {
            if (r.outcome == kiv::ack_outcome::answered)
                ++answered;
            else
                ++failed;
            next(s, left - 1);
        });
        // A refused call breaks the chain, and this connection would not count as finished; the
        // failure count ends the wait below instead.
        if (status != ws::send_status::queued)
            ++failed;
    };
    clients.reserve(connections);
    for (int i = 0; i < connections; ++i)
        clients.push_back(ws::connect(client_threads[i % 2].io(), url_of(server.server), {}, opts));
    for (const auto& c : clients)
        next(c.get(), calls_each);
    const auto deadline = std::chrono::steady_clock::now() + seconds(90);
    while (finished < connections && failed == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    CHECK(failed == 0);
    // `answered` is raised before the next step, so when the last connection finishes all 200 x 10
    // = 2000 answers are counted.
    CHECK(answered == connections * calls_each);
    // All are told to close before any is waited for, so the closings overlap instead of adding
    // up.
    for (const auto& c : clients)
        c->close();
    for (const auto& c : clients)
        CHECK(c->wait_closed(seconds(10)));
    CHECK(server.log.wait_ends(connections));
    for (const auto& e : server.log.errors())
        FAIL_CHECK("the server reported " << ws::describe(e.kind) << ": " << e.what);
}
