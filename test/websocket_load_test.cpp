// An echoing server on a real WebSocket on 127.0.0.1, with two clients at
// once: one sends a long mixed stream of packets and must get every one back
// in order and equal, while the other sends malformed frames and drops the
// connection in the middle of a packet, which the server must report and
// survive.
//
//   websocket_load_test [--packets N] [Catch options]
//
// N (default 100000) is the good client's packet count, lowered for the
// slower sanitizer builds.
#define CATCH_CONFIG_RUNNER
#include <catch.hpp>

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
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "mixed_stream.h"
#include "websocket_session.h"

namespace {

using example::error_code;
using example::tcp;
using example::websocket_session;
namespace net = example::net;
namespace websocket = example::websocket;

long packet_count = 100000;

// Enough for the good client's largest packet (3 attachments of 64 KiB),
// small enough that the hostile client can pass it cheaply.
constexpr std::size_t server_max_pending = std::size_t{1} << 20;

// What the server saw on one connection, written on the network threads.
struct connection_report {
    std::vector<kiv::frame_outcome> outcomes;
    std::size_t unanswerable = 0;  // delivered packets that cannot be sent back
    bool closed = false;
    error_code end;
    std::size_t dropped_bytes = 0;
};

// Echoes every packet it receives on the connection it came on, and keeps a
// report for each connection, in the order their handshakes completed.
class echo_server {
public:
    explicit echo_server(net::io_context& io)
        : acceptor_(io, {net::ip::make_address("127.0.0.1"), 0}), endpoint_(acceptor_.local_endpoint()) {
        example::accept_sessions(
            acceptor_, [this] { return handlers_for(add_connection()); }, server_max_pending);
    }

    // Read once: the acceptor belongs to the network threads.
    const tcp::endpoint& endpoint() const { return endpoint_; }

    // The reports once `count` connections have ended, or nothing after the
    // timeout.
    std::optional<std::vector<connection_report>> wait_closed(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool all = changed_.wait_for(lock, timeout, [&] {
            std::size_t closed = 0;
            for (const auto& r : reports_)
                closed += r.closed ? 1 : 0;
            return closed >= count;
        });
        if (!all)
            return std::nullopt;
        return reports_;
    }

private:
    std::size_t add_connection() {
        const std::lock_guard<std::mutex> lock(mutex_);
        reports_.emplace_back();
        return reports_.size() - 1;
    }

    websocket_session::handlers handlers_for(std::size_t connection) {
        websocket_session::handlers handlers;
        handlers.on_packet = [this, connection](websocket_session& session, const kiv::packet& p) {
            const auto& msg = p.get_message();
            const bool sendable =
                (p.is_event() || p.is_ack()) && msg &&
                (msg->get_flag() == kiv::message::flag_array || msg->get_flag() == kiv::message::flag_object ||
                 msg->get_flag() == kiv::message::flag_string);
            if (sendable) {
                session.send(kiv::packet(p.get_nsp(), msg, p.has_pack_id() ? static_cast<int>(p.get_pack_id()) : -1,
                                         p.is_ack()));
                return;
            }
            std::printf("server: connection %zu: %s cannot be sent back\n", connection, kiv::to_string(p).c_str());
            const std::lock_guard<std::mutex> lock(mutex_);
            ++reports_[connection].unanswerable;
        };
        handlers.on_frame = [this, connection](kiv::frame_outcome outcome) {
            if (outcome != kiv::frame_outcome::delivered && outcome != kiv::frame_outcome::waiting)
                std::printf("server: connection %zu: frame %s\n", connection, kiv::describe(outcome));
            const std::lock_guard<std::mutex> lock(mutex_);
            reports_[connection].outcomes.push_back(outcome);
        };
        handlers.on_closed = [this, connection](error_code ec, std::size_t dropped) {
            if (dropped > 0)
                std::printf("server: connection %zu: ended (%s), waiting packet of %zu bytes dropped\n", connection,
                            ec.message().c_str(), dropped);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                auto& report = reports_[connection];
                report.closed = true;
                report.end = ec;
                report.dropped_bytes = dropped;
            }
            changed_.notify_all();
        };
        return handlers;
    }

    tcp::acceptor acceptor_;
    const tcp::endpoint endpoint_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<connection_report> reports_;
};

