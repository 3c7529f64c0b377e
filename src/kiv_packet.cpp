#include "kiv_packet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <rapidjson/internal/dtoa.h>

namespace kiv {

namespace {

const char placeholder_key[] = "_placeholder";
const char num_key[] = "num";

// ---------------------------------------------------------------------------
// Message to JSON value

// Reads the node through its accessors by flag, so that any node with a flag
// is encoded the same way, whatever class made it.
void fill_value(const message* msg, rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers);

void fill_double(double d, rapidjson::Value& value) {
    if (std::isfinite(d))
        value.SetDouble(d);
    else
        value.SetNull();  // JSON has no text for NaN or the infinities
}

void fill_string(const std::string& s, rapidjson::Value& value) {
    value.SetString(rapidjson::StringRef(s.data(), static_cast<rapidjson::SizeType>(s.size())));
}

void fill_placeholder(const std::shared_ptr<const std::string>& binary, rapidjson::Value& value,
                      rapidjson::Document& doc, buffer_list& buffers) {
    auto& allocator = doc.GetAllocator();
    value.SetObject();
    value.AddMember(rapidjson::StringRef(placeholder_key), true, allocator);
    value.AddMember(rapidjson::StringRef(num_key), static_cast<int>(buffers.size()), allocator);
    buffers.push_back(binary);
}

void fill_array(const std::vector<std::shared_ptr<message>>& elements, rapidjson::Value& value,
                rapidjson::Document& doc, buffer_list& buffers) {
    auto& allocator = doc.GetAllocator();
    value.SetArray();
    value.Reserve(static_cast<rapidjson::SizeType>(elements.size()), allocator);
    for (const auto& element : elements) {
        rapidjson::Value item;
        fill_value(element.get(), item, doc, buffers);
        value.PushBack(item, allocator);
    }
}

void fill_object(const std::map<std::string, std::shared_ptr<message>>& members, rapidjson::Value& value,
                 rapidjson::Document& doc, buffer_list& buffers) {
    auto& allocator = doc.GetAllocator();
    value.SetObject();
    for (const auto& member : members) {
        rapidjson::Value key(member.first.data(), static_cast<rapidjson::SizeType>(member.first.size()), allocator);
        rapidjson::Value item;
        fill_value(member.second.get(), item, doc, buffers);
        value.AddMember(key, item, allocator);
    }
}

void fill_value(const message* msg, rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers) {
    if (!msg) {
        value.SetNull();
        return;
    }
    switch (msg->get_flag()) {
    case message::flag_int: value.SetInt64(msg->get_int()); break;
    case message::flag_double: fill_double(msg->get_double(), value); break;
    case message::flag_string: fill_string(msg->get_string(), value); break;
    case message::flag_binary: fill_placeholder(msg->get_binary(), value, doc, buffers); break;
    case message::flag_array: fill_array(msg->get_vector(), value, doc, buffers); break;
    case message::flag_object: fill_object(msg->get_map(), value, doc, buffers); break;
    case message::flag_bool: value.SetBool(msg->get_bool()); break;
    default: value.SetNull(); break;
    }
}

// ---------------------------------------------------------------------------
// Message to JSON text
//
// Writes the compact text that RapidJSON's Writer produces for the JSON value
// above, straight from the tree: no intermediate document, string runs
// appended whole, nothing reserved beyond what is written.

// For each byte: 0 when it is copied as it is, else the character after the
// reverse solidus ('u' for \u00XX).
// clang-format off
constexpr char escape_table[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,
};
// clang-format on

// The first byte from `p` on that a JSON string cannot hold as it is: a
// quotation mark, a reverse solidus or a control byte; `end` if none. Eight
// bytes are looked at a time.
const char* skip_plain(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t special =
            ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (special & highs)
            break;
        p += 8;
    }
    while (p != end && !escape_table[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

template <typename Integer>
void append_decimal(std::string& out, Integer n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// Appends to the payload through a cursor: the string is grown a little
// ahead of the cursor (its capacity grows geometrically all the same) and cut
// to the written length when the writer is done, so that each piece is a
// plain copy instead of a checked append. Growing far ahead would touch
// pages that are never written.
class json_writer {
public:
    json_writer(std::string& out, buffer_list& buffers) : out_(out), pos_(out.size()), buffers_(buffers) {}
    ~json_writer() { out_.resize(pos_); }
    json_writer(const json_writer&) = delete;
    json_writer& operator=(const json_writer&) = delete;

    void write(const message* msg) {
        if (!msg) {
            put("null", 4);
            return;
        }
        switch (msg->get_flag()) {
        case message::flag_int: write_decimal(msg->get_int()); break;
        case message::flag_double: write_double(msg->get_double()); break;
        case message::flag_string: write_string(msg->get_string()); break;
        case message::flag_binary: write_placeholder(msg->get_binary()); break;
        case message::flag_array: write_array(msg->get_vector()); break;
        case message::flag_object: write_object(msg->get_map()); break;
        case message::flag_bool:
            if (msg->get_bool())
                put("true", 4);
            else
                put("false", 5);
            break;
        default: put("null", 4); break;
        }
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

    template <typename Integer>
    void write_decimal(Integer n) {
        char* at = room(24);
        pos_ += static_cast<std::size_t>(std::to_chars(at, at + 24, n).ptr - at);
    }

    void write_double(double d) {
        if (!std::isfinite(d)) {
            put("null", 4);
            return;
        }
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

    void write_placeholder(const std::shared_ptr<const std::string>& binary) {
        static const char text[] = "{\"_placeholder\":true,\"num\":";
        put(text, sizeof text - 1);
        write_decimal(static_cast<int>(buffers_.size()));
        put('}');
        buffers_.push_back(binary);
    }

    void write_array(const std::vector<std::shared_ptr<message>>& elements) {
        put('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i)
                put(',');
            write(elements[i].get());
        }
        put(']');
    }

    void write_object(const std::map<std::string, std::shared_ptr<message>>& members) {
        put('{');
        bool first = true;
        for (const auto& member : members) {
            if (!first)
                put(',');
            first = false;
            write_string(member.first);
            put(':');
            write(member.second.get());
        }
        put('}');
    }

    std::string& out_;
    std::size_t pos_;  // the written length; out_ may be longer while writing
    buffer_list& buffers_;
};

// ---------------------------------------------------------------------------
// JSON to message
//
// One builder serves both sources: the JSON reader below, over a frame's
// text, and an already parsed RapidJSON value (Value::Accept). It builds the
// tree as the events come, resolving placeholders when their object closes,
// and stops the source by returning false when the nesting passes
// max_json_depth or a number is too big for a double.

// from_chars reports underflow and overflow alike; a JSON number that
// underflows reads as zero, like any correctly rounded tiny value.
bool is_below_one(const char* first, const char* last) {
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

bool read_double(const char* first, const char* last, double& d) {
    const auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc())
        return true;
    if (result.ec != std::errc::result_out_of_range || !is_below_one(first, last))
        return false;
    d = *first == '-' ? -0.0 : 0.0;
    return true;
}

class tree_builder {
public:
    explicit tree_builder(const buffer_list& buffers) : buffers_(buffers) {
        open_.reserve(8);  // most messages nest no deeper
        elements_.reserve(16);
    }

    std::shared_ptr<message> take_root() { return std::move(root_); }

    bool Null() { return add(pool_.null_node()); }
    bool Bool(bool b) { return add(pool_.bool_node(b)); }
    bool Int(int i) { return add(pool_.int_node(i)); }
    bool Uint(unsigned u) { return add(pool_.int_node(u)); }
    bool Int64(std::int64_t i) { return add(pool_.int_node(i)); }
    bool Uint64(std::uint64_t u) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(nullptr);
        return add(pool_.int_node(static_cast<std::int64_t>(u)));
    }
    bool Double(double d) { return add(pool_.double_node(d)); }

    // A number with a fraction or an exponent, or an integer beyond the
    // 64-bit range, read correctly rounded from its text.
    bool DoubleText(const char* first, const char* last) {
        double d;
        return read_double(first, last, d) && add(pool_.double_node(d));
    }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        return add(pool_.string_node(std::string(text, length)));
    }
    bool String(std::string&& text) { return add(pool_.string_node(std::move(text))); }

    bool StartObject() { return open(pool_.object_node()); }
    bool StartArray() { return open(pool_.array_node()); }

    // `copy` tells that the text lasts only for the call; otherwise it
    // lasts until the member's value is added.
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        container& top = open_.back();
        top.key_is_stored = copy;
        if (copy)
            top.key_storage.assign(text, length);
        else
            top.key_text = std::string_view(text, length);
        top.member = member_role(top.key());
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        const container& top = open_.back();
        std::shared_ptr<message> value;
        if (top.placeholder != flag_seen::yes) {
            value = std::move(open_.back().node);
        } else {
            const std::int64_t n = top.num == flag_seen::unseen ? 0 : top.num == flag_seen::yes ? top.num_value : -1;
            if (n >= 0 && static_cast<std::uint64_t>(n) < buffers_.size())
                value = pool_.binary_node(buffers_[static_cast<std::size_t>(n)]);
        }
        open_.pop_back();
        return add(std::move(value));
    }

    // The elements wait on one stack shared by all open arrays, and move
    // into their array at its end, in one allocation of the right size.
    bool EndArray(rapidjson::SizeType) {
        container& top = open_.back();
        const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(top.first_element);
        top.elements->assign(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
        elements_.erase(first, elements_.end());
        std::shared_ptr<message> node = std::move(top.node);
        open_.pop_back();
        return add(std::move(node));
    }

private:
    enum class role : unsigned char { other, placeholder, num };
    enum class flag_seen : unsigned char { unseen, yes, no };

    struct container {
        std::shared_ptr<message> node;
        // Only one of these is set, by the node's kind.
        std::vector<std::shared_ptr<message>>* elements = nullptr;
        std::map<std::string, std::shared_ptr<message>>* members = nullptr;
        std::size_t first_element = 0;  // of an array, on the element stack
        // The key of the member being read, and what the placeholder test
        // makes of it; the test looks at the first member of each name.
        std::string_view key_text;
        std::string key_storage;
        bool key_is_stored = false;
        role member = role::other;
        flag_seen placeholder = flag_seen::unseen;
        flag_seen num = flag_seen::unseen;
        std::int32_t num_value = 0;

        // Containers move while deeper ones open, so a stored key is looked
        // up afresh each time.
        std::string_view key() const { return key_is_stored ? std::string_view(key_storage) : key_text; }
    };

    static role member_role(std::string_view key) {
        if (key == placeholder_key)
            return role::placeholder;
        if (key == num_key)
            return role::num;
        return role::other;
    }

    bool open(std::shared_ptr<message> node) {
        if (open_.size() >= max_json_depth)
            return false;
        container c;
        if (node->get_flag() == message::flag_array) {
            c.elements = &node->get_vector();
            c.first_element = elements_.size();
        } else {
            c.members = &node->get_map();
        }
        c.node = std::move(node);
        open_.push_back(std::move(c));
        return true;
    }

    bool add(std::shared_ptr<message> value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        container& top = open_.back();
        if (top.elements) {
            elements_.push_back(std::move(value));
            return true;
        }
        if (top.member == role::placeholder && top.placeholder == flag_seen::unseen) {
            const bool is_true = value && value->get_flag() == message::flag_bool && value->get_bool();
            top.placeholder = is_true ? flag_seen::yes : flag_seen::no;
        } else if (top.member == role::num && top.num == flag_seen::unseen) {
            // Only an integer in the signed 32-bit range names an attachment.
            const bool valid = value && value->get_flag() == message::flag_int &&
                               value->get_int() >= std::numeric_limits<std::int32_t>::min() &&
                               value->get_int() <= std::numeric_limits<std::int32_t>::max();
            top.num = valid ? flag_seen::yes : flag_seen::no;
            top.num_value = valid ? static_cast<std::int32_t>(value->get_int()) : 0;
        }
        // Members usually come in ascending key order (kiv writes them so):
        // then each goes at the end without a search.
        auto& members = *top.members;
        const std::string_view key = top.key();
        if (members.empty() || std::string_view(members.rbegin()->first) < key)
            members.emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::move(value)));
        else
            members.insert_or_assign(std::string(key), std::move(value));
        return true;
    }

    const buffer_list& buffers_;
    detail::node_pool pool_;
    std::vector<container> open_;
    std::vector<std::shared_ptr<message>> elements_;
    std::shared_ptr<message> root_;
};

// Reads one JSON value, followed by nothing but white space, from a
// NUL-terminated text, in place: the text ends at its first NUL byte. It
// accepts and rejects exactly what RapidJSON's reader does with its default
// flags (its number rules for "too big" included), without copying strings
// or numbers to a stack first, and hands the values to the builder.
class json_reader {
public:
    // The text ends at `end` or at its first NUL byte, whichever comes first;
    // *end must be readable (a NUL).
    json_reader(const char* text, const char* end, tree_builder& out) : p_(text), end_(end), out_(out) {}

    bool read() {
        skip_white_space();
        if (!value())
            return false;
        skip_white_space();
        return *p_ == '\0';
    }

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
        case 'n': return literal("null") && out_.Null();
        case 't': return literal("true") && out_.Bool(true);
        case 'f': return literal("false") && out_.Bool(false);
        case '"': return string(false);
        case '{': return object();
        case '[': return array();
        default: return number();
        }
    }

