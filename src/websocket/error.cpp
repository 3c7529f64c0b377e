// The names and "kiv" codes of what the WebSocket layer reports, read from
// the one table of outcome names.
#include <kiv/websocket/adapter.h>
#include <kiv/websocket/error.h>

#include <iterator>

#include "detail/outcome_names.h"

namespace kiv::websocket {

const char* describe(error_kind kind) {
    return kiv::detail::outcome_name(kiv::detail::error_kinds, static_cast<int>(kind));
}
const char* describe(send_status status) {
    return kiv::detail::outcome_name(kiv::detail::send_statuses, static_cast<int>(status));
}
const char* describe(publish_status status) {
    return kiv::detail::outcome_name(kiv::detail::publish_statuses, static_cast<int>(status));
}

std::error_code make_error_code(error_kind kind) {
    return kiv::detail::outcome_error_code(kiv::detail::error_kinds, static_cast<int>(kind));
}
std::error_code make_error_code(send_status status) {
    return kiv::detail::outcome_error_code(kiv::detail::send_statuses, static_cast<int>(status));
}
std::error_code make_error_code(publish_status status) {
    return kiv::detail::outcome_error_code(kiv::detail::publish_statuses, static_cast<int>(status));
}

// A name for every value up to each enum's last.
static_assert(std::size(kiv::detail::error_kind_names) == static_cast<std::size_t>(error_kind::adapter) + 1);
static_assert(std::size(kiv::detail::send_status_names) == static_cast<std::size_t>(send_status::too_big) + 1);
static_assert(std::size(kiv::detail::publish_status_names) ==
              static_cast<std::size_t>(publish_status::not_carried) + 1);

}  // namespace kiv::websocket
