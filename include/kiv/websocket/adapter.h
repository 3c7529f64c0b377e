// Where a server's broadcasts go beyond its own sessions: the seam between
// a server and the other server processes of the same service.
//
// A server delivers every broadcast to its own matching sessions itself, and
// then hands it to its adapter, which carries it to the other processes;
// each of those delivers it to its own matching sessions. The default
// adapter (in_process_adapter) carries nothing: a single process needs no
// more, and pays nothing for it. kiv::redis::adapter (<kiv/redis/adapter.h>,
// the component redis) carries broadcasts over Redis publish/subscribe.
//
//     kiv::websocket::server_options so;
//     so.broadcast_adapter = std::make_shared<kiv::redis::adapter>(kiv::redis::options{"127.0.0.1", 6379});
//     kiv::websocket::server server(net.io(), endpoint, setup, {}, so);
//
// Membership stays with each process: an adapter carries the audience (the
// namespace, rooms and exceptions) along with the frames, and the receiving
// server picks its own members.
//
// Threads: the server calls start() once before any publish() and stop()
// once after the last; publish() may be called from several threads at once
// and must not block on the network. An adapter calls `deliver` and
// `report` from threads of its own, never from inside publish().
#ifndef KIV_WEBSOCKET_ADAPTER_H
#define KIV_WEBSOCKET_ADAPTER_H

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <kiv/kiv_export.h>
#include <kiv/websocket/error.h>

namespace kiv::websocket {

// Who a broadcast goes to: the sessions connected to a namespace, or those
// of it in any of some rooms, less those in any of the rooms left out. Every
// session is in a room named by its own id, so leaving out a session's id
// leaves out that session.
struct audience {
    std::string nsp = "/";            // the namespace ("/" when empty)
    std::vector<std::string> rooms;   // empty: every session connected to nsp
    std::vector<std::string> except;  // rooms whose members are left out
};

// A packet as it goes out: its text frame, then its attachments in order.
// Every recipient shares these buffers; nobody changes them.
struct encoded_packet {
    std::shared_ptr<const std::string> text;                      // the text frame
    std::vector<std::shared_ptr<const std::string>> attachments;  // its attachments, in order
};

// What became of a broadcast beyond this process.
enum class publish_status {
    local_only,   // the adapter carries nothing further (in_process_adapter)
    published,    // handed to the bus for the other processes
    not_carried,  // the bus is unreachable or its queue is full: only this process delivered it
};
// The status in a few words, for logs.
KIV_API const char* describe(publish_status status);
// The status as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(publish_status status);

// The seam described above.
class KIV_API adapter {
public:
    // Hands a broadcast that another process made to this server's sessions.
    using deliver_function = std::function<void(const audience&, const encoded_packet&)>;
    // Reports what went wrong in the adapter (error_kind::adapter).
    using report_function = std::function<void(const error&)>;

    virtual ~adapter();

    // Called once by the server, before any publish(): `server_id` names
    // this server among all processes (session ids begin with it), so that
    // the adapter can tell its own publications from the others'.
    virtual void start(const std::string& server_id, deliver_function deliver, report_function report) = 0;
    // Carries a broadcast that this server has delivered to its own sessions
    // to the other processes, without blocking.
    virtual publish_status publish(const audience& to, const encoded_packet& frames) = 0;
    // Called once by the server when it stops; no deliver() or report()
    // follows its return.
    virtual void stop() = 0;
};

// The default adapter: one process, nothing carried.
class KIV_API in_process_adapter final : public adapter {
public:
    void start(const std::string& server_id, deliver_function deliver, report_function report) override;
    publish_status publish(const audience& to, const encoded_packet& frames) override;
    void stop() override;
};

}  // namespace kiv::websocket

// publish_status converts to std::error_code.
namespace std {
template <>
struct is_error_code_enum<kiv::websocket::publish_status> : true_type {};
}  // namespace std

#endif
