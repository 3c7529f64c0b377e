// The JSON writer: writes the compact JSON of a tree straight from the tree,
// with no intermediate document, string runs appended whole.
#include "detail/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <rapidjson/internal/dtoa.h>

#include "detail/json_encoding.h"
#include "detail/json_text.h"

namespace kiv {
namespace detail {

namespace {

// Appends to the payload through a cursor: the string is grown a little
// ahead of the cursor (its capacity grows geometrically all the same) and cut
// to the written length when the writer is done, so that each piece is a
// plain copy instead of a checked append. Growing far ahead would touch
// pages that are never written.
class json_writer : public json_encoding<json_writer> {
public:
    json_writer(std::string& out, buffer_list& buffers) : json_encoding(buffers), out_(out), pos_(out.size()) {}
    ~json_writer() { out_.resize(pos_); }
    json_writer(const json_writer&) = delete;
    json_writer& operator=(const json_writer&) = delete;

    void write_null() { put("null", 4); }

    void write_bool(bool b) {
        if (b)
            put("true", 4);
        else
            put("false", 5);
    }

    template <typename Integer>
    void write_int(Integer n) {
        char* at = room(24);
        pos_ += static_cast<std::size_t>(std::to_chars(at, at + 24, n).ptr - at);
    }

    // Finite only (see json_encoding).
    void write_double(double d) {
        char* at = room(32);
        pos_ += static_cast<std::size_t>(rapidjson::internal::dtoa(d, at) - at);
    }

    // The quotation mark, the reverse solidus and the control bytes are
    // escaped as RapidJSON's Writer does them (\u00XX in upper case); a lone
    // surrogate's three bytes (see json_text.h) as the escape of its code
    // unit, in lower case as JavaScript's JSON.stringify writes it, so that
    // the text stays valid UTF-8 wherever the string is.
    void write_string(const std::string& s) {
        static const char upper_hex[] = "0123456789ABCDEF";
        static const char lower_hex[] = "0123456789abcdef";
        const char* run = s.data();  // the bytes not written yet
        const char* const end = run + s.size();
        const char* p = skip_plain(run, end);
        if (p == end) {  // the common case: nothing to escape
            char* out = room(s.size() + 2);
            out[0] = '"';
            std::memcpy(out + 1, run, s.size());
            out[s.size() + 1] = '"';
            pos_ += s.size() + 2;
            return;
        }
        put('"');
        for (; p != end; p = skip_plain(p, end)) {
            const auto byte = static_cast<unsigned char>(*p);
            if (const char escape = escape_table[byte]) {
                put(run, static_cast<std::size_t>(p - run));
                const char sequence[6] = {'\\', escape, '0', '0', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
                put(sequence, escape == 'u' ? 6 : 2);
                run = ++p;
                continue;
            }
            check_lead(p);  // at a surrogate_lead; s.data() ends in a NUL
            if (const unsigned code = surrogate_at(p)) {
                put(run, static_cast<std::size_t>(p - run));
                const char sequence[6] = {
                    '\\', 'u', 'd', lower_hex[code >> 8 & 0xF], lower_hex[code >> 4 & 0xF], lower_hex[code & 0xF]};
                put(sequence, 6);
                run = p += 3;
            } else {
                ++p;  // the lead byte of another character, written with the run
            }
        }
        put(run, static_cast<std::size_t>(end - run));
        put('"');
    }

    void write_placeholder(int num) {
        static const char text[] = "{\"_placeholder\":true,\"num\":";
        put(text, sizeof text - 1);
        write_int(num);
        put('}');
    }

    void write_array(const std::vector<std::shared_ptr<message>>& elements) {
        put('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i)
                put(',');
            node(elements[i].get());
        }
        put(']');
    }

    void write_object(const std::map<std::string, std::shared_ptr<message>>& members) {
        put('{');
        bool first = true;
        for (const auto& entry : members) {
            if (!first)
                put(',');
            first = false;
            write_string(entry.first);
            put(':');
            member(entry.first, entry.second.get());
        }
        put('}');
    }

private:
    // Room for n more bytes at the cursor.
    char* room(std::size_t n) {
        if (out_.size() - pos_ < n)
            out_.resize(pos_ + n + std::clamp<std::size_t>(out_.size(), 256, std::size_t{16} << 10));
        return &out_[pos_];
    }
    void put(char c) {
        *room(1) = c;
        ++pos_;
    }
    void put(const char* bytes, std::size_t n) {
        std::memcpy(room(n), bytes, n);
        pos_ += n;
    }

    std::string& out_;
    std::size_t pos_;  // the written length; out_ may be longer while writing
};

}  // namespace

void write_json(const message& msg, std::string& out, buffer_list& buffers) {
    json_writer(out, buffers).node(&msg);  // its end trims the payload
}

}  // namespace detail
}  // namespace kiv
