// A server on a real WebSocket on 127.0.0.1, with two clients at once: one
// sends a long mixed stream through its router and ack tracker and must get
// every ack once, in time, equal to what it sent, and every upload echoed
// back in order; the other sends malformed frames and drops the connection
// in the middle of a packet, which the server must report and survive.
//
//   websocket_load_test [--packets N] [Catch options]
//
// N (default 100000) is the good client's packet count, lowered for the
// slower sanitizer builds.
#define CATCH_CONFIG_RUNNER
#include <catch.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "mixed_stream.h"
#include "websocket_support.h"

namespace {

using namespace kiv_test;

long packet_count = 100000;

// Enough for the good client's largest packet (3 attachments of 64 KiB),
// small enough that the hostile client can pass it cheaply.
constexpr std::size_t server_max_pending = std::size_t{1} << 20;

// The server's application: every event that asks for an ack is answered
// with the event's whole message; every other event is sent back as it
// came. What cannot be sent back (a message that is no array) is counted.
class echo_server {
public:
    echo_server(net::io_context& io, ws::options opts)
        : server_(
              io, loopback(), [this](ws::session& s) { set_up(s); }, opts) {}

    const ws::server& server() const { return server_; }
    session_log& log() { return log_; }
    std::size_t unanswerable() const { return unanswerable_; }

private:
    void set_up(ws::session& s) {
        log_.install(s);
        s.on_unknown([this, &s](kiv::received_event& ev) {
            const kiv::message_view msg(ev.get_packet().get_message());
            if (!msg.is(kiv::message::flag_array) || ev.name().empty()) {
                ++unanswerable_;
                return;
            }
            if (ev.wants_ack())
                ev.ack(msg.node()->get_vector());
            else
                s.send(kiv::packet(ev.nsp(), ev.get_packet().get_message(), -1, false));
        });
    }

    session_log log_;
    std::atomic<std::size_t> unanswerable_{0};
    ws::server server_;
};

// A thread joined however the scope is left.
class joined_thread {
public:
    template <typename F>
    void start(F f) {
        thread_ = std::thread(std::move(f));
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    ~joined_thread() { join(); }

private:
    std::thread thread_;
};

// One message of the hostile client.
struct hostile_frame {
    const char* what;
    bool is_binary;
    std::string bytes;
};

// The frames a manager makes of a packet: the text frame, then each
// attachment.
std::vector<std::string> frames_of(kiv::packet pack) {
    std::vector<std::string> frames;
    kiv::packet_manager().encode(
        pack, [&frames](bool, const std::shared_ptr<const std::string>& frame) { frames.push_back(*frame); });
    return frames;
}

// A hostile client: sends malformed frames and some good events among
// them, reads the good ones back, then ends the connection between a
// packet's attachments without a close handshake. What the server must
// report of each frame is what a manager with the server's byte limit makes
// of the script.
struct hostile_client {
    std::vector<hostile_frame> script;
    std::size_t echoed = 3;  // the packet with an attachment at the read limit, the good upload, the chat event

    hostile_client() {
        std::mt19937 rng(7);
        std::string noise(300, '\0');
        for (char& c : noise)
            c = static_cast<char>(rng());
        std::string printable_noise = "x";
        for (int i = 0; i < 200; ++i)
            printable_noise += static_cast<char>(' ' + rng() % 95);

        const auto part = std::make_shared<const std::string>(1000, 'p');
        const auto upload = [&part](int files) {
            const std::vector<std::shared_ptr<kiv::message>> list(static_cast<std::size_t>(files), kiv::make(part));
            return kiv::event("/", "upload", {kiv::array(list)});
        };
        const auto two = frames_of(upload(2));
        const auto one = frames_of(upload(1));
        const auto chat = frames_of(kiv::event("/chat", "chat", {kiv::object({{"text", "still here"}})}));
        const auto cut = frames_of(upload(2));

        script = {
            {"a connect to /chat, whose events it sends later", false, "40/chat"},
            {"a header cut before its JSON", false, "451-/chat,"},
            {"JSON cut off", false, R"(42["chat",{"te)"},
            {"a count that is not a number", false, R"(45x-["a"])"},
            {"a count above 32 bits", false, R"(454294967296-["a"])"},
            {"a count above max_attachments", false, R"(451001-["a"])"},
            {"a packet type that does not exist", false, R"(49["a"])"},
            {"random bytes as a binary message", true, noise},
            {"random text", false, printable_noise},
            {"an empty text message", false, ""},
            {"a text frame as a binary message", true, chat[0]},
            {"a packet announcing one attachment", false, R"(451-["a",{"_placeholder":true,"num":0}])"},
            {"an attachment at the read limit", true, std::string(server_max_pending, 'b')},
            {"a packet announcing two attachments", false, two[0]},
            {"its first attachment", true, two[1]},
            {"another packet before the second", false, one[0]},
            {"the other packet's attachment", true, one[1]},
            {"a chat event", false, chat[0]},
            {"a packet announcing two attachments, never finished", false, cut[0]},
            {"its first attachment, before the connection drops", true, cut[1]},
        };
    }

