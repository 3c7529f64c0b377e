// JSON numbers: the correctly rounded reading of a number's text, with
// underflow read as zero.
#include "detail/json_number.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kiv {
namespace detail {

namespace {

// Whether the magnitude of the number in [first, last), if not zero, is
// below one: whether the decimal exponent of its first significant digit is
// negative. The text follows JSON's grammar.
bool magnitude_below_one(const char* first, const char* last) {
    const char* p = first + (*first == '-');
    long exponent = 0;
    bool significant = false;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
        if (significant)
            ++exponent;
        else
            significant = *p != '0';
    }
    if (p != last && *p == '.') {
        for (++p; p != last && *p >= '0' && *p <= '9' && !significant; ++p) {
            --exponent;
            significant = *p != '0';
        }
        while (p != last && *p >= '0' && *p <= '9')
            ++p;
    }
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != last && *p == '-';
        if (p != last && (*p == '-' || *p == '+'))
            ++p;
        long written = 0;
        for (; p != last && *p >= '0' && *p <= '9'; ++p)
            written = std::min(written * 10 + (*p - '0'), 100000L);
        exponent += negative ? -written : written;
    }
    return exponent < 0;
}

}  // namespace

// from_chars reports underflow and overflow alike; a JSON number that
// underflows reads as zero, like any correctly rounded tiny value.
bool read_double(const char* first, const char* last, double& d) {
    const auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc())
        return true;
    if (result.ec != std::errc::result_out_of_range || !magnitude_below_one(first, last))
        return false;
    d = *first == '-' ? -0.0 : 0.0;
    return true;
}

}  // namespace detail
}  // namespace kiv
