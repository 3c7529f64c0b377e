// What a session's options must hold, checked where they are handed in
// (connect(), a server's constructor), so that none fails later on a
// network thread.
#ifndef KIV_WEBSOCKET_CHECKED_OPTIONS_H
#define KIV_WEBSOCKET_CHECKED_OPTIONS_H

#include <kiv/websocket/options.h>

namespace kiv::websocket::detail {

// Throws std::invalid_argument, naming the option, for one out of its range.
void check(const options& opts);

}  // namespace kiv::websocket::detail

#endif