    bool object() {
        ++p_;
        if (!out_.StartObject())
            return false;
        skip_white_space();
        if (consume('}'))
            return out_.EndObject(0);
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
                return out_.EndObject(0);
            if (!consume(','))
                return false;
            skip_white_space();
        }
    }

    bool array() {
        ++p_;
        if (!out_.StartArray())
            return false;
        skip_white_space();
        if (consume(']'))
            return out_.EndArray(0);
        for (;;) {
            if (!value())
                return false;
            skip_white_space();
            if (consume(']'))
                return out_.EndArray(0);
            if (!consume(','))
                return false;
            skip_white_space();
        }
    }

    bool string(bool is_key) {
        const char* const first = ++p_;
        // Most strings hold no escape: they are handed over from the text,
        // keys without a copy, since the text outlives them.
        p_ = skip_plain(p_, end_);
        for (;; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                const auto length = static_cast<rapidjson::SizeType>(p_++ - first);
                return is_key ? out_.Key(first, length, false) : out_.String(std::string(first, length));
            }
            if (c == '\\')
                break;
            if (c < 0x20)  // a control byte, or the end of the text
                return false;
        }
        std::string decoded(first, p_);
        for (;;) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                if (is_key)
                    return out_.Key(decoded.data(), static_cast<rapidjson::SizeType>(decoded.size()), true);
                return out_.String(std::move(decoded));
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

