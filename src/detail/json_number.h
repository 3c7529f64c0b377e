// JSON numbers: their grammar with RapidJSON's limits, and the correctly
// rounded reading of those that are not 64-bit integers.
#ifndef KIV_DETAIL_JSON_NUMBER_H
#define KIV_DETAIL_JSON_NUMBER_H

#include <algorithm>
#include <cstdint>

namespace kiv {
namespace detail {

enum class number_kind : unsigned char {
    int64,   // an integer in the signed 64-bit range
    uint64,  // an integer above it that fits 64 bits unsigned
    exact,   // a number whose double is `digits` times 10 to the `exponent`, exactly
    text     // any other number: read it from its text with read_double
};

struct scanned_number {
    number_kind kind;
    std::int64_t int64;
    std::uint64_t uint64;   // also the digits of an exact number
    int exponent = 0;       // of an exact number, in [-22, 22]
    bool negative = false;  // an exact number's sign
    bool too_big = false;   // why scanning failed, when it did
};

// Most numbers as they are written have digits that fit a double's 53 bits
// and a decimal exponent of at most 22 in magnitude: then the digits and
// 10 to that power are both exact doubles, so that one multiplication or
// division rounds correctly, and no text needs reading.
inline double exact_double(const scanned_number& number) {
    static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto digits = static_cast<double>(number.uint64);
    const double magnitude =
        number.exponent < 0 ? digits / powers_of_ten[-number.exponent] : digits * powers_of_ten[number.exponent];
    return number.negative ? -magnitude : magnitude;
}

// Scans one number from `p` on, in a NUL-terminated text, and leaves `p`
// behind it. JSON's number grammar, with RapidJSON's limits: the integer
// part is accumulated as it does, in 32 bits, 64 bits, then a double that
// must stay below DBL_MAX / 10, and a positive exponent may not pass 308
// plus the fraction digits it counted. False when the text is no number or
// one of those limits is passed ("too big", which sets number.too_big).
inline bool scan_number(const char*& p, scanned_number& number) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto consume = [&p](char c) {
        if (*p != c)
            return false;
        ++p;
        return true;
    };
    const bool minus = consume('-');
    unsigned i = 0;
    std::uint64_t i64 = 0;
    bool use64bit = false;
    int significand_digits = 0;
    if (consume('0')) {
    } else if (*p >= '1' && *p <= '9') {
        i = static_cast<unsigned>(*p++ - '0');
        // A tenth of the largest magnitude that 32 bits hold (2^31 for a
        // negative number, 2^32 - 1 for a positive one), and its last digit.
        const unsigned limit = minus ? 214748364u : 429496729u;
        const char last_digit = minus ? '8' : '5';
        while (is_digit(*p)) {
            if (i >= limit && (i != limit || *p > last_digit)) {
                i64 = i;
                use64bit = true;
                break;
            }
            i = i * 10 + static_cast<unsigned>(*p++ - '0');
            ++significand_digits;
        }
    } else {
        return false;
    }

    bool use_double = false;
    double d = 0.0;
    if (use64bit) {
        // The same for 64 bits: a tenth of 2^63 or of 2^64 - 1.
        const std::uint64_t limit = minus ? 0x0CCCCCCCCCCCCCCCu : 0x1999999999999999u;
        const char last_digit = minus ? '8' : '5';
        while (is_digit(*p)) {
            if (i64 >= limit && (i64 != limit || *p > last_digit)) {
                d = static_cast<double>(i64);
                use_double = true;
                break;
            }
            i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
            ++significand_digits;
        }
    }
    if (use_double) {
        while (is_digit(*p)) {
            if (d >= 1.7976931348623157e307) {
                number.too_big = true;
                return false;
            }
            d = d * 10 + (*p++ - '0');
        }
    }

    // Whether every digit is in i64 (or i), so far.
    bool exact_digits = !use_double;
    long long exp_frac = 0;
    const bool has_fraction = consume('.');
    if (has_fraction) {
        if (!is_digit(*p))
            return false;
        if (!use_double) {
            if (!use64bit)
                i64 = i;
            while (is_digit(*p) && i64 <= 0x1FFFFFFFFFFFFFu) {
                i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
                --exp_frac;
                if (i64 != 0)
                    ++significand_digits;
            }
            d = static_cast<double>(i64);
            use_double = true;
            exact_digits = !is_digit(*p);
        }
        for (; is_digit(*p); ++p) {
            if (significand_digits < 17) {
                d = d * 10.0 + (*p - '0');
                --exp_frac;
                if (d > 0.0)
                    ++significand_digits;
            }
        }
    }

    const bool has_exponent = consume('e') || consume('E');
    long long exponent = exp_frac;
    if (has_exponent) {
        const bool negative = !consume('+') && consume('-');
        if (!is_digit(*p))
            return false;
        long long exp = *p++ - '0';
        if (negative) {
            while (is_digit(*p))
                exp = std::min(exp * 10 + (*p++ - '0'), 214748364LL);
        } else {
            const long long max_exp = 308 - exp_frac;
            while (is_digit(*p)) {
                exp = exp * 10 + (*p++ - '0');
                if (exp > max_exp) {
                    number.too_big = true;
                    return false;
                }
            }
        }
        exponent += negative ? -exp : exp;
    }

    if (use_double || has_fraction || has_exponent) {
        const std::uint64_t digits = use64bit || has_fraction ? i64 : i;
        if (exact_digits && digits <= std::uint64_t{1} << 53 && exponent >= -22 && exponent <= 22)
            number = {number_kind::exact, 0, digits, static_cast<int>(exponent), minus, false};
        else
            number.kind = number_kind::text;
    } else if (!use64bit)
        number = {number_kind::int64, minus ? -static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i), 0, false};
    else if (minus)
        number = {number_kind::int64, static_cast<std::int64_t>(~i64 + 1), 0, false};
    else
        number = {number_kind::uint64, 0, i64, false};
    return true;
}

// Reads the number in [first, last), which scan_number accepted, correctly
// rounded. False when it is too big for a double.
bool read_double(const char* first, const char* last, double& d);

}  // namespace detail
}  // namespace kiv

#endif
