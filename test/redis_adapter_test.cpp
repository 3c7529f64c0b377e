// kiv::redis::adapter between three server processes' adapters (three
// instances, each with its own connections) over a redis-server of the
// suite's own: broadcasts of every audience and binaries reach the other two
// once each and never the sender; one publisher's order is kept; Redis
// killed and restarted mid-stream, frozen with a full queue, never
// answering, or asking for a password; and messages on the channel that no
// kiv process of this version wrote.
#include <catch.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "redis_support.h"

namespace {

using namespace kiv_test;
using kiv::redis::adapter;
using ws::publish_status;

// Runs adapters against a Redis that the test can kill, freeze or lock with a password, then
// compares what the recorders logged with what was published. Most cases build three_processes,
// publish through one or more of its adapters and call settle(), which uses marker broadcasts
// instead of sleeps to know that delivery is complete. The texts often carry a running number, so
// that order, gaps and duplicates show in the received list. The counters carried() and
// not_carried() give the sender's side of the same account. Where a step relies on an earlier
// broadcast having reached Redis, the test first waits on carried().
const std::string channel = "kiv-test";

kiv::redis::options options_for(std::uint16_t port) {
    kiv::redis::options o;
    o.port = port;
    o.channel = channel;
    // Short backoffs let the cases that lose Redis reconnect within the time eventually() is ready
    // to wait; the pause between attempts is capped at 200 ms.
    o.reconnect_initial = milliseconds(20);
    o.reconnect_max = milliseconds(200);
    return o;
}

// Wraps the text and the attachments in the shared, immutable strings that encoded_packet holds.
// The text is not parsed or checked here, so a test may send a bare number or an empty string as a
// frame.
ws::encoded_packet frames_of(const std::string& text, const std::vector<std::string>& attachments = {}) {
    ws::encoded_packet p{std::make_shared<const std::string>(text), {}};
    for (const auto& a : attachments)
        p.attachments.push_back(std::make_shared<const std::string>(a));
    return p;
}

// Three adapters on one Redis, started and connected, each with its log.
struct three_processes {
    // Declared before the adapters and so destroyed after them: the adapters hold callbacks made
    // from these logs, which must stay valid until the last adapter is gone.
    std::array<recorder, 3> logs;
    std::array<std::unique_ptr<adapter>, 3> adapters;

    explicit three_processes(const kiv::redis::options& o) {
        for (std::size_t i = 0; i < 3; ++i) {
            adapters[i] = std::make_unique<adapter>(o);
            adapters[i]->start(id(i), logs[i].deliver(), logs[i].report());
        }
        // Redis keeps no history for a channel, so a subscriber that is still connecting would
        // miss broadcasts. No test may publish before all three are up.
        REQUIRE(connected());
    }

    // The ids must differ between the adapters. The ordering test also uses them as text prefixes
    // to tell the publishers apart.
    static std::string id(std::size_t i) { return "server-" + std::to_string(i); }

    // Polls until the three adapters report a connection in the same pass, so it serves both for
    // the first connection and for the wait after Redis restarts. False means that the time ran
    // out.
    bool connected() {
        return eventually([&] {
            for (const auto& a : adapters)
                if (!a->connected())
                    return false;
            return true;
        });
    }

    // Each adapter publishes a fence, and waits until the other two have
    // both received it: Redis orders its channel, so what each adapter
    // published before its fence has arrived everywhere. The broadcasts
    // each received, less the fences.
    std::array<std::vector<received>, 3> settle() {
        // Static, so that a fence text is not reused by a later call or test case. The logs keep
        // older fences, and a repeated text would let a new call finish on them.
        static int round = 0;
        const std::string fence = "fence " + std::to_string(++round);
        for (auto& a : adapters)
            REQUIRE(a->publish({}, frames_of(fence)) == publish_status::published);
        std::array<std::vector<received>, 3> out;
        for (std::size_t i = 0; i < 3; ++i) {
            // An adapter does not receive its own fence, so three fences mean exactly two in each
            // log. A fence delivered twice would push the count past two and fail the wait.
            REQUIRE(eventually([&] {
                std::size_t fences = 0;
                for (const auto& r : logs[i].received_broadcasts())
                    fences += r.text == fence ? 1 : 0;
                return fences == 2;
            }));
            // Fences of earlier rounds are dropped along with this one. The logs are not emptied
            // between calls, so the result covers everything since the start: a test that settles
            // repeatedly sees its first broadcast again each time.
            for (auto& r : logs[i].received_broadcasts())
                if (r.text.rfind("fence ", 0) != 0)
                    out[i].push_back(std::move(r));
        }
        return out;
    }
};
}  // namespace