    // After "\u": a code point, or a surrogate pair, in UTF-8. A lone low
    // surrogate is encoded as it stands, as RapidJSON does.
    bool unicode_escape(std::string& out) {
        unsigned code;
        if (!hex4(code))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low;
            if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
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

    // JSON's number grammar, with RapidJSON's limits: the integer part is
    // accumulated as it does, in 32 bits, 64 bits, then a double that must
    // stay below DBL_MAX / 10, and a positive exponent may not pass
    // 308 plus the fraction digits it counted. Integers that fit 64 bits are
    // handed over as integers; every other number as its text.
    bool number() {
        const char* const first = p_;
        const bool minus = consume('-');
        unsigned i = 0;
        std::uint64_t i64 = 0;
        bool use64bit = false;
        int significand_digits = 0;
        if (consume('0')) {
        } else if (*p_ >= '1' && *p_ <= '9') {
            i = static_cast<unsigned>(*p_++ - '0');
            const unsigned limit = minus ? 214748364u : 429496729u;  // 2^31 and 2^32 - 1, a tenth of
            const char last_digit = minus ? '8' : '5';
            while (is_digit(*p_)) {
                if (i >= limit && (i != limit || *p_ > last_digit)) {
                    i64 = i;
                    use64bit = true;
                    break;
                }
                i = i * 10 + static_cast<unsigned>(*p_++ - '0');
                ++significand_digits;
            }
        } else {
            return false;
        }

        bool use_double = false;
        double d = 0.0;
        if (use64bit) {
            const std::uint64_t limit = minus ? 0x0CCCCCCCCCCCCCCCu : 0x1999999999999999u;  // 2^63, 2^64 - 1
            const char last_digit = minus ? '8' : '5';
            while (is_digit(*p_)) {
                if (i64 >= limit && (i64 != limit || *p_ > last_digit)) {
                    d = static_cast<double>(i64);
                    use_double = true;
                    break;
                }
                i64 = i64 * 10 + static_cast<unsigned>(*p_++ - '0');
                ++significand_digits;
            }
        }
        if (use_double) {
            while (is_digit(*p_)) {
                if (d >= 1.7976931348623157e307)
                    return false;
                d = d * 10 + (*p_++ - '0');
            }
        }

        long long exp_frac = 0;
        const bool has_fraction = consume('.');
        if (has_fraction) {
            if (!is_digit(*p_))
                return false;
            if (!use_double) {
                if (!use64bit)
                    i64 = i;
                while (is_digit(*p_) && i64 <= 0x1FFFFFFFFFFFFFu) {
                    i64 = i64 * 10 + static_cast<unsigned>(*p_++ - '0');
                    --exp_frac;
                    if (i64 != 0)
                        ++significand_digits;
                }
                d = static_cast<double>(i64);
                use_double = true;
            }
            for (; is_digit(*p_); ++p_) {
                if (significand_digits < 17) {
                    d = d * 10.0 + (*p_ - '0');
                    --exp_frac;
                    if (d > 0.0)
                        ++significand_digits;
                }
            }
        }

        const bool has_exponent = consume('e') || consume('E');
        if (has_exponent) {
            const bool negative = !consume('+') && consume('-');
            if (!is_digit(*p_))
                return false;
            long long exp = *p_++ - '0';
            if (negative) {
                while (is_digit(*p_))
                    exp = std::min(exp * 10 + (*p_++ - '0'), 214748364LL);
            } else {
                const long long max_exp = 308 - exp_frac;
                while (is_digit(*p_)) {
                    exp = exp * 10 + (*p_++ - '0');
                    if (exp > max_exp)
                        return false;
                }
            }
        }

        if (use_double || has_fraction || has_exponent)
            return out_.DoubleText(first, p_);
        if (!use64bit)
            return minus ? out_.Int64(-static_cast<std::int64_t>(i)) : out_.Int64(i);
        return minus ? out_.Int64(static_cast<std::int64_t>(~i64 + 1)) : out_.Uint64(i64);
    }

    const char* p_;
    const char* const end_;
    tree_builder& out_;
};

// Text that does not parse gives a null message.
std::shared_ptr<message> parse_json(const std::string& frame, std::size_t start, const buffer_list& buffers) {
    tree_builder builder(buffers);
    const char* const text = frame.c_str();
    if (!json_reader(text + start, text + frame.size(), builder).read())
        return null_message::create();
    return builder.take_root();
}

}  // namespace

