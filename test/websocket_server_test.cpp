// kiv::websocket's server, a table per concern: how connections close (codes,
// reasons, who closed), the read limit at and one byte past it, namespace
// handshakes as peers write them, rooms and broadcast, a peer that pings
// without reading, the accept loop out of descriptors, and shutdown.
#include <catch.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kiv/kiv_build.h>
#include <kiv/kiv_error.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include "websocket_support.h"

namespace {

using namespace kiv_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A server whose sessions' errors and ends go to `log`, with a "size" event
// that acks with the byte count of its first argument (a string or binary),
// set up further by `extra`.
struct test_server {
    // Members are destroyed in reverse order: the server first, then its network thread, then the
    // logs. The session and error callbacks write to log and server_errors from that thread, so
    // both are declared above it; moving them below would let a late callback touch a dead member.
    session_log log;
    std::vector<ws::error> server_errors;
    std::mutex server_errors_mutex;
    ws::network_thread thread;
    ws::server server;

    // Runs the same setup for each session the server accepts, which is why extra is moved into
    // the lambda instead of being called here. The log and the "size" handler go in first, so
    // extra adds to them. By default extra is empty, and the test below it skips an empty
    // function.
    explicit test_server(std::function<void(ws::session&)> extra = {}, ws::options opts = {},
                         ws::server_options so = {})
        : server(
              thread.io(), loopback(),
              [this, extra = std::move(extra)](ws::session& s) {
                  log.install(s);
                  s.on("/", "size", [](kiv::received_event& ev) {
                      // For a string argument the binary pointer is null, and the ack falls back
                      // to the string's length. Either way the ack counts the payload's bytes, not
                      // those of the frame that carried it.
                      const auto& binary = ev.arg(0).get_binary();
                      ev.ack({binary ? binary->size() : ev.arg(0).get_string().size()});
                  });
                  if (extra)
                      extra(s);
              },
              opts, with_error_log(std::move(so))) {}

    // Replaces any on_error the caller had put in so. It is called while server is still being
    // initialised, so it may touch just the members declared above server; the lock is there
    // because errors arrive on the network thread.
    ws::server_options with_error_log(ws::server_options so) {
        so.on_error = [this](const ws::error& e) {
            const std::lock_guard<std::mutex> lock(server_errors_mutex);
            server_errors.push_back(e);
        };
        return so;
    }
    std::string url() const { return url_of(server); }
};

// A kiv client with its own network thread and log.
struct test_client {
    // As in test_server, the log comes before the thread and the session last, so callbacks on the
    // network thread find the log alive for as long as that thread runs.
    session_log log;
    ws::network_thread thread;
    std::shared_ptr<ws::session> session;

    explicit test_client(const std::string& url, std::function<void(ws::session&)> extra = {}, ws::options opts = {})
        : session(ws::connect(
              thread.io(), url,
              [&](ws::session& s) {
                  log.install(s);
                  if (extra)
                      extra(s);
              },
              opts)) {}
    // The body runs before any member is destroyed, so the network thread can still carry out the
    // close handshake. The wait is capped at five seconds and its result dropped: a test that has
    // already ended its session passes through here as well.
    ~test_client() {
        session->close();
        session->wait_closed(seconds(5));
    }
};

// Gives the text frame alone: attachments land in buffers and are dropped. Tests use it to write
// events through a raw client and to measure how many bytes a frame adds around its payload. The
// copy is needed because p is const and accept is called on a packet that may change.
std::string text_of(const kiv::packet& p) {
    std::string text;
    kiv::buffer_list buffers;
    kiv::packet copy = p;
    copy.accept(text, buffers);
    return text;
}

// The next text message a raw client reads, skipping nothing.
std::string next_text(raw_client& c) {
    // A failed read is returned as text starting with "error: " instead of being thrown, so
    // callers pass it on like a reply and their checks on the packet's type and namespace show the
    // failure.
    std::string message;
    const auto ec = c.read(message);
    return ec ? "error: " + ec.message() : message;
}

}  // namespace

TEST_CASE("a connection's end says how it closed, who closed it, with its code and reason") {
    struct row {
        const char* what;
        bool client_closes;
        // The code is chosen per row: 1000 and 1001 are the protocol's own, while 4000 lies in the
        // range 4000 to 4999 that WebSocket leaves to applications.
        std::uint16_t code;
        const char* reason;
    };
    const row rows[] = {
        {"the client closes normally", true, 1000, ""},
        {"the client goes away with a reason", true, 1001, "bye"},
        {"the server closes with a code of its own", false, 4000, "kicked"},
    };
    for (const row& r : rows) {
        INFO(r.what);
        // A promise takes one value, so there is a new one for each row. It stands above srv
        // because the server's on_open handler holds a reference to it.
        std::promise<std::shared_ptr<ws::session>> opened;
        test_server srv([&](ws::session& s) {
            s.on_open([&opened](ws::session& open) { opened.set_value(open.shared_from_this()); });
        });
        auto server_side = opened.get_future();
        {
            // The inner block ends the client and lets go of the server-side session pointer
            // before srv and its network thread are destroyed.
            test_client client(srv.url());
            // Blocks until the server's side has opened. Without it a row in which the server
            // closes would have no session to close, and the other rows could close before the
            // server knew of the connection.
            const auto peer = server_side.get();
            if (r.client_closes)
                client.session->close(r.code, r.reason);
            else
                peer->close(r.code, r.reason);
            // Both ends must have logged their close before closes().at(0) is read below; on an
            // empty log at(0) would throw.
            REQUIRE(client.log.wait_ends(1));
            REQUIRE(srv.log.wait_ends(1));
            // mine is the view of the end that called close, theirs that of the other. For the
            // 4000 row the server closes, so mine comes from srv.log and theirs from client.log;
            // code and reason must agree while by_peer differs.
            const ws::close_info mine = r.client_closes ? client.log.closes().at(0) : srv.log.closes().at(0);
            const ws::close_info theirs = r.client_closes ? srv.log.closes().at(0) : client.log.closes().at(0);
            for (const auto& info : {mine, theirs}) {
                CHECK(info.clean);
                CHECK(info.code == r.code);
                CHECK(info.reason == r.reason);
                // Beast reports a completed close handshake as error::closed, so ec is set even
                // though the end is clean.
                CHECK(info.ec == boost::beast::websocket::error::closed);
            }
            CHECK_FALSE(mine.by_peer);
            CHECK(theirs.by_peer);
            CHECK(client.log.errors().empty());
            CHECK(srv.log.errors().empty());
        }
    }
}