TEST_CASE("a broadcast reaches each other process once, with its audience and its bytes, and never its sender",
          "[redis]") {
    struct row {
        const char* name;
        std::size_t sender;
        ws::audience to;
        std::string text;
        std::vector<std::string> attachments;
    };
    // The texts are Socket.IO packets, and those with binaries announce their attachments: "52-"
    // is a binary event with two, matching the two strings in its row. The explicit length 6 keeps
    // the NUL bytes, at which a plain literal would end.
    const std::vector<row> rows = {
        {"a namespace", 0, {"/", {}, {}}, R"(2["news","to all"])", {}},
        {"a room", 1, {"/chat", {"lobby"}, {}}, R"(2/chat,["said","hi"])", {}},
        {"several rooms, less others and the sender's session",
         2,
         {"/chat", {"lobby", "kitchen", ""}, {"muted", "server-2#s17"}},
         R"(2/chat,["said","hello"])",
         {}},
        {"binaries with NULs and an empty one",
         0,
         {"/", {"photos"}, {}},
         R"(52-["share",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])",
         {std::string("\0\x01\xff\0\r\n", 6), ""}},
        {"an attachment of 1 MiB",
         1,
         {"/files", {}, {}},
         R"(51-/files,["up",{"_placeholder":true,"num":0}])",
         {random_bytes(std::size_t{1} << 20)}},
        {"an empty text frame and namespace", 2, {"", {}, {}}, "", {}},
    };

    redis_process redis;
    three_processes p(options_for(redis.port()));
    for (const auto& r : rows) {
        INFO(r.name);
        REQUIRE(p.adapters[r.sender]->publish(r.to, frames_of(r.text, r.attachments)) == publish_status::published);
    }
    // One settle() after the whole table is enough, since the comparison below finds each row by
    // its contents and not by its position.
    const auto got = p.settle();

    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t expected = 0;
        for (const auto& r : rows) {
            INFO("process " << i << ", " << r.name);
            std::size_t seen = 0;
            for (const auto& g : got[i])
                if (g.text == r.text && g.to.nsp == r.to.nsp && g.to.rooms == r.to.rooms &&
                    g.to.except == r.to.except && g.attachments == r.attachments)
                    ++seen;
            // Zero for the sender and one for the others, so this fails on an echo, a loss and a
            // duplicate alike.
            CHECK(seen == (r.sender == i ? 0u : 1u));
            expected += r.sender == i ? 0 : 1;
        }
        // The total catches broadcasts that match no row, such as one with a damaged attachment.
        // Each process sends two of the six rows, so each must end with four.
        CHECK(got[i].size() == expected);
        CHECK(p.logs[i].errors().empty());
        CHECK(p.adapters[i]->dropped_foreign() == 0);
    }
}