// ---------------------------------------------------------------------------
// Public JSON mapping

void accept_message(const message& msg, rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers) {
    fill_value(&msg, value, doc, buffers);
}

void accept_null_message(rapidjson::Value& value) { value.SetNull(); }

void accept_bool_message(const bool_message& msg, rapidjson::Value& value) { value.SetBool(msg.get_bool()); }

void accept_int_message(const int_message& msg, rapidjson::Value& value) { value.SetInt64(msg.get_int()); }

void accept_double_message(const double_message& msg, rapidjson::Value& value) { fill_double(msg.get_double(), value); }

void accept_string_message(const string_message& msg, rapidjson::Value& value) { fill_string(msg.get_string(), value); }

void accept_binary_message(const binary_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                           buffer_list& buffers) {
    fill_placeholder(msg.get_binary(), value, doc, buffers);
}

void accept_array_message(const array_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                          buffer_list& buffers) {
    fill_array(msg.get_vector(), value, doc, buffers);
}

void accept_object_message(const object_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                           buffer_list& buffers) {
    fill_object(msg.get_map(), value, doc, buffers);
}

std::shared_ptr<message> from_json(const rapidjson::Value& value, const buffer_list& buffers) {
    tree_builder builder(buffers);
    if (!value.Accept(builder))
        return nullptr;
    return builder.take_root();
}