TEST_CASE("a message at the read limit arrives; one byte over is refused with 1009, told to the sender") {
    // The limit applies to the whole frame. For text rows the string is therefore shortened by the
    // overhead measured below, which makes the frame 4096 or 4097 bytes. The overhead is taken
    // with ack id 1 and holds for an id of one digit, which a new client per row keeps short.
    constexpr std::size_t limit = 4096;
    ws::options opts;
    opts.max_pending_bytes = limit;
    // The text frame of ["size","xx..."] around a string of n bytes.
    const std::size_t text_overhead = text_of(kiv::event("/", "size", {std::string()}, 1)).size();
    struct row {
        const char* what;
        bool binary;
        std::size_t bytes;
        bool arrives;
    };
    const row rows[] = {
        {"a text message of exactly the limit", false, limit, true},
        {"a text message one byte over", false, limit + 1, false},
        {"an attachment of exactly the limit", true, limit, true},
        {"an attachment one byte over", true, limit + 1, false},
    };
    for (const row& r : rows) {
        INFO(r.what);
        test_server srv({}, opts);
        test_client client(srv.url());
        std::future<kiv::ack_result> answer;
        if (r.binary)
            answer = client.session->call("/", "size", {std::make_shared<const std::string>(r.bytes, 'b')});
        else
            answer = client.session->call("/", "size", {std::string(r.bytes - text_overhead, 't')});
        // The future resolves in both kinds of row: with the ack when the message arrives, or as
        // cancelled when the refusal ends the connection. A pending call that was not settled at
        // the end would block the test here.
        const kiv::ack_result result = answer.get();
        if (r.arrives) {
            CHECK(result.outcome == kiv::ack_outcome::answered);
            // The "size" handler counts its argument, so an attachment row expects the full 4096
            // while a text row expects 4096 less the overhead.
            CHECK(result.arg(0) == (r.binary ? r.bytes : r.bytes - text_overhead));
            CHECK(srv.log.errors().empty());
            continue;
        }
        CHECK(result.outcome == kiv::ack_outcome::cancelled);
        REQUIRE(client.log.wait_ends(1));
        const ws::close_info told = client.log.closes().at(0);
        CHECK(told.code == 1009);
        CHECK(told.by_peer);
        // The refusal still goes through a close handshake, so the sender sees a clean end with a
        // code and a reason, not a bare connection error.
        CHECK(told.clean);
        CHECK(told.reason.find("read limit") != std::string::npos);
        const auto errors = client.log.errors();
        REQUIRE(errors.size() == 1);
        CHECK(errors[0].kind == ws::error_kind::message_too_big);
        // by_peer is relative to the side that reports. The client's error comes from the server's
        // limit, so it is true here; the server applied the limit itself, so its own error has it
        // false.
        CHECK(errors[0].by_peer);
        REQUIRE(srv.log.wait_error(ws::error_kind::message_too_big));
        CHECK_FALSE(srv.log.errors().at(0).by_peer);
        // The server goes on.
        test_client next(srv.url());
        // A new connection gets 3, the length of "abc": the refusal ended one session and left the
        // server accepting others.
        CHECK(next.session->call("/", "size", {"abc"}).get().arg(0) == 3);
    }
}

TEST_CASE("a sender that refuses what is too big for its own limit is told so at send") {
    ws::options opts;
    // The limit is set on the client alone, and srv keeps its defaults. A too_big result below
    // thus comes from the sender's own check, before anything is queued.
    opts.max_pending_bytes = 1024;
    opts.refuse_too_big = true;
    test_server srv;
    test_client client(srv.url(), {}, opts);
    CHECK(client.session->emit("/", "size", {std::string(2000, 'x')}) == ws::send_status::too_big);
    // The limit is each frame's: a text frame or an attachment of exactly it goes.
    const auto attachment = [](std::size_t n) { return std::make_shared<const std::string>(n, 'b'); };
    // The text frame of an event with an attachment carries a placeholder for it, so the overhead
    // is measured with one present. The attachment is empty because its bytes travel in a frame of
    // their own.
    const std::size_t text_overhead = text_of(kiv::event("/", "size", {std::string(), attachment(0)})).size();
    // text is the wanted size of the whole text frame, not of the string. It must be at least
    // text_overhead, or the unsigned subtraction wraps to a huge length. sent(1024, 1024) makes
    // two full frames, 2048 bytes together, and still has to be queued.
    const auto sent = [&](std::size_t text, std::size_t binary) {
        return client.session->emit("/", "size", {std::string(text - text_overhead, 't'), attachment(binary)});
    };
    CHECK(sent(1024, 1024) == ws::send_status::queued);
    CHECK(sent(1025, 1) == ws::send_status::too_big);
    CHECK(sent(100, 1025) == ws::send_status::too_big);
    // The refused sends cost nothing but themselves: the same session still carries a call and
    // gets its answer.
    CHECK(client.session->call("/", "size", {std::string(100, 'x')}).get().arg(0) == 100);
}

TEST_CASE("at max_connections the server takes the next connection once one ends") {
    ws::server_options so;
    so.max_connections = 2;
    test_server srv({}, {}, so);
    // Held by pointer so the test can end this one client midway, while second stays connected
    // until the end.
    auto first = std::make_unique<test_client>(srv.url());
    test_client second(srv.url());
    // The two answers prove that both places are taken before third connects. Otherwise third
    // might be accepted ahead of second and the wait below would test nothing.
    REQUIRE(first->session->call("/", "size", {"a"}).get().outcome == kiv::ack_outcome::answered);
    REQUIRE(second.session->call("/", "size", {"a"}).get().outcome == kiv::ack_outcome::answered);
    test_client third(srv.url());
    auto waiting = third.session->call("/", "size", {"abc"});
    // The system may complete third's TCP connection on its own while the server has yet to accept
    // it, so the unanswered call is what shows that it waits. 300 ms is how long the silence must
    // last.
    CHECK(waiting.wait_for(milliseconds(300)) == std::future_status::timeout);
    CHECK(srv.server.session_count() == 2);
    // Runs the client's destructor, which closes the session and waits for it; the freed place is
    // what lets third in.
    first.reset();
    // Waiting with a bound first makes a server that takes nobody fail after ten seconds, where
    // get() alone would block for good.
    REQUIRE(waiting.wait_for(seconds(10)) == std::future_status::ready);
    CHECK(waiting.get().arg(0) == 3);
}