TEST_CASE("the broadcasts of one publisher arrive in the order it published them", "[redis]") {
    constexpr int count = 3000;
    redis_process redis;
    three_processes p(options_for(redis.port()));

    // Processes 0 and 1 publish at once, each from a thread of its own.
    std::atomic<int> refused{0};
    std::vector<std::thread> publishers;
    // Process 2 only listens, so it sees both streams interleaved, while 0 and 1 see each other's.
    // The threads count refusals in an atomic and leave the assertion to the main thread, because
    // Catch's assertion macros are not thread-safe.
    for (std::size_t s = 0; s < 2; ++s)
        publishers.emplace_back([&, s] {
            for (int n = 0; n < count; ++n)
                if (p.adapters[s]->publish({}, frames_of(three_processes::id(s) + " " + std::to_string(n))) !=
                    publish_status::published)
                    ++refused;
        });
    for (auto& t : publishers)
        t.join();
    // A refused broadcast would leave a gap in the numbers and look like a delivery fault below,
    // so the test stops here if the queue turned one away.
    REQUIRE(refused == 0);
    const auto got = p.settle();

    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t s = 0; s < 2; ++s) {
            // A process does not receive what it published itself, so there is no stream to check.
            if (s == i)
                continue;
            INFO("process " << i << " from process " << s);
            const std::string prefix = three_processes::id(s) + " ";
            int next = 0;
            bool in_order = true;
            // The && stops next from advancing after the first mismatch. If 0, 1, 3 arrive, next
            // is 3 and stays there, so both checks fail. A duplicate fails the same way, and a
            // lost tail shows only in next == count.
            for (const auto& g : got[i])
                if (g.text.rfind(prefix, 0) == 0)
                    in_order = in_order && g.text == prefix + std::to_string(next++);
            CHECK(in_order);
            CHECK(next == count);
        }
}

TEST_CASE(
    "Redis killed and restarted mid-stream: what could not be carried is counted and reported, "
    "everything after the reconnection arrives",
    "[redis]") {
    redis_process redis;
    three_processes p(options_for(redis.port()));
    auto& sender = *p.adapters[0];
    int published = 0;
    // The number advances even when the publish is refused, so published counts attempts and a
    // refused number is simply missing at the receivers.
    const auto publish_next = [&] {
        return sender.publish({"/", {"room"}, {}}, frames_of(std::to_string(published++)));
    };

    for (int n = 0; n < 100; ++n)
        REQUIRE(publish_next() == publish_status::published);
    // Waits for Redis to acknowledge the first hundred. Otherwise some could still be queued when
    // it is killed.
    REQUIRE(eventually([&] { return sender.carried() == 100; }));

    redis.kill();
    // Until the publisher notices, broadcasts are queued, then lost with the
    // connection; from then on they are refused at once.
    int refused = 0;
    // Each poll publishes one more broadcast, so the number sent during the outage varies from run
    // to run. The checks below therefore use the counters and not fixed totals.
    REQUIRE(eventually([&] {
        refused += publish_next() == publish_status::not_carried ? 1 : 0;
        return refused >= 50;
    }));
    CHECK(p.logs[0].wait_error("not carried"));
    for (auto& log : p.logs) {
        CHECK(log.wait_error("publisher connection"));
        CHECK(log.wait_error("subscriber connection"));
    }

    redis.start();
    REQUIRE(p.connected());
    // The first number published after the reconnection. It separates the hundred that must all
    // arrive from those of the outage, which may be missing.
    const int after_reconnect = published;
    for (int n = 0; n < 100; ++n)
        REQUIRE(publish_next() == publish_status::published);
    const auto got = p.settle();

    // Every broadcast is settled as one or the other, and the other
    // processes received exactly those Redis acknowledged, in order.
    CHECK(eventually([&] {  // and the fence
        return sender.carried() + sender.not_carried() == static_cast<std::uint64_t>(published) + 1;
    }));
    // At least, not equal: broadcasts that were accepted into the queue and then lost with the
    // connection count as not carried too, but publish() did not refuse them.
    CHECK(sender.not_carried() >= static_cast<std::uint64_t>(refused));
    for (std::size_t i = 1; i < 3; ++i) {
        INFO("process " << i);
        // The fence is in carried() but settle() removes it from the list. With 50 refused and 3
        // lost, 253 are published, carried() is 201 with the fence, and each receiver holds 200.
        CHECK(got[i].size() + 1 == sender.carried());
        int previous = -1;
        bool in_order = true;
        int from_reconnect = 0;
        for (const auto& g : got[i]) {
            const int n = std::stoi(g.text);
            // Strictly greater, not the next number: gaps from the outage are allowed, while a
            // repeat or a step back is not.
            in_order = in_order && n > previous;
            previous = n;
            from_reconnect += n >= after_reconnect ? 1 : 0;
        }
        CHECK(in_order);
        CHECK(from_reconnect == 100);
    }
}