// ---------------------------------------------------------------------------
// Packet

packet::packet(const std::string& nsp, const std::shared_ptr<message>& msg, int pack_id, bool is_ack)
    : frame_(frame_message),
      type_(static_cast<type>((is_ack ? type_ack : type_event) | type_undetermined)),
      nsp_(nsp),
      pack_id_(pack_id),
      message_(msg),
      pending_buffers_(0) {}

packet::packet(type type, const std::string& nsp, const std::shared_ptr<message>& msg)
    : frame_(frame_message), type_(type), nsp_(nsp), pack_id_(-1), message_(msg), pending_buffers_(0) {}

packet::packet(frame_type frame) : frame_(frame), type_(type_undetermined), pack_id_(-1), pending_buffers_(0) {}

packet::packet() : packet(frame_message) {}

bool packet::is_message(const std::string& payload) { return is_text_message(payload) || is_binary_message(payload); }

bool packet::is_text_message(const std::string& payload) {
    return !payload.empty() && payload[0] == '0' + frame_message;
}

bool packet::is_binary_message(const std::string& payload) { return !payload.empty() && payload[0] == frame_message; }

bool packet::accept(std::string& payload, buffer_list& buffers) {
    payload.push_back(static_cast<char>('0' + frame_));
    if (frame_ != frame_message)
        return false;

    // The header is written before the JSON, which is written straight into
    // the payload. Only the attachment count depends on the JSON; it is
    // inserted behind the type digits afterwards, when there is one.
    const bool has_message = static_cast<bool>(message_);
    const int bare_type = type_ & ~type_undetermined;
    const std::size_t type_at = payload.size();
    append_decimal(payload, bare_type);
    const std::size_t count_at = payload.size();
    if (!nsp_.empty() && nsp_ != "/") {
        payload += nsp_;
        if (has_message || pack_id_ >= 0)
            payload.push_back(',');
    }
    if (pack_id_ >= 0)
        append_decimal(payload, pack_id_);
    if (has_message)
        json_writer(payload, buffers).write(message_.get());  // its end trims the payload

    const bool has_buffers = !buffers.empty();
    int settled = bare_type;
    if (has_buffers && bare_type == type_event)
        settled = type_binary_event;
    else if (has_buffers && bare_type == type_ack)
        settled = type_binary_ack;
    type_ = static_cast<type>(settled);
    if (settled != bare_type)
        payload[type_at] = static_cast<char>('0' + settled);  // one digit either way
    if (has_buffers) {
        std::string count;
        append_decimal(count, buffers.size());
        count.push_back('-');
        payload.insert(count_at, count);
    }
    return has_buffers;
}