// Two threads running the io_context, so that the strands are what keeps
// each session's handlers apart. Declared after what the handlers use, so
// that they stop first: the io_context stops, pending work is abandoned.
class network_threads {
public:
    explicit network_threads(net::io_context& io) : io_(io), work_(net::make_work_guard(io)) {
        for (auto& thread : threads_)
            thread = std::thread([this] { io_.run(); });
    }
    ~network_threads() {
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }
    network_threads(const network_threads&) = delete;
    network_threads& operator=(const network_threads&) = delete;

private:
    net::io_context& io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread threads_[1];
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

// Where a returned packet differs from the one sent, or nothing.
std::optional<std::string> difference(const kiv::packet& sent, const kiv::packet& back) {
    if (back.is_ack() != sent.is_ack() || back.is_event() != sent.is_event())
        return "kind";
    if (back.get_nsp() != sent.get_nsp())
        return "namespace " + back.get_nsp();
    if (back.has_pack_id() != sent.has_pack_id() || back.get_pack_id() != sent.get_pack_id())
        return "ack id " + std::to_string(back.get_pack_id());
    if (auto at = kiv::first_difference(sent.get_message(), back.get_message()))
        return "message at \"" + *at + "\"";
    return std::nullopt;
}

// One message of the hostile client, and what the server must make of it.
struct hostile_frame {
    const char* what;
    bool is_binary;
    std::string bytes;
    kiv::frame_outcome outcome;
};

// The frames a manager makes of a packet: the text frame, then each
// attachment.
std::vector<std::string> frames_of(kiv::packet pack) {
    std::vector<std::string> frames;
    kiv::packet_manager().encode(
        pack, [&frames](bool, const std::shared_ptr<const std::string>& frame) { frames.push_back(*frame); });
    return frames;
}

// A hostile client: sends malformed frames and some good packets among
// them, reads the good ones back, then ends the connection between a
// packet's attachments without a close handshake. The frames it sends, and
// what becomes of each, are in `script`; the packets it should get back in
// `echoed`. Runs on a thread of its own with blocking calls: an empty
// result means all went as expected.
struct hostile_client {
    std::vector<hostile_frame> script;
    std::vector<kiv::packet> echoed;
    std::size_t cut_off_bytes = 0;  // of the packet left unfinished

    hostile_client() {
        using kiv::frame_outcome;
        std::mt19937 rng(7);
        std::string noise(300, '\0');
        for (char& c : noise)
            c = static_cast<char>(rng());
        std::string printable_noise = "x";
        for (int i = 0; i < 200; ++i)
            printable_noise += static_cast<char>(' ' + rng() % 95);

        const auto part = std::make_shared<const std::string>(1000, 'p');
        const auto upload = [&part](int files) {
            std::vector<std::shared_ptr<kiv::message>> list;
            list.reserve(files);
            for (int k = 0; k < files; ++k)
                list.push_back(kiv::make(part));
            return kiv::array({"upload", kiv::array(list)});
        };
        const kiv::packet replaced_upload("/", upload(2), 8, false);
        const kiv::packet good_upload("/", upload(1), 9, false);
        const kiv::packet good_chat("/chat", kiv::array({"chat", kiv::object({{"text", "still here"}})}), 10, false);
        const kiv::packet cut_off_upload("/", upload(2), 11, false);
        const auto two = frames_of(replaced_upload);
        const auto one = frames_of(good_upload);
        const auto chat = frames_of(good_chat);
        const auto cut = frames_of(cut_off_upload);

        script = {
            {"a header cut before its JSON", false, "451-/chat,", frame_outcome::malformed},
            {"JSON cut off (delivered, as a null message)", false, R"(42["chat",{"te)", frame_outcome::delivered},
            {"a count that is not a number", false, R"(45x-["a"])", frame_outcome::malformed},
            {"a count above 32 bits", false, R"(454294967296-["a"])", frame_outcome::malformed},
            {"a count above max_attachments", false, R"(451001-["a"])", frame_outcome::malformed},
            {"a packet type that does not exist", false, R"(49["a"])", frame_outcome::malformed},
            {"random bytes as a binary message", true, noise, frame_outcome::ignored},
            {"random text", false, printable_noise, frame_outcome::not_a_packet},
            {"an empty text message", false, "", frame_outcome::not_a_packet},
            {"a text frame as a binary message", true, chat[0], frame_outcome::ignored},
            {"a packet announcing one attachment", false, R"(451-["a",{"_placeholder":true,"num":0}])",
             frame_outcome::waiting},
            {"an attachment past the byte limit", true, std::string(2 * server_max_pending, 'b'),
             frame_outcome::over_limit},
            {"a packet announcing two attachments", false, two[0], frame_outcome::waiting},
            {"its first attachment", true, two[1], frame_outcome::waiting},
            {"another packet before the second", false, one[0], frame_outcome::replaced},
            {"the other packet's attachment", true, one[1], frame_outcome::delivered},
            {"a chat event", false, chat[0], frame_outcome::delivered},
            {"a packet announcing two attachments, never finished", false, cut[0], frame_outcome::waiting},
            {"its first attachment, before the connection drops", true, cut[1], frame_outcome::waiting},
        };
        echoed = {good_upload, good_chat};
        cut_off_bytes = cut[0].size() + cut[1].size();
    }