TEST_CASE("a message on the channel that this version of kiv did not write is reported and dropped", "[redis]") {
    redis_process redis;
    auto o = options_for(redis.port());
    // Lowered so that the oversized row, a genuine message with 100 KiB appended, exceeds it. The
    // real broadcasts here are far smaller.
    o.max_message_bytes = 64 * 1024;
    three_processes p(o);

    // A genuine broadcast of a fourth process, to cut and change.
    raw_client listener(redis.port());
    // Must subscribe before the fourth adapter publishes, since Redis does not replay messages to
    // late subscribers.
    listener.subscribe(channel);
    {
        adapter fourth(o);
        fourth.start("server-3", {}, {});
        REQUIRE(eventually([&] { return fourth.connected(); }));
        REQUIRE(fourth.publish({"/", {"room"}, {}}, frames_of("text", {"bin"})) == publish_status::published);
        REQUIRE(eventually([&] { return fourth.carried() == 1; }));
    }
    // The three adapters have published nothing yet, so the first message on the channel is the
    // fourth's. Calling settle() earlier would put fences in its place.
    const std::string genuine = listener.next_message();
    REQUIRE(genuine.size() > 20);
    for (const auto& got : p.settle())
        REQUIRE(got.size() == 1);

    // The version is the byte right after the four-byte magic, hence index 4.
    auto with_version = [&](char v) {
        std::string s = genuine;
        s[4] = v;
        return s;
    };
    // The genuine message with its rooms' count (after the magic, the
    // version, the sender and the namespace) made huge.
    auto huge_count = [&] {
        std::string s = genuine;
        // Five bytes of magic and version, a four-byte length and the 8 bytes of "server-3", then
        // a four-byte length and the one byte of "/": 5 + 4 + 8 + 4 + 1 = 22. The offset holds
        // only for this sender and namespace, so change them together.
        const std::size_t at = 5 + 4 + std::string("server-3").size() + 4 + 1;
        s.replace(at, 4, "\xff\xff\xff\xf0");
        return s;
    };
    struct row {
        const char* name;
        std::string bytes;
        const char* reported;
    };
    // Nearly all the rows alter the genuine message in one place, so that a single check has to
    // catch each. The expected text tells which: the magic alone counts as a truncated kiv
    // message, while an empty message is not recognised as one at all.
    const std::vector<row> rows = {
        {"another application's text", "{\"event\":\"hello\"}", "not a kiv broadcast"},
        {"an empty message", "", "not a kiv broadcast"},
        {"a later version", with_version(2), "format version 2"},
        {"version 0", with_version(0), "format version 0"},
        {"only the magic", genuine.substr(0, 4), "cut short"},
        {"cut in its frames", genuine.substr(0, genuine.size() - 2), "cut short"},
        {"cut in its sender", genuine.substr(0, 7), "cut short"},
        {"bytes after its end", genuine + "x", "bytes after its end"},
        {"a count beyond its bytes", huge_count(), "cut short"},
        {"above max_message_bytes", genuine + std::string(100 * 1024, 'x'), "above max_message_bytes"},
    };
    raw_client intruder(redis.port());
    for (const auto& r : rows) {
        INFO(r.name);
        // Taken before the message is sent. Several rows expect the same text, "cut short" for
        // one, and the earlier count lets wait_error() look past the reports of previous rows.
        std::array<std::uint64_t, 3> dropped{};
        std::array<std::size_t, 3> reported{};
        for (std::size_t i = 0; i < 3; ++i) {
            dropped[i] = p.adapters[i]->dropped_foreign();
            reported[i] = p.logs[i].errors().size();
        }
        intruder.publish(channel, r.bytes);
        for (std::size_t i = 0; i < 3; ++i) {
            CHECK(eventually([&] { return p.adapters[i]->dropped_foreign() == dropped[i] + 1; }));
            CHECK(p.logs[i].wait_error(r.reported, reported[i]));
            for (const auto& e : p.logs[i].errors())
                CHECK(e.kind == ws::error_kind::adapter);
        }
        // A bad message must not cost later ones: settle() completes only if real broadcasts still
        // get through in every direction.
        REQUIRE(p.connected());
        const auto got = p.settle();
        for (std::size_t i = 0; i < 3; ++i)
            CHECK(got[i].size() == 1);  // the fourth process' genuine one alone
    }
}

