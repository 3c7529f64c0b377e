// The "kiv" error category, and the names and codes of the outcomes of the
// packet and event layers, read from the one table of outcome names.
#include <kiv/kiv_error.h>

#include <iterator>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet_record.h>
#include <kiv/kiv_types.h>

#include "detail/outcome_names.h"

namespace kiv {

namespace {

class kiv_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kiv"; }
    std::string message(int code) const override {
        // The lookup can give null for a code without a name, and a std::string must not be built
        // from a null pointer.
        const char* name = detail::name_of_code(code);
        return name ? name : "unknown";
    }
};

}  // namespace

// Error categories compare by address, so codes are equal only if they share this one object. As a
// function static it is built on first use, even when that happens during another file's static
// initialization.
const std::error_category& error_category() {
    static const kiv_category category;
    return category;
}

// The enum's type chooses the table in each overload. Once cast to int, the value no longer tells
// which enum it came from, so the table and the parameter type must agree.
const char* describe(frame_outcome outcome) {
    return detail::outcome_name(detail::frame_outcomes, static_cast<int>(outcome));
}
const char* describe(json_error error) { return detail::outcome_name(detail::json_errors, static_cast<int>(error)); }
const char* describe(ack_outcome outcome) {
    return detail::outcome_name(detail::ack_outcomes, static_cast<int>(outcome));
}
const char* describe(ack_match match) { return detail::outcome_name(detail::ack_matches, static_cast<int>(match)); }
const char* describe(route_outcome outcome) {
    return detail::outcome_name(detail::route_outcomes, static_cast<int>(outcome));
}

// For an enum marked with std::is_error_code_enum, std::error_code's constructor finds these
// overloads through the enum's namespace. They therefore have to keep this name and stay in kiv.
std::error_code make_error_code(frame_outcome outcome) {
    return detail::outcome_error_code(detail::frame_outcomes, static_cast<int>(outcome));
}
std::error_code make_error_code(json_error error) {
    return detail::outcome_error_code(detail::json_errors, static_cast<int>(error));
}
std::error_code make_error_code(ack_outcome outcome) {
    return detail::outcome_error_code(detail::ack_outcomes, static_cast<int>(outcome));
}
std::error_code make_error_code(ack_match match) {
    return detail::outcome_error_code(detail::ack_matches, static_cast<int>(match));
}
std::error_code make_error_code(route_outcome outcome) {
    return detail::outcome_error_code(detail::route_outcomes, static_cast<int>(outcome));
}

// A name for every value up to each enum's last.
static_assert(std::size(detail::frame_outcome_names) == static_cast<std::size_t>(frame_outcome::malformed_json) + 1);
// Each check names its enum's last value: if that were 4, the table would need 5 names. A value
// appended to an enum needs a new name in the table and has to replace the last value named here,
// as the check does not notice the new value by itself.
static_assert(std::size(detail::json_error_names) == static_cast<std::size_t>(json_error::too_large) + 1);
static_assert(std::size(detail::ack_outcome_names) == static_cast<std::size_t>(ack_outcome::cancelled) + 1);
static_assert(std::size(detail::ack_match_names) == static_cast<std::size_t>(ack_match::not_an_ack) + 1);
static_assert(std::size(detail::route_outcome_names) == static_cast<std::size_t>(route_outcome::not_an_event) + 1);

}  // namespace kiv