bool packet::parse(const std::string& payload) {
    message_.reset();
    // payload[size()] is the terminating NUL: an empty frame reads as -48.
    frame_ = static_cast<frame_type>(static_cast<signed char>(payload[0]) - '0');
    pack_id_ = -1;
    buffers_.clear();
    pending_buffers_ = 0;

    std::size_t pos = 1;
    if (frame_ == frame_message) {
        type_ = static_cast<type>(static_cast<signed char>(payload[1]) - '0');
        if (type_ < type_connect || type_ > type_binary_ack)
            return false;
        pos = 2;
        if (type_ == type_binary_event || type_ == type_binary_ack) {
            const std::size_t dash = payload.find('-');
            const std::size_t count_length = dash == std::string::npos ? std::string::npos : dash - 2;
            pending_buffers_ = static_cast<std::uint32_t>(std::stoul(payload.substr(2, count_length)));
            pos = dash + 1;  // without "-" this wraps round to the start of the frame
        }
    }

    // A message frame without JSON may still end in an ack id, as the
    // encoder writes an ack without message: "43/nsp,12".
    const auto read_trailing_pack_id = [&] {
        if (frame_ == frame_message && pos < payload.size())
            pack_id_ = std::stoi(payload.substr(pos));
    };

    std::size_t start = payload.find_first_of("{[\"/", pos);
    if (start == std::string::npos) {
        nsp_ = "/";
        read_trailing_pack_id();
        return false;
    }
    if (payload[start] == '/') {
        const std::size_t comma = payload.find(',');
        if (comma == std::string::npos) {
            nsp_ = payload.substr(start);
            return false;
        }
        nsp_ = comma < start ? payload.substr(start) : payload.substr(start, comma - start);
        pos = comma + 1;
        const bool comma_ends_namespace = comma > start;
        start = payload.find_first_of("\"[{", pos);
        if (start == std::string::npos) {
            if (comma_ends_namespace)
                read_trailing_pack_id();
            return false;
        }
    } else {
        nsp_ = "/";
    }

    if (pos < start)
        pack_id_ = std::stoi(payload.substr(pos, start - pos));

    if (frame_ == frame_message && (type_ == type_binary_event || type_ == type_binary_ack)) {
        buffers_.push_back(std::make_shared<const std::string>(payload, start));
        return true;
    }
    message_ = parse_json(payload, start, buffer_list());
    return false;
}