TEST_CASE("a frozen Redis: the queue is bounded by broadcasts and bytes, and what it took arrives in order",
          "[redis]") {
    struct row {
        const char* name;
        std::size_t max_broadcasts;
        std::size_t max_bytes;
        std::size_t text_bytes;
        int expected_published;  // of 10
    };
    // With Redis frozen nothing is acknowledged, so what was taken keeps occupying the queue. By
    // bytes, two texts of 1000 fit in 2500 and a third does not. A single text above the limit is
    // taken when the queue is empty, as it could otherwise never be sent; one above
    // max_message_bytes is refused even then.
    const std::vector<row> rows = {
        {"by broadcasts", 4, std::size_t{1} << 20, 100, 4},
        {"by bytes", 100, 2500, 1000, 2},
        {"one alone above max_queued_bytes, when nothing waits", 100, 500, 1000, 1},
        {"above max_message_bytes, never", 100, std::size_t{1} << 20, 5000, 0},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        redis_process redis;
        auto o = options_for(redis.port());
        o.max_queued_broadcasts = r.max_broadcasts;
        o.max_queued_bytes = r.max_bytes;
        o.max_message_bytes = 4096;
        three_processes p(o);

        redis.pause();
        std::vector<int> taken;
        for (int n = 0; n < 10; ++n) {
            std::string text = std::to_string(n);
            // Pads the number to the row's size. std::stoi stops at the first dot, so "3....."
            // reads back as 3 below.
            text.resize(r.text_bytes, '.');
            if (p.adapters[0]->publish({}, frames_of(text)) == publish_status::published)
                taken.push_back(n);
        }
        CHECK(static_cast<int>(taken.size()) == r.expected_published);
        redis.resume();
        // The queue has to drain before settle(): its fence goes through the same queue and would
        // be refused while that is full.
        REQUIRE(eventually([&] { return p.adapters[0]->carried() == taken.size(); }));

        const auto got = p.settle();
        for (std::size_t i = 1; i < 3; ++i) {
            std::vector<int> arrived;
            for (const auto& g : got[i])
                arrived.push_back(std::stoi(g.text));
            CHECK(arrived == taken);
        }
        // Only the refused ones count, so nothing that was taken may be lost across the freeze.
        CHECK(p.adapters[0]->not_carried() == static_cast<std::uint64_t>(10 - r.expected_published));
        CHECK(p.logs[0].wait_error("were not carried"));
    }
}

TEST_CASE("stop() and destruction return at once, whatever Redis does", "[redis]") {
    // A connect_timeout of an hour: only the stop signal ends the waits.
    const auto patient = [](std::uint16_t port, bool with_password) {
        auto o = options_for(port);
        o.connect_timeout = std::chrono::hours(1);
        if (with_password)
            o.password = "secret";
        return o;
    };
    // Lives outside the loop so that its port stays open for both rows that use it.
    silent_listener never_answers;
    struct row {
        const char* name;
        std::uint16_t port;
        bool with_password;
        bool reports;  // a failed connection, before stop()
        bool stops;    // stop() before destruction
    };
    // A port where nothing listens fails at once and is reported. A listener that stays silent
    // yields no report within the hour's timeout, so those rows go straight on to stop() or
    // destruction while the adapter is still waiting.
    const std::vector<row> rows = {
        {"nothing listens", free_port(), false, true, true},
        {"nothing listens, destroyed without stop()", free_port(), false, true, false},
        {"a Redis that never answers SUBSCRIBE", never_answers.port(), false, false, true},
        {"a Redis that never answers AUTH, destroyed without stop()", never_answers.port(), true, false, false},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        recorder log;
        // Created after the log, and held by pointer so that the destruction can be run as a step
        // of the test.
        auto a = std::make_unique<adapter>(patient(r.port, r.with_password));
        CHECK(a->publish({}, frames_of("before start")) == publish_status::not_carried);
        a->start("server-0", log.deliver(), log.report());
        if (r.reports)
            CHECK(log.wait_error("subscriber connection"));
        CHECK_FALSE(a->connected());
        if (r.stops) {
            a->stop();
            CHECK(a->publish({}, frames_of("after stop")) == publish_status::not_carried);
            // The publish before start() and the one after stop() were both refused, and each must
            // still be counted.
            CHECK(a->carried() + a->not_carried() >= 2);
        }
        // Had the destructor to sit out the connect timeout, the test would hang here for an hour.
        a.reset();
    }
}

