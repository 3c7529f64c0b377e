// The names of the outcomes of kiv's own API and their codes in the "kiv"
// error category: the one table that every describe() and the category's
// message() read.
#ifndef KIV_DETAIL_OUTCOME_NAMES_H
#define KIV_DETAIL_OUTCOME_NAMES_H

#include <cstddef>
#include <system_error>

#include <kiv/kiv_error.h>

namespace kiv {
namespace detail {

// One outcome enum, whose values count from 0 without gaps: its names in
// that order, and the first of its codes. Codes of different enums never
// meet, and none is 0, which std::error_code reads as no error.
struct outcome_family {
    int first_code;
    const char* const* names;
    std::size_t count;
};

// Each enum's names in the order of its values, as its header declares them.
constexpr const char* frame_outcome_names[] = {
    "delivered",    "waiting",   "replaced the waiting packet", "ignored: no packet waits",
    "not a packet", "malformed", "over the byte limit",         "malformed JSON"};
constexpr const char* json_error_names[] = {"no error",       "syntax error",         "nested too deep",
                                            "number too big", "text after the value", "tree too large"};
constexpr const char* ack_outcome_names[] = {"answered", "timed out", "cancelled"};
constexpr const char* ack_match_names[] = {"matched", "unexpected", "not an ack"};
constexpr const char* route_outcome_names[] = {"handled", "fallback", "unhandled", "not an event"};
constexpr const char* error_kind_names[] = {
    "connect",          "handshake",     "connection",        "message too big", "peer frame", "unexpected ack",
    "write queue full", "handler threw", "namespace refused", "accept",          "adapter"};
constexpr const char* send_status_names[] = {"queued", "queue full", "too many acks", "closed", "too big"};
constexpr const char* publish_status_names[] = {"local only", "published", "not carried"};

template <std::size_t N>
constexpr outcome_family family(int first_code, const char* const (&names)[N]) {
    return {first_code, names, N};
}

constexpr outcome_family frame_outcomes = family(100, frame_outcome_names);
constexpr outcome_family json_errors = family(200, json_error_names);
constexpr outcome_family ack_outcomes = family(300, ack_outcome_names);
constexpr outcome_family ack_matches = family(400, ack_match_names);
constexpr outcome_family route_outcomes = family(500, route_outcome_names);
constexpr outcome_family error_kinds = family(600, error_kind_names);
constexpr outcome_family send_statuses = family(700, send_status_names);
constexpr outcome_family publish_statuses = family(800, publish_status_names);

constexpr outcome_family outcome_families[] = {frame_outcomes, json_errors, ack_outcomes,  ack_matches,
                                               route_outcomes, error_kinds, send_statuses, publish_statuses};

// The name of value `value` of `f`; "unknown" for one outside the enum.
constexpr const char* outcome_name(const outcome_family& f, int value) {
    return value >= 0 && static_cast<std::size_t>(value) < f.count ? f.names[value] : "unknown";
}

// The code of value `value` of `f` in the "kiv" category.
constexpr int outcome_code(const outcome_family& f, int value) { return f.first_code + value; }

// Value `value` of `f` as a std::error_code of the "kiv" category.
inline std::error_code outcome_error_code(const outcome_family& f, int value) {
    return {outcome_code(f, value), error_category()};
}

// The name of a code of the "kiv" category; nullptr for one that no outcome has.
constexpr const char* name_of_code(int code) {
    for (const outcome_family& f : outcome_families)
        if (code >= f.first_code && static_cast<std::size_t>(code - f.first_code) < f.count)
            return f.names[code - f.first_code];
    return nullptr;
}

}  // namespace detail
}  // namespace kiv

#endif
