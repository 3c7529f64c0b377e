// The application's network thread: an io_context run until it goes.
#include <kiv/websocket/network_thread.h>

namespace kiv::websocket {

network_thread::network_thread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

network_thread::~network_thread() {
    work_.reset();
    io_.stop();
    thread_.join();
}

}  // namespace kiv::websocket
