// The JSON reader: the text of a frame to JSON events, which the tree
// builder makes into a message tree.
#include "detail/json_reader.h"

#include <cstddef>
#include <string>

#include "detail/compact_builder.h"
#include "detail/json_number.h"
#include "detail/json_text.h"
#include "detail/tree_builder.h"

namespace kiv {
namespace detail {

namespace {

// Reads one JSON value, followed by nothing but white space, from a
// NUL-terminated text, in place: the text ends at its first NUL byte. It
// accepts and rejects what RapidJSON's reader does with its default flags
// (its number rules for "too big" included) but for strings: a lone high
// surrogate's escape reads, as a lone low one's does, into its three bytes,
// and a string whose bytes would hold a high surrogate's right before a low
// one's does not read (see json_text.h). It copies no strings or numbers to
// a stack first, and hands the values to a sink: the tree builder, or the
// compact document's builder, so that both read one grammar.
template <typename Sink>
class json_reader {
public:
    // The text ends at `end` or at its first NUL byte, whichever comes first;
    // *end must be readable (a NUL).
    json_reader(const char* text, const char* end, Sink& out) : p_(text), end_(end), out_(out) {}

    json_error read() {
        skip_white_space();
        if (!value())  // the builder's reason first: it stops a correct text
            return out_.error() != json_error::none ? out_.error() : error_;
        skip_white_space();
        return *p_ == '\0' ? json_error::none : json_error::trailing_text;
    }

    // Where reading stopped.
    const char* position() const { return p_; }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_white_space() {
        while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')
            ++p_;
    }

    bool consume(char c) {
        if (*p_ != c)
            return false;
        ++p_;
        return true;
    }

    bool literal(const char* word) {
        for (; *word; ++word, ++p_)
            if (*p_ != *word)
                return false;
        return true;
    }

    bool value() {
        switch (*p_) {
        case 'n': return literal("null") && out_.null();
        case 't': return literal("true") && out_.boolean(true);
        case 'f': return literal("false") && out_.boolean(false);
        case '"': return string(false);
        case '{': return object();
        case '[': return array();
        default: return number();
        }
    }

    // Where the builder's refusal of an event is reported: a container that
    // nests too deep at its bracket, a number too big at its first byte.
    bool refused_at(const char* at) {
        p_ = at;
        return false;
    }

    bool too_big(const char* number) {
        p_ = number;
        error_ = json_error::number_too_big;
        return false;
    }

    bool object() {
        if (!out_.start_object())
            return refused_at(p_);
        ++p_;
        skip_white_space();
        if (consume('}'))
            return out_.end_object();
        for (;;) {
            if (*p_ != '"' || !string(true))
                return false;
            skip_white_space();
            if (!consume(':'))
                return false;
            skip_white_space();
            if (!value())
                return false;
            skip_white_space();
            if (consume('}'))
                return out_.end_object();
            if (!consume(','))
                return false;
            skip_white_space();
        }
    }

    bool array() {
        if (!out_.start_array())
            return refused_at(p_);
        ++p_;
        skip_white_space();
        if (consume(']'))
            return out_.end_array();
        for (;;) {
            if (!value())
                return false;
            skip_white_space();
            if (consume(']'))
                return out_.end_array();
            if (!consume(','))
                return false;
            skip_white_space();
        }
    }

    bool string(bool is_key) {
        const char* const first = ++p_;
        // Most strings hold no escape: they are handed over from the text,
        // keys without a copy, since the text outlives them.
        for (;; ++p_) {
            p_ = skip_plain(p_, end_);
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                const auto length = static_cast<std::size_t>(p_++ - first);
                return is_key ? out_.key(first, length, false) : out_.string(first, length);
            }
            if (c == '\\')
                break;
            // a control byte, the end of the text, or a split surrogate pair
            if (c != surrogate_lead || starts_split_pair(p_))
                return false;
        }
        std::string& decoded = out_.scratch();  // the sink's, so that its storage may be reused
        decoded.assign(first, p_);
        for (;;) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                if (holds_split_pair(decoded))
                    return false;
                if (is_key)
                    return out_.key(decoded.data(), decoded.size(), true);
                return out_.string(std::move(decoded));
            }
            if (c < 0x20)
                return false;
            ++p_;
            if (c != '\\') {
                decoded.push_back(static_cast<char>(c));
                continue;
            }
            switch (*p_++) {
            case '"': decoded.push_back('"'); break;
            case '\\': decoded.push_back('\\'); break;
            case '/': decoded.push_back('/'); break;
            case 'b': decoded.push_back('\b'); break;
            case 'f': decoded.push_back('\f'); break;
            case 'n': decoded.push_back('\n'); break;
            case 'r': decoded.push_back('\r'); break;
            case 't': decoded.push_back('\t'); break;
            case 'u':
                if (!unicode_escape(decoded))
                    return false;
                break;
            default: return false;
            }
        }
    }

    bool hex4(unsigned& code) {
        code = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            code <<= 4;
            if (is_digit(c))
                code += static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                code += static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                code += static_cast<unsigned>(c - 'a' + 10);
            else
                return false;
        }
        return true;
    }

    // After "\u": a code point, or a surrogate pair, in UTF-8. A surrogate
    // that is not half of a pair, high or low, is kept in its three bytes
    // (see json_text.h), as a JavaScript string keeps it.
    bool unicode_escape(std::string& out) {
        unsigned code;
        if (!hex4(code))
            return false;
        if (is_high_surrogate(code) && p_[0] == '\\' && p_[1] == 'u') {
            const char* const next = p_;
            p_ += 2;
            unsigned low;
            if (hex4(low) && is_low_surrogate(low))
                code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
            else
                p_ = next;  // an escape of its own
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        return true;
    }

    // Integers that fit 64 bits are handed over as integers; every other
    // number as its text.
    bool number() {
        const char* const first = p_;
        scanned_number number;
        if (!scan_number(p_, number))
            return number.too_big ? too_big(first) : false;
        switch (number.kind) {
        case number_kind::int64: return out_.int64(number.int64);
        case number_kind::uint64: return out_.uint64(number.uint64);
        case number_kind::exact: return out_.real(exact_double(number));
        default: return out_.real_text(first, p_) || refused_at(first);
        }
    }

    const char* p_;
    const char* const end_;
    Sink& out_;
    json_error error_ = json_error::syntax;  // unless a number too big stopped the reading
};

}  // namespace

json_result read_json(const std::string& frame, std::size_t start, const buffer_list& buffers,
                      std::size_t max_tree_bytes) {
    const char* const text = frame.c_str();
    return read_json(text + start, text + frame.size(), buffers, max_tree_bytes);
}

json_result read_json(const char* text, const char* end, const buffer_list& buffers, std::size_t max_tree_bytes) {
    tree_builder builder(buffers, max_tree_bytes);
    json_reader<tree_builder> reader(text, end, builder);
    json_result result;
    result.error = reader.read();
    result.offset = static_cast<std::size_t>(reader.position() - text);
    if (result)
        result.value = builder.take_root();
    return result;
}

json_error read_compact(const char* text, const char* end, compact_values& out, compact_stacks& stacks,
                        std::size_t max_bytes, std::size_t& offset) {
    compact_builder builder(out, stacks, max_bytes);
    json_reader<compact_builder> reader(text, end, builder);
    json_error error = reader.read();
    if (error == json_error::none && !builder.finish())
        error = builder.error();
    offset = static_cast<std::size_t>(reader.position() - text);
    if (error != json_error::none)
        out.values.clear();
    return error;
}

}  // namespace detail
}  // namespace kiv