TEST_CASE(
    "compression on and off at either end carries text and attachments; a message inflating past the limit is too "
    "big") {
    // WebSocket compression is in force when the client offers it and the server accepts it, so
    // just the last of the four rounds compresses. The other three check that a one-sided setting
    // falls back to plain frames.
    for (const bool client_offers : {false, true})
        for (const bool server_accepts : {false, true}) {
            INFO("the client offers: " << client_offers << ", the server accepts: " << server_accepts);
            ws::options server_opts;
            server_opts.accept_compression = server_accepts;
            // The bound is on the message after inflating. The 300 KiB of zeros is 307200 bytes
            // against 1048576 and passes; the bomb is 1048577 and must be refused in all four
            // rounds, however few bytes it takes on the wire.
            server_opts.max_pending_bytes = std::size_t{1} << 20;
            ws::options client_opts;
            client_opts.offer_compression = client_offers;
            test_server srv({}, server_opts);
            test_client client(srv.url(), {}, client_opts);
            const auto zeros = std::make_shared<const std::string>(std::size_t{300} << 10, '\0');
            CHECK(client.session->call("/", "size", {zeros}).get().arg(0) == zeros->size());
            CHECK(client.session->call("/", "size", {std::string(100000, 'z')}).get().arg(0) == 100000);
            // A megabyte and a byte of zeros, about a kilobyte once deflated.
            const auto bomb = std::make_shared<const std::string>((std::size_t{1} << 20) + 1, '\0');
            CHECK(client.session->call("/", "size", {bomb}).get().outcome == kiv::ack_outcome::cancelled);
            REQUIRE(client.log.wait_ends(1));
            CHECK(client.log.closes().at(0).code == 1009);
        }
}

TEST_CASE("options out of their ranges are refused where they are handed in, never on a network thread") {
    // Starts from default options and changes one field, so a throw in a row can be put down to
    // that field alone.
    const auto with = [](auto change) {
        ws::options opts;
        change(opts);
        return opts;
    };
    // The values sit just past an end where zlib sets one: compression levels stop at 9 and memory
    // levels start at 1, so 10 and 0 are out.
    const ws::options rows[] = {
        with([](ws::options& o) { o.compression_window_bits = 8; }),
        with([](ws::options& o) { o.compression_memory_level = 0; }),
        with([](ws::options& o) { o.compression_level = 10; }),
        with([](ws::options& o) { o.max_outstanding_acks = 0; }),
        with([](ws::options& o) { o.reconnect.randomization = 2; }),
    };
    // CHECK_THROWS_AS catches what is thrown on the test's own thread. An option first examined on
    // the network thread would throw there, out of its reach, so the check has to come inside the
    // constructor and inside connect. Nothing needs to listen on the URL's port, as the throw
    // comes before any connection.
    ws::network_thread thread;
    for (const ws::options& bad : rows) {
        CHECK_THROWS_AS(ws::server(thread.io(), loopback(), {}, bad), const std::invalid_argument&);
        CHECK_THROWS_AS(ws::connect(thread.io(), "ws://127.0.0.1:1/", {}, bad), const std::invalid_argument&);
    }
}

TEST_CASE("a raw peer past the read limit reads the close frame with 1009 before the connection ends") {
    ws::options opts;
    opts.max_pending_bytes = std::size_t{64} << 10;
    test_server srv({}, opts);
    raw_client peer(srv.server.endpoint());
    peer.handshake();
    // Far more than the limit, in one message: the server refuses it while
    // the peer still writes, and drops the rest until the peer's close.
    peer.write(true, std::string(std::size_t{8} << 20, 'x'));
    // If a socket is closed with received data still unread, the system may reset the connection,
    // and the reset can destroy a close frame the peer has yet to read. This read shows that the
    // server drained the oversized message: it ends in closed with 1009, not in a reset.
    std::string message;
    const auto ec = peer.read(message);
    CHECK(ec == boost::beast::websocket::error::closed);
    CHECK(peer.stream().reason().code == 1009);
    REQUIRE(srv.log.wait_ends(1));
    CHECK(srv.log.closes().at(0).code == 1009);
}

TEST_CASE("a close forced while a frame is being written counts that frame out once, when it has left") {
    ws::options opts;
    opts.max_pending_bytes = std::size_t{64} << 10;
    // More than the sockets' buffers hold together, the peer's made small
    // (yet above a segment, or its window would never open).
    constexpr std::size_t answer_bytes = std::size_t{16} << 20;
    // The mutex and the pointer are declared before srv because the "big" handler refers to them
    // from the server's thread. The pointer lets the test look at the server-side session's queue
    // from outside.
    std::mutex mutex;
    std::shared_ptr<ws::session> session;
    test_server srv(
        [&](ws::session& s) {
            s.on("/", "big", [&](ws::session& self, kiv::received_event& ev) {
                const std::lock_guard<std::mutex> lock(mutex);
                session = self.shared_from_this();
                ev.ack({std::string(answer_bytes, 'r')});
            });
        },
        opts);
    raw_client peer(srv.server.endpoint());
    peer.handshake();
    // The buffer is shrunk so that the 16 MiB answer cannot fit between the two ends while nobody
    // reads. That keeps the server's write unfinished when the oversized message arrives.
    peer.stream().next_layer().set_option(net::socket_base::receive_buffer_size(256 << 10));
    // Beast refuses messages above 16 MiB by default, and the answer is 16 MiB plus its JSON
    // around it, so the peer's own cap is raised out of the way.
    peer.stream().read_message_max(2 * answer_bytes);
    CHECK_FALSE(peer.write(false, text_of(kiv::event("/", "big", {}, 1))));
    // The answer stalls in its write, unread, while a message past the
    // limit forces the close; then the peer reads it all.
    std::this_thread::sleep_for(milliseconds(200));
    CHECK_FALSE(peer.write(false, std::string(opts.max_pending_bytes + 1, 'x')));
    // This read takes the stalled answer off the wire whole. A close that cut the write short
    // would show up here as an error or a short message.
    std::string message;
    CHECK_FALSE(peer.read(message));
    CHECK(message.size() > answer_bytes);
    // The answer has left and the close is on its way, unread: the session
    // is still open, its queue empty.
    std::this_thread::sleep_for(milliseconds(200));
    // Starts at 1, a value the check below rejects, and is filled under the lock because the
    // handler writes session from another thread. A frame not counted out would leave more than 16
    // MiB here.
    std::size_t counted = 1;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        REQUIRE(session);
        counted = session->queued_bytes();
    }
    CHECK(counted == 0);
    CHECK(peer.read(message) == boost::beast::websocket::error::closed);
    CHECK(srv.log.wait_ends(1));
    // session is declared above srv and would otherwise still hold the server's session after srv
    // is gone.
    const std::lock_guard<std::mutex> lock(mutex);
    session.reset();  // before the server that runs it
}