bool packet::parse_buffer(const std::string& buf_payload) {
    return pending_buffers_ != 0 && collect(std::make_shared<const std::string>(buf_payload));
}

bool packet::parse_buffer(std::string&& buf_payload) {
    return pending_buffers_ != 0 && collect(std::make_shared<const std::string>(std::move(buf_payload)));
}

bool packet::collect(std::shared_ptr<const std::string> frame) {
    buffers_.push_back(std::move(frame));
    if (--pending_buffers_ != 0)
        return true;

    // The last attachment: the JSON text leaves the list, which is then
    // exactly the attachments in arrival order.
    const std::shared_ptr<const std::string> json = std::move(buffers_.front());
    buffers_.erase(buffers_.begin());
    message_ = parse_json(*json, 0, buffers_);
    buffers_.clear();
    return false;
}

// ---------------------------------------------------------------------------
// Packet manager

void packet_manager::set_decode_callback(decode_callback_t const& decode_callback) {
    decode_callback_ = decode_callback;
}

void packet_manager::set_encode_callback(encode_callback_t const& encode_callback) {
    encode_callback_ = encode_callback;
}

void packet_manager::reset() { partial_packet_.reset(); }

void packet_manager::encode(packet& pack, encode_callback_t const& encode_callback) const {
    const encode_callback_t& chosen = encode_callback ? encode_callback : encode_callback_;
    auto text = std::make_shared<std::string>();
    buffer_list buffers;
    const bool has_buffers = pack.accept(*text, buffers);
    if (!chosen)
        return;
    const std::shared_ptr<const std::string> frame = std::move(text);
    chosen(false, frame);
    if (has_buffers) {
        for (const auto& buffer : buffers)
            chosen(true, buffer);
    }
}

void packet_manager::put_payload(std::string const& payload) { put(payload); }

void packet_manager::put_payload(std::string&& payload) { put(std::move(payload)); }

template <typename Frame>
void packet_manager::put(Frame&& payload) {
    if (packet::is_text_message(payload)) {
        auto pack = std::make_unique<packet>();
        if (pack->parse(payload))
            partial_packet_ = std::move(pack);  // a packet waiting until now is dropped
        else
            deliver(*pack);
    } else if (packet::is_binary_message(payload)) {
        if (!partial_packet_ || partial_packet_->parse_buffer(std::forward<Frame>(payload)))
            return;
        const std::unique_ptr<packet> complete = std::move(partial_packet_);
        deliver(*complete);
    } else {
        packet pack;
        pack.parse(payload);
        deliver(pack);
    }
}

void packet_manager::deliver(packet const& pack) const {
    if (decode_callback_)
        decode_callback_(pack);
}

}  // namespace kiv