    std::string run(const tcp::endpoint& server) const {
        net::io_context io;
        example::ws_stream ws(io);
        ws.next_layer().connect(server);
        ws.handshake("127.0.0.1", "/");
        const std::size_t unfinished = 2;  // the last frames, sent once the echoes are back
        for (std::size_t i = 0; i + unfinished < script.size(); ++i) {
            ws.binary(script[i].is_binary);
            ws.write(net::buffer(script[i].bytes));
        }

        std::vector<kiv::packet> back;
        kiv::packet_manager reader;
        reader.set_decode_callback([&back](const kiv::packet& p) { back.push_back(p); });
        while (back.size() < echoed.size()) {
            std::string message;
            auto buffer = net::dynamic_buffer(message);
            ws.read(buffer);
            if (ws.got_text())
                reader.put_text(std::move(message));
            else
                reader.put_binary(std::move(message));
        }
        for (std::size_t i = 0; i < echoed.size(); ++i) {
            if (auto diff = difference(echoed[i], back[i]))
                return "echo " + std::to_string(i) + " differs: " + *diff;
        }

        for (std::size_t i = script.size() - unfinished; i < script.size(); ++i) {
            ws.binary(script[i].is_binary);
            ws.write(net::buffer(script[i].bytes));
        }
        ws.next_layer().shutdown(tcp::socket::shutdown_both);
        ws.next_layer().close();
        return "";
    }
};

}  // namespace

TEST_CASE("an echo server returns a long mixed stream intact while a hostile client is reported and dropped") {
    // The server and the good client each have their network thread, as
    // they would in two processes.
    net::io_context server_io;
    net::io_context client_io;
    echo_server server(server_io);
    example::mailbox<std::optional<kiv::packet>> inbox;  // nothing: the connection ended
    const network_threads server_thread(server_io);
    const network_threads client_thread(client_io);

    websocket_session::handlers handlers;
    handlers.on_packet = [&inbox](websocket_session&, const kiv::packet& p) { inbox.push(p); };
    handlers.on_closed = [&inbox](error_code, std::size_t) { inbox.push(std::nullopt); };
    const auto session = websocket_session::start(example::connect(client_io, server.endpoint()), handlers);

    // The packets in flight, oldest first: a window, so that the queues on
    // both ends stay small.
    constexpr std::size_t window = 512;
    const auto stall = std::chrono::seconds(30);
    kiv_test::mixed_stream stream(2024);
    std::deque<kiv::packet> in_flight;
    const hostile_client hostile;
    std::string hostile_result;
    joined_thread hostile_thread;
    long sent = 0;
    for (long returned = 0; returned < packet_count; ++returned) {
        while (sent < packet_count && in_flight.size() < window) {
            kiv::packet pack = stream.next(static_cast<int>(sent++));
            in_flight.push_back(pack);
            session->send(std::move(pack));
        }
        const auto item = inbox.pop(stall);
        REQUIRE(item);
        if (!*item)
            FAIL("the connection ended after " << returned << " packets");
        if (auto diff = difference(in_flight.front(), **item))
            FAIL("packet " << returned << " came back different: " << *diff << "\n  sent " << in_flight.front()
                           << "\n  back " << **item);
        in_flight.pop_front();
        // The hostile client starts once the server runs the good client's
        // session, and goes on while the stream does.
        if (returned == 0)
            hostile_thread.start([&] { hostile_result = hostile.run(server.endpoint()); });
    }
    session->close();
    const auto end = inbox.pop(stall);
    hostile_thread.join();
    REQUIRE(end);
    CHECK_FALSE(end->has_value());  // nothing more came back: no packet twice
    CHECK(hostile_result == "");

    const auto reports = server.wait_closed(2, stall);
    REQUIRE(reports);
    REQUIRE(reports->size() == 2);

    const connection_report& good = (*reports)[0];
    CHECK(good.end == websocket::error::closed);
    CHECK(good.dropped_bytes == 0);
    CHECK(good.unanswerable == 0);
    long delivered = 0;
    for (const auto outcome : good.outcomes) {
        delivered += outcome == kiv::frame_outcome::delivered ? 1 : 0;
        if (outcome != kiv::frame_outcome::delivered && outcome != kiv::frame_outcome::waiting)
            FAIL("the good client's frame " << kiv::describe(outcome));
    }
    CHECK(delivered == packet_count);

    const connection_report& bad = (*reports)[1];
    REQUIRE(bad.outcomes.size() == hostile.script.size());
    for (std::size_t i = 0; i < hostile.script.size(); ++i) {
        INFO(hostile.script[i].what);
        CHECK(kiv::describe(bad.outcomes[i]) == std::string(kiv::describe(hostile.script[i].outcome)));
    }
    CHECK(bad.unanswerable == 1);  // the cut-off JSON
    CHECK(bad.end != websocket::error::closed);
    CHECK(bad.dropped_bytes == hostile.cut_off_bytes);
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
