// An io_context with a thread of its own: the network thread of an
// application.
//
// Threads: construct and destroy it on one thread; io() from any.
#ifndef KIV_WEBSOCKET_NETWORK_THREAD_H
#define KIV_WEBSOCKET_NETWORK_THREAD_H

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <kiv/kiv_export.h>

namespace kiv::websocket {

// Runs an io_context until the object goes. Its destructor stops the
// io_context (close sessions and wait for them first, for a clean close;
// a server's destructor does it for its own) and joins. Servers and the
// application's session pointers must go before it: declare it first.
class KIV_API network_thread {
public:
    // Starts the thread.
    network_thread();
    ~network_thread();
    network_thread(const network_thread&) = delete;
    network_thread& operator=(const network_thread&) = delete;

    // The io_context the thread runs.
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace kiv::websocket

#endif
