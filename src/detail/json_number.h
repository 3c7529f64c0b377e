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

// The steps of scan_number, over the state they share: the integer part is
// accumulated as RapidJSON does, in 32 bits, 64 bits, then a double that
// must stay below DBL_MAX / 10; then the fraction, the exponent, and the
// kind of number the digits make.
class number_scanner {
public:
    explicit number_scanner(const char* p) : p_(p) {}

    // Behind what was scanned.
    const char* position() const { return p_; }

    // False when the text is no number or passes a limit ("too big", which
    // sets number.too_big). Inlined into its caller, so that the scanner's
    // state stays in registers: called, it would live in memory, which costs
    // number-heavy texts a sixth of their decoding speed.
    [[gnu::always_inline]] bool scan(scanned_number& number) {
        minus_ = consume('-');
        if (!integer_in_32_bits())
            return false;
        if (use64bit_)
            integer_in_64_bits();
        if (use_double_ && !integer_in_double()) {
            number.too_big = true;
            return false;
        }
        exact_digits_ = !use_double_;
        if (consume('.') && !fraction())
            return false;
        if ((consume('e') || consume('E')) && !exponent(number))
            return false;
        classify(number);
        return true;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool consume(char c) {
        if (*p_ != c)
            return false;
        ++p_;
        return true;
    }

    // "0", or digits that start with 1 to 9, as long as they fit 32 bits.
    bool integer_in_32_bits() {
        if (consume('0'))
            return true;
        if (*p_ < '1' || *p_ > '9')
            return false;
        i_ = static_cast<unsigned>(*p_++ - '0');
        // A tenth of the largest magnitude that 32 bits hold (2^31 for a
        // negative number, 2^32 - 1 for a positive one), and its last digit.
        const unsigned limit = minus_ ? 214748364u : 429496729u;
        const char last_digit = minus_ ? '8' : '5';
        while (is_digit(*p_)) {
            if (i_ >= limit && (i_ != limit || *p_ > last_digit)) {
                i64_ = i_;
                use64bit_ = true;
                return true;
            }
            i_ = i_ * 10 + static_cast<unsigned>(*p_++ - '0');
            ++significand_digits_;
        }
        return true;
    }

    // The same for 64 bits: a tenth of 2^63 or of 2^64 - 1.
    void integer_in_64_bits() {
        const std::uint64_t limit = minus_ ? 0x0CCCCCCCCCCCCCCCu : 0x1999999999999999u;
        const char last_digit = minus_ ? '8' : '5';
        while (is_digit(*p_)) {
            if (i64_ >= limit && (i64_ != limit || *p_ > last_digit)) {
                d_ = static_cast<double>(i64_);
                use_double_ = true;
                return;
            }
            i64_ = i64_ * 10 + static_cast<unsigned>(*p_++ - '0');
            ++significand_digits_;
        }
    }

    // False when the integer part passes DBL_MAX / 10.
    bool integer_in_double() {
        while (is_digit(*p_)) {
            if (d_ >= 1.7976931348623157e307)
                return false;
            d_ = d_ * 10 + (*p_++ - '0');
        }
        return true;
    }

    // After ".": at least one digit. Digits go on into the 64-bit integer
    // while it stays below 2^53; exact_digits_ tells whether all did.
    bool fraction() {
        has_fraction_ = true;
        if (!is_digit(*p_))
            return false;
        if (!use_double_) {
            if (!use64bit_)
                i64_ = i_;
            while (is_digit(*p_) && i64_ <= 0x1FFFFFFFFFFFFFu) {
                i64_ = i64_ * 10 + static_cast<unsigned>(*p_++ - '0');
                --exp_frac_;
                if (i64_ != 0)
                    ++significand_digits_;
            }
            d_ = static_cast<double>(i64_);
            use_double_ = true;
            exact_digits_ = !is_digit(*p_);
        }
        for (; is_digit(*p_); ++p_) {
            if (significand_digits_ < 17) {
                d_ = d_ * 10.0 + (*p_ - '0');
                --exp_frac_;
                if (d_ > 0.0)
                    ++significand_digits_;
            }
        }
        return true;
    }

    // After "e" or "E": a sign, then at least one digit. A positive exponent
    // may not pass 308 plus the fraction digits counted.
    bool exponent(scanned_number& number) {
        has_exponent_ = true;
        const bool negative = !consume('+') && consume('-');
        if (!is_digit(*p_))
            return false;
        long long exp = *p_++ - '0';
        if (negative) {
            while (is_digit(*p_))
                exp = std::min(exp * 10 + (*p_++ - '0'), 214748364LL);
        } else {
            const long long max_exp = 308 - exp_frac_;
            while (is_digit(*p_)) {
                exp = exp * 10 + (*p_++ - '0');
                if (exp > max_exp) {
                    number.too_big = true;
                    return false;
                }
            }
        }
        written_exponent_ = negative ? -exp : exp;
        return true;
    }

    void classify(scanned_number& number) const {
        if (use_double_ || has_fraction_ || has_exponent_) {
            const std::uint64_t digits = use64bit_ || has_fraction_ ? i64_ : i_;
            const long long exponent = exp_frac_ + written_exponent_;
            if (exact_digits_ && digits <= std::uint64_t{1} << 53 && exponent >= -22 && exponent <= 22)
                number = {number_kind::exact, 0, digits, static_cast<int>(exponent), minus_, false};
            else
                number.kind = number_kind::text;
        } else if (!use64bit_) {
            const auto magnitude = static_cast<std::int64_t>(i_);
            number = {number_kind::int64, minus_ ? -magnitude : magnitude, 0, false};
        } else if (minus_) {
            number = {number_kind::int64, static_cast<std::int64_t>(~i64_ + 1), 0, false};
        } else {
            number = {number_kind::uint64, 0, i64_, false};
        }
    }

    const char* p_;
    bool minus_ = false;
    unsigned i_ = 0;
    std::uint64_t i64_ = 0;
    bool use64bit_ = false;
    bool use_double_ = false;
    double d_ = 0.0;  // the digits so far, once they pass 64 bits or a fraction starts
    int significand_digits_ = 0;
    bool exact_digits_ = true;  // whether every digit is in i64_ (or i_), so far
    bool has_fraction_ = false;
    bool has_exponent_ = false;
    long long exp_frac_ = 0;          // minus the fraction digits counted
    long long written_exponent_ = 0;  // the exponent as written
};

// Scans one number from `p` on, in a NUL-terminated text, and leaves `p`
// behind it. JSON's number grammar, with RapidJSON's limits (see
// number_scanner). False when the text is no number or one of those limits
// is passed ("too big", which sets number.too_big).
inline bool scan_number(const char*& p, scanned_number& number) {
    number_scanner scanner(p);
    const bool scanned = scanner.scan(number);
    p = scanner.position();
    return scanned;
}

// Reads the number in [first, last), which scan_number accepted, correctly
// rounded. False when it is too big for a double.
bool read_double(const char* first, const char* last, double& d);

}  // namespace detail
}  // namespace kiv

#endif
