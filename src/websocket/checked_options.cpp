// The ranges of a session's options.
#include "websocket/checked_options.h"

#include <stdexcept>
#include <string>

namespace kiv::websocket::detail {

namespace {

// Both bounds are allowed values. A compression_level of 12 throws with "compression_level is 12,
// outside 0 to 9".
void in_range(const char* name, long long value, long long low, long long high) {
    if (value < low || value > high)
        throw std::invalid_argument(std::string("kiv::websocket::options: ") + name + " is " + std::to_string(value) +
                                    ", outside " + std::to_string(low) + " to " + std::to_string(high));
}

}  // namespace

// Throws at the first option out of range, so later ones go unchecked until it is corrected.
void check(const options& opts) {
    // zlib's and Beast's ranges.
    in_range("compression_level", opts.compression_level, 0, 9);
    in_range("compression_window_bits", opts.compression_window_bits, 9, 15);
    in_range("compression_memory_level", opts.compression_memory_level, 1, 9);
    if (opts.max_outstanding_acks == 0)
        throw std::invalid_argument("kiv::websocket::options: max_outstanding_acks is 0");
    // Negated rather than tested as below 0 or above 1, because a NaN fails every comparison and
    // would pass that form.
    if (!(opts.reconnect.randomization >= 0 && opts.reconnect.randomization <= 1))
        throw std::invalid_argument("kiv::websocket::options: reconnect.randomization is outside 0 to 1");
}

}  // namespace kiv::websocket::detail