TEST_CASE("options that cannot work are refused, and start() is called once", "[redis]") {
    using option_change = void (*)(kiv::redis::options&);
    // Each row spoils one field of otherwise default options, so the exception can only come from
    // that field. The last sets 2^33 bytes, more than the 2^32 - 1 that a four-byte length can
    // express.
    const std::vector<std::pair<const char*, option_change>> rows = {
        {"an empty host", [](kiv::redis::options& o) { o.host.clear(); }},
        {"an empty channel", [](kiv::redis::options& o) { o.channel.clear(); }},
        {"no connect timeout", [](kiv::redis::options& o) { o.connect_timeout = milliseconds(0); }},
        {"a maximum backoff below the first",
         [](kiv::redis::options& o) { o.reconnect_max = o.reconnect_initial - milliseconds(1); }},
        {"no queue", [](kiv::redis::options& o) { o.max_queued_broadcasts = 0; }},
        {"messages past what 4 bytes count",
         [](kiv::redis::options& o) { o.max_message_bytes = std::size_t{1} << 33; }},
    };
    for (const auto& [name, change] : rows) {
        INFO(name);
        kiv::redis::options o;
        change(o);
        CHECK_THROWS_AS(adapter{o}, const std::invalid_argument&);
    }
    // Nothing listens on this port, and the first start() must still not throw: a failed
    // connection is reported later, while a second start() is a misuse and throws.
    adapter a(options_for(free_port()));
    a.start("server-0", {}, {});
    CHECK_THROWS_AS(a.start("server-0", {}, {}), const std::logic_error&);
}

TEST_CASE(
    "a Redis that asks for a password: adapters that give it carry broadcasts, the others report why and "
    "carry nothing",
    "[redis]") {
    redis_process redis(free_port(), true, "s3cret");
    auto o = options_for(redis.port());
    o.password = "s3cret";
    three_processes p(o);
    REQUIRE(p.adapters[0]->publish({}, frames_of("with the password")) == publish_status::published);
    const auto got = p.settle();
    CHECK(got[1].size() == 1);
    CHECK(got[2].size() == 1);

    struct row {
        const char* name;
        std::string password;
        const char* reported;
    };
    const std::vector<row> rows = {
        {"a wrong password", "wrong", "AUTH refused"},
        {"no password", "", "SUBSCRIBE refused"},
    };
    for (const auto& r : rows) {
        INFO(r.name);
        // Copies the working options, so that the password is the only difference from the
        // adapters that do connect.
        auto refused = o;
        refused.password = r.password;
        recorder log;
        adapter a(refused);
        a.start("server-x", log.deliver(), log.report());
        CHECK(log.wait_error(r.reported));
        // Holds without a password too, where the publisher's connection is up: connected() needs
        // the subscription as well.
        CHECK_FALSE(a.connected());
        // Without AUTH, the publisher's connection is up, and Redis refuses
        // each PUBLISH; with a wrong one, it is not.
        a.publish({}, frames_of("refused"));
        // Whether Redis refuses the PUBLISH or the connection never comes up, the broadcast must
        // end as not carried exactly once.
        CHECK(eventually([&] { return a.not_carried() == 1; }));
        CHECK(a.carried() == 0);
        a.stop();
        CHECK(log.received_broadcasts().empty());
    }
    // The one broadcast is the first, "with the password", which settle() returns again. A second
    // would mean that a refused adapter got through.
    for (std::size_t i = 1; i < 3; ++i)
        CHECK(p.settle()[i].size() == 1);  // nothing more arrived
}