TEST_CASE("a client's connect to a namespace is answered or refused, in every form peers write it") {
    // The server admits /chat, and /private only with the token "secret".
    const auto admit = [](ws::session& s) {
        s.on("/chat", "say", [](kiv::received_event& ev) { ev.ack({"heard"}); });
        s.on("/private", "say", [](kiv::received_event& ev) { ev.ack({"heard"}); });
        // Asked when a peer connects to a namespace. A connect without JSON has no token to find,
        // and the comparison must still come out unequal, as the "40/private," row expects.
        s.on_connect([](ws::session&, const std::string& nsp, kiv::message_view auth) {
            if (nsp == "/private" && auth["token"] != "secret")
                return ws::admission::refuse("a token is needed");
            return ws::admission::admit();
        });
    };
    struct row {
        const char* connect;  // what the peer sends
        const char* nsp;
        bool admitted;
        // False where no handler exists for the namespace, so there would be no ack to wait for:
        // the loop then stops after checking the connect's answer.
        bool has_handlers;
    };
    const row rows[] = {
        {"40/chat", "/chat", true, true},
        {"40/chat,", "/chat", true, true},
        {"40/chat?x=1,", "/chat?x=1", true, false},  // a namespace of its own
        {R"(40/private,{"token":"secret"})", "/private", true, true},
        {R"(40/private,{"token":"guess"})", "/private", false, true},
        {"40/private,", "/private", false, true},
    };
    test_server srv(admit);
    // The rows share one server, and each has its own connection, so an admission granted in one
    // row cannot carry over to the next.
    for (const row& r : rows) {
        INFO(r.connect);
        raw_client peer(srv.server.endpoint());
        peer.handshake();
        REQUIRE_FALSE(peer.write(false, r.connect));
        kiv::packet answer;
        answer.parse(next_text(peer));
        CHECK(answer.get_nsp() == r.nsp);
        if (r.admitted) {
            CHECK(answer.get_type() == kiv::packet::type_connect);
            const std::string sid(kiv::message_view(answer.get_message())["sid"].get_string());
            // rfind with position 0 matches at the start or not at all, so this tests that the sid
            // begins with the server's id.
            CHECK(sid.rfind(srv.server.id(), 0) == 0);
        } else {
            CHECK(answer.get_type() == kiv::packet::type_error);
            CHECK(kiv::message_view(answer.get_message())["message"] == "a token is needed");
        }
        // An event there is routed once admitted, and refused otherwise.
        if (!r.has_handlers)
            continue;
        // The event asks for an ack with id 5, which makes the two outcomes distinct: an admitted
        // peer reads an ack packet, a refused one an error packet in the same namespace.
        REQUIRE_FALSE(peer.write(false, text_of(kiv::event(r.nsp, "say", {"hi"}, 5))));
        kiv::packet reply;
        reply.parse(next_text(peer));
        CHECK(reply.get_type() == (r.admitted ? kiv::packet::type_ack : kiv::packet::type_error));
        CHECK(reply.get_nsp() == r.nsp);
        peer.vanish();
    }
    // Catch runs the test case from the top for each section, so the server and the whole table
    // above are run again before each of these.
    SECTION("a disconnect leaves the namespace: its events are refused after it") {
        raw_client peer(srv.server.endpoint());
        peer.handshake();
        peer.write(false, "40/chat,");
        // Takes the connect's answer off the wire. The disconnect that follows must bring no
        // answer of its own, since the next text read has to be the error for the event.
        next_text(peer);
        peer.write(false, "41/chat,");
        peer.write(false, text_of(kiv::event("/chat", "say", {"hi"}, 1)));
        kiv::packet reply;
        reply.parse(next_text(peer));
        CHECK(reply.get_type() == kiv::packet::type_error);
        peer.vanish();
    }
    SECTION("a kiv client learns the answer to its connect") {
        test_client client(srv.url());
        // Both connects go through one session, so the second answer must settle its own future
        // with a refusal, whatever the first one got.
        const ws::connect_result yes =
            client.session->connect_namespace("/private", kiv::object({{"token", "secret"}})).get();
        CHECK(yes.admitted);
        CHECK(kiv::message_view(yes.answer)["sid"].get_string().size() > 0);
        const ws::connect_result no =
            client.session->connect_namespace("/private", kiv::object({{"token", "x"}})).get();
        CHECK_FALSE(no.admitted);
        CHECK(no.reason() == "a token is needed");
    }
    // Holds on each pass, whichever section ran, because the refused rows of the table come before
    // it.
    CHECK(srv.log.count(ws::error_kind::namespace_refused) > 0);
}

