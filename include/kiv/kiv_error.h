// The one std::error_category of kiv, named "kiv". Every outcome enum of
// kiv's own API has codes in it, and converts to a std::error_code:
//
//     std::error_code ec = e.kind_code();  // a kiv::websocket::error's
//     if (ec == kiv::websocket::error_kind::handshake) ...
//
// Each enum's codes are its values counted from a start of its own, so that
// a code equals exactly one outcome and none is 0:
// frame_outcome from 100, json_error from 200, ack_outcome from 300,
// ack_match from 400, route_outcome from 500, websocket::error_kind from
// 600, websocket::send_status from 700, websocket::publish_status from 800.
// message() is describe()'s name of the outcome. A code names an outcome,
// good ones included (frame_outcome::delivered is code 100): compare it with
// an outcome rather than testing it as a bool.
//
// Threads: the category is a constant; safe from several threads.
#ifndef KIV_ERROR_H
#define KIV_ERROR_H

#include <system_error>

#include "kiv_export.h"

namespace kiv {

// The category, named "kiv".
KIV_API const std::error_category& error_category();

}  // namespace kiv

#endif
