// The JSON writer: writes the compact JSON of a tree straight from the tree,
// with no intermediate document, string runs appended whole.
#include "detail/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include <rapidjson/internal/dtoa.h>

#include "detail/json_encoding.h"
#include "detail/json_text.h"

namespace kiv {
namespace detail {

namespace {

// RapidJSON's shortest round-trip digits, out of line: inlined, its code
// would crowd the walk over the tree that calls it.
[[gnu::noinline]] char* write_shortest(double d, char* at) { return rapidjson::internal::dtoa(d, at); }

// Writes into the storage through a cursor, so that each piece is a plain
// copy instead of a checked append.
class json_writer : public json_encoding<json_writer> {
public:
    // The text starts `from` bytes into the storage.
    json_writer(text_storage& out, buffer_list& buffers, std::size_t from)
        : json_encoding(buffers), out_(out), pos_(from) {}

    std::size_t length() const { return pos_; }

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
        pos_ += static_cast<std::size_t>(write_shortest(d, at) - at);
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
        if (out_.capacity() - pos_ < n)
            grow(n);
        return out_.data() + pos_;
    }
    [[gnu::noinline]] void grow(std::size_t n) { out_.grow(pos_ + n); }
    void put(char c) {
        *room(1) = c;
        ++pos_;
    }
    void put(const char* bytes, std::size_t n) {
        std::memcpy(room(n), bytes, n);
        pos_ += n;
    }

    text_storage& out_;
    std::size_t pos_;  // the written length
};

// This thread's storage for written text. Kept from tree to tree up to a
// bound, above which holding it would cost more memory than writing a large
// frame's text into fresh storage costs time.
struct thread_storage {
    text_storage bytes;
    bool in_use = false;
};
thread_local thread_storage storage_of_thread;
constexpr std::size_t kept_storage_bytes = std::size_t{64} << 10;

}  // namespace

void text_storage::grow(std::size_t size) {
    const std::size_t capacity = std::max({size, 2 * capacity_, std::size_t{256}});
    void* const grown = std::realloc(data_, capacity);
    if (!grown)
        throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void text_storage::release() noexcept {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

written_json::written_json(const message& msg, buffer_list& buffers, std::size_t front_room)
    : storage_(&own_), front_room_(front_room) {
    if (!storage_of_thread.in_use) {
        storage_of_thread.in_use = true;
        storage_ = &storage_of_thread.bytes;
    }
    try {
        if (storage_->capacity() < front_room)
            storage_->grow(front_room);
        json_writer writer(*storage_, buffers, front_room);
        writer.node(&msg);
        length_ = writer.length() - front_room;
    } catch (...) {
        release();
        throw;
    }
}

written_json::~written_json() { release(); }

std::string_view written_json::behind(std::string_view front) {
    char* const at = storage_->data() + front_room_ - front.size();
    std::memcpy(at, front.data(), front.size());
    return {at, front.size() + length_};
}

void written_json::release() noexcept {
    if (storage_ != &storage_of_thread.bytes)
        return;
    if (storage_->capacity() > kept_storage_bytes)
        storage_->release();
    storage_of_thread.in_use = false;
    storage_ = &own_;
}

void append_at_length(std::string& out, std::string_view bytes) {
    const std::size_t length = out.size() + bytes.size();
    if (length <= out.capacity()) {
        out.append(bytes.data(), bytes.size());
    } else if (out.empty()) {
        out = std::string(bytes);  // a string made from its bytes is made at their length
    } else {
        // Made from its bytes too: reserve() would take at least twice the
        // old capacity.
        std::string grown(length, '\0');
        std::memcpy(&grown[0], out.data(), out.size());
        std::memcpy(&grown[out.size()], bytes.data(), bytes.size());
        out.swap(grown);
    }
}

void write_json(const message& msg, std::string& out, buffer_list& buffers) {
    const written_json json(msg, buffers);
    append_at_length(out, json.text());
}

}  // namespace detail
}  // namespace kiv