    // The outcomes a server must report as a peer's faults, in order.
    std::vector<kiv::frame_outcome> faults() const {
        kiv::packet_manager reference;
        // The session holds a packet's text frame and its attachments, each
        // within the read limit.
        reference.set_max_pending_bytes(2 * server_max_pending);
        std::vector<kiv::frame_outcome> found;
        for (const auto& f : script) {
            const auto outcome = f.is_binary ? reference.put_binary(f.bytes) : reference.put_text(f.bytes);
            if (outcome != kiv::frame_outcome::delivered && outcome != kiv::frame_outcome::waiting &&
                outcome != kiv::frame_outcome::replaced && outcome != kiv::frame_outcome::ignored)
                found.push_back(outcome);
        }
        return found;
    }

    // Empty when all went as expected.
    std::string run(const tcp::endpoint& server) const {
        raw_client client(server);
        client.handshake();
        const std::size_t unfinished = 2;  // the last frames, sent once the echoes are back
        for (std::size_t i = 0; i + unfinished < script.size(); ++i)
            if (const auto ec = client.write(script[i].is_binary, script[i].bytes))
                return std::string("writing \"") + script[i].what + "\": " + ec.message();

        std::size_t back = 0;
        kiv::packet_manager reader;
        reader.set_decode_callback([&back](const kiv::packet& p) { back += p.is_event() ? 1 : 0; });
        while (back < echoed) {
            std::string message;
            if (const auto ec = client.read(message))
                return "reading the echoes: " + ec.message();
            if (client.got_text())
                reader.put_text(std::move(message));
            else
                reader.put_binary(std::move(message));
        }
        for (std::size_t i = script.size() - unfinished; i < script.size(); ++i)
            client.write(script[i].is_binary, script[i].bytes);
        client.vanish();
        return "";
    }
};

// What the good client checks as answers come in, on its network thread;
// the test thread waits for room in the window.
class ledger {
public:
    explicit ledger(std::size_t window) : window_(window) {}

    void sent() {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return in_flight_ < window_; });
        ++in_flight_;
    }
    void settled(std::optional<std::string> fault) {
        const std::lock_guard<std::mutex> lock(mutex_);
        --in_flight_;
        ++settled_;
        if (fault && faults_.size() < 10)
            faults_.push_back(std::move(*fault));
        room_.notify_all();
    }
    bool wait_all(long count, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return room_.wait_for(lock, timeout, [&] { return settled_ >= count; });
    }
    long settled_count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return settled_;
    }
    std::vector<std::string> faults() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

private:
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t in_flight_ = 0;
    long settled_ = 0;
    std::vector<std::string> faults_;
};

std::optional<std::string> differs(const std::shared_ptr<kiv::message>& sent,
                                   const std::shared_ptr<kiv::message>& back) {
    if (auto at = kiv::first_difference(sent, back))
        return "message at \"" + *at + "\": sent " + kiv::to_string(sent) + ", back " + kiv::to_string(back);
    return std::nullopt;
}

}  // namespace