TEST_CASE("broadcasts reach the members of their rooms once each, and nobody else") {
    // Sessions join the rooms their "join" event names, and "shout" is
    // broadcast to the rooms it names, leaving out its sender.
    test_server srv([](ws::session& s) {
        // Acks with the number of rooms the session is in afterwards, which lets a caller check
        // the joins and also know they have taken effect.
        s.on("/", "join", [](ws::session& self, kiv::received_event& ev) {
            for (const auto room : ev.arg(0))
                self.join(std::string(room.get_string()));
            ev.ack({self.rooms().size()});
        });
        s.on("/", "leave", [](ws::session& self, kiv::received_event& ev) {
            ev.ack({self.leave(std::string(ev.arg(0).get_string()))});
        });
        // An empty list leaves to.rooms empty, which addresses everyone but the sender. The ack
        // returns how many sessions the broadcast was queued for, and the test compares that with
        // the expected reach.
        s.on("/", "shout", [](ws::session& self, kiv::received_event& ev) {
            ws::audience to;
            for (const auto room : ev.arg(0))
                to.rooms.emplace_back(room.get_string());
            const auto result = self.broadcast(kiv::event("/", "heard", {ev.arg(1)}), to);
            ev.ack({result.queued});
        });
    });
    // Four clients: a in red, b in red and blue, c in blue, d in none.
    struct member {
        std::unique_ptr<test_client> client;
        std::mutex mutex;
        std::vector<std::string> heard;
    };
    // The handlers keep a pointer to their member. A std::map leaves its elements in place when
    // others are added; a container that moves them would leave those pointers dangling.
    std::map<std::string, member> members;
    const std::map<std::string, std::vector<std::string>> rooms = {
        {"a", {"red"}}, {"b", {"red", "blue"}}, {"c", {"blue"}}, {"d", {}}};
    for (const auto& [name, its_rooms] : rooms) {
        member& m = members[name];
        m.client = std::make_unique<test_client>(srv.url(), [&m](ws::session& s) {
            s.on("/", "heard", [&m](kiv::received_event& ev) {
                const std::lock_guard<std::mutex> lock(m.mutex);
                m.heard.emplace_back(ev.arg(0).get_string());
            });
        });
        // The join is waited for, so membership is settled before any shout. The ack counts one
        // room more than was asked for: b, in red and blue, gets 3, and d, in none, gets 1.
        std::vector<std::shared_ptr<kiv::message>> list;
        for (const auto& room : its_rooms)
            list.push_back(kiv::make(room));
        // Each is also in the room of its own id.
        CHECK(m.client->session->call("/", "join", {kiv::array(list)}).get().arg(0) == its_rooms.size() + 1);
    }
    // Waits for the ack before returning, so shouts happen one after another and the texts reach
    // each member in a known order.
    const auto shout = [&](const std::string& from, std::vector<std::string> to, const std::string& text) {
        std::vector<std::shared_ptr<kiv::message>> list;
        for (const auto& room : to)
            list.push_back(kiv::make(room));
        return members[from].client->session->call("/", "shout", {kiv::array(list), text}).get().arg(0).get_int();
    };
    struct row {
        const char* from;
        std::vector<std::string> rooms;
        const char* text;
        // Who must hear it. For the second row red holds a and b, and blue holds b and c; together
        // that is a, b and c, and without the sender c it is 2, with b counted once.
        std::set<std::string> reach;
    };
    const std::vector<row> rows = {
        {"a", {"red"}, "1", {"b"}},
        {"c", {"red", "blue"}, "2", {"a", "b"}},  // b, in both, once
        {"d", {}, "3", {"a", "b", "c"}},          // everyone but the sender
        {"a", {"green"}, "4", {}},
    };
    for (const row& r : rows)
        CHECK(shout(r.from, r.rooms, r.text) == static_cast<std::int64_t>(r.reach.size()));
    // A broadcast from the server itself reaches everyone, its sender being none.
    CHECK(srv.server.broadcast(kiv::event("/", "heard", {"5"})).queued == 4);
    // After b leaves red, red is a alone.
    CHECK(members["b"].client->session->call("/", "leave", {"red"}).get().arg(0) == true);
    CHECK(shout("c", {"red"}, "6") == 1);
    // Acks travel behind the broadcasts sent before them, so every delivery
    // has arrived once the last call's ack has: wait for one more round trip.
    for (auto& [name, m] : members)
        m.client->session->call("/", "join", {kiv::array({})}).get();
    // Built in the order of sending: the rows, then "5", then "6". That gives a 2, 3, 5, 6; b 1,
    // 2, 3, 5; c 3, 5; and d just 5. Comparing whole vectors catches a lost, doubled, stray or
    // reordered delivery alike.
    std::map<std::string, std::vector<std::string>> expected;
    for (const row& r : rows)
        for (const auto& who : r.reach)
            expected[who].push_back(r.text);
    for (const char* who : {"a", "b", "c", "d"})
        expected[who].push_back("5");
    expected["a"].push_back("6");
    for (auto& [name, m] : members) {
        INFO(name);
        const std::lock_guard<std::mutex> lock(m.mutex);
        CHECK(m.heard == expected[name]);
    }
    CHECK(srv.server.session_count() == 4);
}

TEST_CASE("a peer that pings without reading is owed one pong, and the server's memory stays bounded") {
    ws::options opts;
    opts.max_queued_bytes = std::size_t{64} << 10;
    test_server srv({}, opts);
    raw_client peer(srv.server.endpoint());
    peer.handshake();
    // Stop reading: the socket's receive buffer is as small as the system
    // allows, so the server's writes stall soon.
    peer.stream().next_layer().set_option(net::socket_base::receive_buffer_size(1024));
    // The writes must keep succeeding while the server cannot send, so it has to go on reading
    // pings even though its pongs are stuck.
    for (int i = 0; i < 200000; ++i)
        REQUIRE_FALSE(peer.write(false, "2"));
    const auto sessions = srv.server.sessions();
    REQUIRE(sessions.size() == 1);
    // One waiting pong is a single byte plus the fixed cost counted per frame. Were a pong queued
    // for each ping, 200000 bytes of payload alone would be far past the 65536 allowed.
    CHECK(sessions[0]->queued_bytes() <= ws::queued_frame_cost + 1);
    CHECK_FALSE(sessions[0]->is_closed());
    peer.vanish();
}

