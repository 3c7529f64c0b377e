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

    void write_string(const std::string& s) {
        static const char hex_digits[] = "0123456789ABCDEF";
        const char* run = s.data();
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
        for (; p != end; p = skip_plain(run, end)) {
            const auto byte = static_cast<unsigned char>(*p);
            const char escape = escape_table[byte];
            put(run, static_cast<std::size_t>(p - run));
            const char sequence[6] = {'\\', escape, '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
            put(sequence, escape == 'u' ? 6 : 2);
            run = p + 1;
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