TEST_CASE("a long mixed stream is acked once each and echoed in order while a hostile client is reported") {
    ws::options server_options;
    server_options.max_pending_bytes = server_max_pending;
    ws::network_thread server_thread;
    echo_server server(server_thread.io(), server_options);

    // Events with an ack id (the stream's chats, and its acks turned into
    // events) go through the tracker; uploads come back as events, in order.
    ledger book(512);
    std::mutex uploads_mutex;
    std::deque<std::shared_ptr<kiv::message>> uploads;
    std::atomic<long> unexpected{0};
    ws::network_thread client_thread;
    ws::options client_options;
    client_options.ack_timeout = std::chrono::seconds(60);
    const auto session = ws::connect(
        client_thread.io(), url_of(server.server()),
        [&](ws::session& s) {
            const auto check_upload = [&](kiv::received_event& ev) {
                std::shared_ptr<kiv::message> expected;
                {
                    const std::lock_guard<std::mutex> lock(uploads_mutex);
                    expected = uploads.front();
                    uploads.pop_front();
                }
                book.settled(differs(expected, ev.get_packet().get_message()));
            };
            s.on("/", "upload", check_upload);
            s.on("/chat", "upload", check_upload);
            s.on_error([&](ws::session&, const ws::error& e) {
                ++unexpected;
                std::printf("client: %s: %s\n", ws::describe(e.kind), e.what.c_str());
            });
        },
        client_options);

    kiv_test::mixed_stream stream(2024);
    const hostile_client hostile;
    std::string hostile_result;
    joined_thread hostile_thread;
    for (long seq = 0; seq < packet_count; ++seq) {
        const kiv::packet p = stream.next(static_cast<int>(seq));
        const auto& msg = p.get_message();
        book.sent();
        if (!p.has_pack_id()) {
            {
                const std::lock_guard<std::mutex> lock(uploads_mutex);
                uploads.push_back(msg);
            }
            REQUIRE(session->send(p) == ws::send_status::queued);
        } else {
            auto args = msg->get_vector();
            const std::string name = args.front()->get_string();
            args.erase(args.begin());
            const auto status = session->emit(p.get_nsp(), name, args, [&book, msg](const kiv::ack_result& r) {
                if (r.outcome != kiv::ack_outcome::answered)
                    book.settled(std::string("ack ") + kiv::describe(r.outcome));
                else
                    book.settled(differs(msg, r.args));
            });
            REQUIRE(status == ws::send_status::queued);
        }
        // The hostile client starts once the stream runs, and goes on while
        // it does.
        if (seq == 0)
            hostile_thread.start([&] { hostile_result = hostile.run(server.server().endpoint()); });
    }
    const bool all = book.wait_all(packet_count, std::chrono::seconds(60));
    hostile_thread.join();
    CHECK(all);
    CHECK(book.settled_count() == packet_count);  // none lost, none twice
    CHECK(book.faults() == std::vector<std::string>{});
    CHECK(session->outstanding_acks() == 0);
    CHECK(unexpected == 0);
    CHECK(hostile_result == "");
    session->close();
    CHECK(session->wait_closed(std::chrono::seconds(10)));

    REQUIRE(server.log().wait_ends(2));
    const auto errors = server.log().errors();
    std::vector<kiv::frame_outcome> reported;
    std::size_t connection_errors = 0;
    for (const auto& e : errors) {
        if (e.kind == ws::error_kind::peer_frame)
            reported.push_back(e.outcome);
        else if (e.kind == ws::error_kind::connection)
            ++connection_errors;
        else
            FAIL("the server reported " << ws::describe(e.kind) << ": " << e.what);
    }
    const auto expected = hostile.faults();
    REQUIRE(reported.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        CHECK(kiv::describe(reported[i]) == std::string(kiv::describe(expected[i])));
    CHECK(connection_errors == 1);      // the hostile client vanished; the good one closed
    CHECK(server.unanswerable() == 0);  // malformed JSON is reported, never delivered
}

int main(int argc, char* argv[]) {
    // --packets N is this program's; Catch reads the rest.
    try {
        std::vector<char*> catch_args;
        for (int i = 0; i < argc; ++i) {
            if (std::strcmp(argv[i], "--packets") == 0 && i + 1 < argc) {
                packet_count = std::strtol(argv[++i], nullptr, 10);
                if (packet_count <= 0) {
                    std::fprintf(stderr, "--packets takes a positive count\n");
                    return 2;
                }
            } else {
                catch_args.push_back(argv[i]);
            }
        }
        return Catch::Session().run(static_cast<int>(catch_args.size()), catch_args.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