// The sanitizers' runtimes need descriptors of their own to check and
// report, which this case takes away: it runs in the other builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIV_SANITIZER_RUNTIME 1
#endif
#endif
#ifndef KIV_SANITIZER_RUNTIME
TEST_CASE("out of descriptors, the accept loop backs off and reports it once") {
    // In a child process, whose descriptor limit the test lowers.
    int ready[2];
    // Carries two values from child to parent, in this order: the port once the child is ready,
    // then the CPU time it used.
    REQUIRE(::pipe(ready) == 0);
    // A fork copies just the calling thread, so the child creates its network thread and server
    // itself, afterwards.
    const pid_t child = ::fork();
    REQUIRE(child >= 0);
    if (child == 0) {
        ::close(ready[0]);
        // 1 stands for a child that threw, 2 for one that ran but missed its expectations, 0 for
        // success. The child leaves through _exit, so it does not return into Catch and report the
        // test a second time.
        int status = 1;
        try {
            std::atomic<int> accept_errors{0};
            ws::server_options so;
            so.on_error = [&](const ws::error& e) { accept_errors += e.kind == ws::error_kind::accept ? 1 : 0; };
            ws::network_thread thread;
            // Built before the limit drops, as it needs descriptors of its own. dup(0) then
            // returns the lowest free one: if that is 9, the limit becomes 17, descriptor 9 is
            // used up by the dup, and at most seven remain, 10 to 16.
            ws::server srv(thread.io(), loopback(), {}, {}, so);
            // Room for what is open now and a few more.
            const rlimit low{static_cast<rlim_t>(::dup(0) + 8), static_cast<rlim_t>(1024)};
            ::setrlimit(RLIMIT_NOFILE, &low);
            // The port is sent after the limit is lowered, so the parent's connections cannot
            // arrive while descriptors are still plentiful.
            const unsigned short port = srv.endpoint().port();
            ::write(ready[1], &port, sizeof port);
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            // The parent connects during this second. The child's CPU time before and after tells
            // whether the accept loop slept or spun.
            std::this_thread::sleep_for(seconds(1));
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            // User plus system time of the whole process, in microseconds: seconds times a million
            // plus the rest, for both. Below 300000, which is 30 percent of the second, counts as
            // backing off.
            const long cpu_us = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                                (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                                (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                                (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
            // A loop that retried at once would take the whole second.
            status = accept_errors == 1 && cpu_us < 300000 ? 0 : 2;
            ::write(ready[1], &cpu_us, sizeof cpu_us);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child failed: %s\n", e.what());
        }
        ::_exit(status);
    }
    ::close(ready[1]);
    // The write end was closed just above. If the child dies early, the read then returns 0 and
    // the test fails; with that end still open here the read would wait for good.
    unsigned short port = 0;
    REQUIRE(::read(ready[0], &port, sizeof port) == sizeof port);
    net::io_context io;
    // The sockets are kept until the end so that their connections go on holding the server's
    // descriptors; dropping one early could free a place and end the shortage.
    std::vector<std::unique_ptr<tcp::socket>> connections;
    // Thirty is well over the few descriptors the child has left. The error code is ignored
    // because the test needs the pressure, not any particular connection.
    for (int i = 0; i < 30; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        boost::system::error_code ec;
        s->connect({net::ip::make_address("127.0.0.1"), port}, ec);
        connections.push_back(std::move(s));
    }
    // Blocks until the child has finished measuring. The -1 remains in the message if the child
    // exited without sending a time.
    long cpu_us = -1;
    ::read(ready[0], &cpu_us, sizeof cpu_us);
    INFO("the child's CPU time over a second: " << cpu_us << " us");
    int status = 0;
    // Collects the child so that no zombie is left, and makes its exit status available to the
    // checks.
    REQUIRE(::waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 0);
}
#endif

TEST_CASE("a server goes without hanging, and shuts down its sessions cleanly") {
    SECTION("destroyed before its io_context ever ran") {
        // No thread runs this io_context, so a destructor that waited for a handler to finish
        // would wait forever. It is declared before the server because the server must go first.
        net::io_context io;
        auto srv = std::make_unique<ws::server>(io, loopback(), ws::setup_t{});
        srv.reset();
        SUCCEED("the destructor returned");
    }
    SECTION("200 connected clients are closed with 1001, each with its close handshake") {
        constexpr int clients = 200;
        auto srv = std::make_unique<test_server>();
        session_log client_log;
        ws::network_thread client_thread;
        std::vector<std::shared_ptr<ws::session>> sessions;
        // Clients that take the server's going away as its end.
        ws::options once;
        // A client that reconnects would take 1001 as a reason to dial again and not as its end,
        // and wait_ends below would not see all 200.
        once.reconnect.enabled = false;
        for (int i = 0; i < clients; ++i)
            sessions.push_back(ws::connect(
                client_thread.io(), srv->url(), [&](ws::session& s) { client_log.install(s); }, once));
        // An answer from each client proves that all 200 sessions are open on the server before it
        // shuts down.
        for (auto& s : sessions)
            REQUIRE(s->call("/", "size", {"x"}).get().outcome == kiv::ack_outcome::answered);
        // Returns whether the sessions ended within the ten seconds. The server object itself
        // stays alive, so its session count and address can still be used below.
        CHECK(srv->server.shutdown(seconds(10)));
        REQUIRE(client_log.wait_ends(clients));
        for (const auto& info : client_log.closes()) {
            CHECK(info.code == 1001);
            CHECK(info.by_peer);
            CHECK(info.clean);
        }
        CHECK(srv->server.session_count() == 0);
        // A new client finds nobody listening.
        std::promise<ws::error> refused;
        const auto late = ws::connect(client_thread.io(), srv->url(), [&](ws::session& s) {
            s.on_error([&](ws::session&, const ws::error& e) { refused.set_value(e); });
        });
        // The error has two codes: kind_code() is the library's own for the kind, and code is what
        // the system gave for the failed connect.
        const ws::error e = refused.get_future().get();
        CHECK(e.kind == ws::error_kind::connect);
        CHECK(e.kind_code() == ws::error_kind::connect);
        CHECK(e.code);  // the system's refusal, beside kiv's code
    }
}

TEST_CASE(
    "a thousand connections in rooms: each broadcast reaches each member once, a member that does not read slows no "
    "one") {
    constexpr int clients = 1000;
    constexpr int rooms = 10;
    constexpr int broadcasts = 50;
    // Room for every broadcast in each reader's queue; the member that does
    // not read fills its own.
    ws::options opts;
    // A reader is never skipped even if it drains nothing: 50 broadcasts with 1000 bytes of filler
    // are about 50000 bytes, under the 65536 allowed. Raising broadcasts or the filler needs a
    // larger limit here.
    opts.max_queued_bytes = std::size_t{64} << 10;
    test_server srv(
        [](ws::session& s) {
            s.on("/", "join", [](ws::session& self, kiv::received_event& ev) {
                ev.ack({self.join(std::string(ev.arg(0).get_string()))});
            });
        },
        opts);
    // Sized once, as atomics cannot be moved when a vector grows. Client i counts in slot i, so
    // one client's double delivery cannot hide another's loss.
    std::vector<std::atomic<int>> heard(clients);
    std::atomic<int> strays{0};
    ws::network_thread client_thread;
    std::vector<std::shared_ptr<ws::session>> sessions;
    std::vector<std::future<kiv::ack_result>> joined;
    for (int i = 0; i < clients; ++i) {
        const std::string room = "room" + std::to_string(i % rooms);
        // i and room are captured by value because the handler runs long after this turn of the
        // loop; the counters are captured by reference and outlive the clients' thread.
        sessions.push_back(ws::connect(client_thread.io(), srv.url(), [&, i, room](ws::session& s) {
            s.on("/", "news", [&, i, room](kiv::received_event& ev) {
                if (ev.arg(0) == room)
                    ++heard[static_cast<std::size_t>(i)];
                else
                    ++strays;
            });
        }));
        // The futures are collected and waited for afterwards, so the thousand connects and joins
        // overlap.
        joined.push_back(sessions.back()->call("/", "join", {room}));
    }
    for (auto& j : joined)
        REQUIRE(j.get().arg(0) == true);
    // A member of room0 that reads nothing.
    raw_client idle(srv.server.endpoint());
    idle.handshake();
    // With a tiny receive buffer and no reads after the join's ack, the server's writes to this
    // member stall and its queue starts to fill.
    idle.stream().next_layer().set_option(net::socket_base::receive_buffer_size(1024));
    idle.write(false, text_of(kiv::event("/", "join", {"room0"}, 1)));
    std::string ack;
    // The ack confirms that the idle member is in room0 before the first broadcast, which the
    // count of 101 below depends on.
    idle.read(ack);
    const std::string filler(1000, 'f');
    for (int b = 0; b < broadcasts; ++b)
        for (int r = 0; r < rooms; ++r) {
            const std::string room = "room" + std::to_string(r);
            const auto result = srv.server.broadcast(kiv::event("/", "news", {room, filler}), {"/", {room}, {}});
            // Each room has 1000 / 10 = 100 clients, and room0 has the idle member besides, so
            // 101. Whether that member was queued for or skipped depends on how full its queue is,
            // so just the sum is fixed.
            CHECK(result.queued + result.skipped == static_cast<std::size_t>(clients / rooms + (r == 0 ? 1 : 0)));
        }
    // Every reader's last delivery, then a round trip, settles the count.
    for (auto& s : sessions)
        s->call("/", "join", {"room-none"});
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // True once each client has at least its 50. Extra deliveries do not stop the wait; the exact
    // comparison further down is what catches them.
    const auto all_heard = [&] {
        for (auto& h : heard)
            if (h.load() < broadcasts)
                return false;
        return true;
    };
    while (!all_heard() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    int exact = 0;
    for (auto& h : heard)
        exact += h.load() == broadcasts ? 1 : 0;
    CHECK(exact == clients);
    CHECK(strays == 0);
    idle.vanish();
    // All are told to close before any is waited for, so the thousand handshakes overlap instead
    // of running one by one.
    for (auto& s : sessions)
        s->close();
    for (auto& s : sessions)
        s->wait_closed(seconds(10));
}

TEST_CASE(
    "a client reconnects to a server that comes back, sends what waited once and in order, and gives up when told") {
    // A server that records the notes it hears in /chat; it goes and comes
    // back on the same port.
    std::mutex mutex;
    std::vector<std::int64_t> notes;
    // Used for both servers in turn. The notes live outside, so what the second one hears is added
    // to what the first one heard and the order across the gap can be checked.
    const auto serve = [&](ws::session& s) {
        s.on("/chat", "note", [&](kiv::received_event& ev) {
            const std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(ev.arg(0).get_int());
            ev.ack({ev.arg(0)});
        });
    };
    ws::network_thread server_thread;
    auto srv = std::make_unique<ws::server>(server_thread.io(), loopback(), serve);
    // Taken while the first server exists, because the second must listen on the same endpoint for
    // the client's URL to lead to it.
    const tcp::endpoint where = srv->endpoint();

    ws::options opts;
    opts.reconnect.initial_delay = milliseconds(20);
    opts.reconnect.max_delay = milliseconds(80);
    // Few attempts and short delays keep the final giving up quick. The hook below allows 120 ms,
    // the 80 ms maximum and half as much again, to leave room for randomised delays.
    opts.reconnect.max_attempts = 5;
    std::mutex hooks_mutex;
    std::vector<std::size_t> attempts;
    std::vector<std::size_t> back_after;
    std::promise<std::size_t> gave_up;
    test_client client(
        url_of(*srv),
        [&](ws::session& s) {
            s.on_reconnecting([&](ws::session&, std::size_t attempt, milliseconds delay) {
                const std::lock_guard<std::mutex> lock(hooks_mutex);
                attempts.push_back(attempt);
                CHECK(delay <= milliseconds(120));
            });
            s.on_reconnect([&](ws::session&, std::size_t n) {
                const std::lock_guard<std::mutex> lock(hooks_mutex);
                back_after.push_back(n);
            });
            s.on_reconnect_failed([&](ws::session&, std::size_t n) { gave_up.set_value(n); });
        },
        opts);
    // The answer shows the session is open and /chat connected, so what follows tests a reconnect
    // and not a first connect. Note 0 is also the first entry of the expected list.
    REQUIRE(client.session->call("/chat", "note", {0}).get().outcome == kiv::ack_outcome::answered);

    // The server goes away (1001); what is sent meanwhile waits.
    srv.reset();
    // These calls are made with no server listening. Their futures must stay pending through the
    // outage and not be cancelled by the lost connection.
    std::vector<std::future<kiv::ack_result>> waiting;
    for (int i = 1; i <= 20; ++i)
        waiting.push_back(client.session->call("/chat", "note", {i}));
    CHECK_FALSE(client.session->is_closed());
    // It comes back on the same port.
    srv = std::make_unique<ws::server>(server_thread.io(), where, serve);
    for (auto& w : waiting)
        CHECK(w.get().outcome == kiv::ack_outcome::answered);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // 0 to 20, so 21 notes. A note lost in the gap, sent twice or overtaken by a later one
        // makes the vectors differ.
        std::vector<std::int64_t> expected;
        for (int i = 0; i <= 20; ++i)
            expected.push_back(i);
        CHECK(notes == expected);  // each once, in order, and /chat connected again first
    }
    {
        const std::lock_guard<std::mutex> lock(hooks_mutex);
        REQUIRE(back_after.size() == 1);
        // The hook runs before each attempt and on_reconnect gets the number it took: if the third
        // dial succeeds, attempts holds 1, 2, 3 and n is 3.
        CHECK(attempts.size() == back_after[0]);
    }
    CHECK(client.log.count(ws::error_kind::namespace_refused) == 0);

    // Gone for good: the attempts are spent, reported, and the session ends.
    srv.reset();
    // gave_up is set once, when the last attempt has failed. Waiting with a bound keeps a client
    // that dials forever from hanging the test.
    auto spent = gave_up.get_future();
    REQUIRE(spent.wait_for(seconds(10)) == std::future_status::ready);
    CHECK(spent.get() == 5);
    REQUIRE(client.log.wait_ends(1));
    // After the session has ended for good, a send is refused at once and no longer held for a
    // later connection.
    CHECK(client.session->emit("/chat", "note", {99}) == ws::send_status::closed);
}

TEST_CASE("close() while a client waits to reconnect ends it at once") {
    ws::network_thread server_thread;
    auto srv = std::make_unique<ws::server>(server_thread.io(), loopback(), ws::setup_t{});
    ws::options opts;
    // Far longer than the five seconds allowed at the end, so the test passes just when close()
    // cuts the wait short.
    opts.reconnect.initial_delay = seconds(30);
    std::promise<void> waiting;
    test_client client(
        url_of(*srv),
        [&](ws::session& s) {
            s.on_reconnecting([&](ws::session&, std::size_t attempt, milliseconds) {
                // A promise can be set once, so later attempts must not reach set_value.
                if (attempt == 1)
                    waiting.set_value();
            });
        },
        opts);
    // No handler answers this event, so the wait may run its full two seconds. It gives the client
    // time to connect before the server is destroyed.
    client.session->call("/", "anything").wait_for(seconds(2));
    srv.reset();
    // Blocks until the client has announced its first attempt, so close() falls within the delay
    // before that dial.
    waiting.get_future().wait();
    client.session->close();
    CHECK(client.session->wait_closed(seconds(5)));
}

TEST_CASE("every outcome has a name of its own, and a code of its own in the kiv category") {
    struct row {
        std::string name;  // what describe() says
        std::error_code code;
        bool equals_its_outcome;  // the code compares equal to the enum value it came from
    };
    std::vector<row> rows;
    // Takes any of the enums: describe is found through the enum's own namespace. Each call checks
    // the name and stores a row, and the uniqueness checks further down run over the rows of all
    // enums together.
    auto add = [&rows](auto outcome, const char* name) {
        INFO(name);
        CHECK(std::string(describe(outcome)) == name);
        const std::error_code code = outcome;  // through make_error_code, found by the enum's namespace
        rows.push_back({describe(outcome), code, code == outcome});
    };
    using fo = kiv::frame_outcome;
    using je = kiv::json_error;
    using ek = ws::error_kind;
    using ss = ws::send_status;
    using ps = ws::publish_status;
    add(fo::delivered, "delivered");
    add(fo::waiting, "waiting");
    add(fo::replaced, "replaced the waiting packet");
    add(fo::ignored, "ignored: no packet waits");
    add(fo::not_a_packet, "not a packet");
    add(fo::malformed, "malformed");
    add(fo::over_limit, "over the byte limit");
    add(fo::malformed_json, "malformed JSON");
    add(je::none, "no error");
    add(je::syntax, "syntax error");
    add(je::too_deep, "nested too deep");
    add(je::number_too_big, "number too big");
    add(je::trailing_text, "text after the value");
    add(je::too_large, "tree too large");
    add(kiv::ack_outcome::answered, "answered");
    add(kiv::ack_outcome::timed_out, "timed out");
    add(kiv::ack_outcome::cancelled, "cancelled");
    add(kiv::ack_match::matched, "matched");
    add(kiv::ack_match::unexpected, "unexpected");
    add(kiv::ack_match::not_an_ack, "not an ack");
    add(kiv::route_outcome::handled, "handled");
    add(kiv::route_outcome::fallback, "fallback");
    add(kiv::route_outcome::unhandled, "unhandled");
    add(kiv::route_outcome::not_an_event, "not an event");
    add(ek::connect, "connect");
    add(ek::handshake, "handshake");
    add(ek::connection, "connection");
    add(ek::message_too_big, "message too big");
    add(ek::peer_frame, "peer frame");
    add(ek::unexpected_ack, "unexpected ack");
    add(ek::write_queue_full, "write queue full");
    add(ek::handler_threw, "handler threw");
    add(ek::namespace_refused, "namespace refused");
    add(ek::accept, "accept");
    add(ek::adapter, "adapter");
    add(ss::queued, "queued");
    add(ss::queue_full, "queue full");
    add(ss::too_many_acks, "too many acks");
    add(ss::closed, "closed");
    add(ss::too_big, "too big");
    add(ps::local_only, "local only");
    add(ps::published, "published");
    add(ps::not_carried, "not carried");

    CHECK(std::string(kiv::error_category().name()) == "kiv");
    // Sets drop duplicates, so a size equal to the number of rows proves that no two outcomes
    // share a code or a name, even across enums whose own values overlap.
    std::set<int> codes;
    std::set<std::string> names;
    for (const row& r : rows) {
        INFO(r.name);
        CHECK(r.code.category() == kiv::error_category());
        CHECK(r.code.message() == r.name);
        CHECK(r.code);  // none is 0, which would read as no error
        CHECK(r.equals_its_outcome);
        codes.insert(r.code.value());
        names.insert(r.name);
    }
    CHECK(codes.size() == rows.size());
    CHECK(names.size() == rows.size());
    CHECK(kiv::error_category().message(0) == "unknown");
    // 99 matches none of the kinds listed above, so this covers what describe says for a value
    // without a name.
    CHECK(std::string(describe(static_cast<ek>(99))) == "unknown");
}
