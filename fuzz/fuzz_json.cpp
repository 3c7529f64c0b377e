// The JSON reader against RapidJSON's: the same texts are accepted and
// rejected, and accepted texts give the same tree, every double bit for bit
// the correctly rounded reading of its text (strtod). RapidJSON decides the
// syntax, its number rules for "too big" included; the numbers are read
// from their text as the decoder's rules say: an integer literal in the
// signed 64-bit range is an integer, and every other number a double, which
// rejects the whole text when it rounds to an infinity. Nesting past
// max_json_depth is rejected.
//
// One difference is by design, and checked: a lone high surrogate escape,
// which RapidJSON rejects, reads as its three bytes, as a lone low one does
// in both. So RapidJSON is given the text with each such escape replaced by
// those bytes, which it keeps as they are. And a string or key whose bytes
// would hold a high surrogate's right before a low one's, which RapidJSON
// keeps, makes the text a syntax error.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "test_support.h"

namespace {

// Hands RapidJSON's reading to a document, every number from its text.
class from_number_text {
public:
    explicit from_number_text(rapidjson::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(std::int64_t i) { return doc_.Int64(i); }
    bool Uint64(std::uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    bool StartObject() { return doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return doc_.EndObject(n); }
    bool StartArray() { return doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return doc_.EndArray(n); }

    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        const std::string text(s, n);
        if (text.find_first_of(".eE") == std::string::npos) {
            errno = 0;
            const long long i = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == 0)
                return doc_.Int64(i);
        }
        const double d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(d))
            too_big_ = true;
        return doc_.Double(d);
    }

    bool too_big() const { return too_big_; }

private:
    rapidjson::Document& doc_;
    bool too_big_ = false;
};

// Populates a document from the text; remembers how the reading went.
struct reading {
    const std::string& text;
    bool parsed = false;
    bool too_big = false;

    bool operator()(rapidjson::Document& doc) {
        rapidjson::Reader reader;
        rapidjson::StringStream in(text.c_str());
        from_number_text handler(doc);
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(in, handler)
                      .IsError();
        too_big = handler.too_big();
        return parsed;
    }
};

std::size_t depth_of(const rapidjson::Value& v) {
    std::size_t deepest = 0;
    if (v.IsArray())
        for (const auto& element : v.GetArray())
            deepest = std::max(deepest, depth_of(element));
    if (v.IsObject())
        for (const auto& member : v.GetObject())
            deepest = std::max(deepest, depth_of(member.value));
    return v.IsArray() || v.IsObject() ? deepest + 1 : 0;
}

// The code unit of the escape "\uXXXX" at text[i], or -1.
long escaped_unit(const std::string& text, std::size_t i) {
    if (text.compare(i, 2, "\\u") != 0 || i + 6 > text.size())
        return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The text with every lone high surrogate escape in a string replaced by
// its three bytes.
std::string lone_highs_as_bytes(const std::string& text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const long unit = in_string ? escaped_unit(text, i) : -1;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long next = escaped_unit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += static_cast<char>(0xE0 | unit >> 12);
                out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (unit & 0x3F));
                i += 6;
            }
        } else if (in_string && text[i] == '\\') {
            out.append(text, i, 2);
            i += 2;
        } else {
            if (text[i] == '"')
                in_string = !in_string;
            out += text[i++];
        }
    }
    return out;
}

// Whether some string or key of `v` holds a high surrogate's bytes (ED A0-AF
// 80-BF) right before a low one's (ED B0-BF 80-BF).
bool holds_split_pair(const rapidjson::Value& v) {
    const auto split = [](const char* s, std::size_t n) {
        const auto b = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        for (std::size_t i = 0; i + 6 <= n; ++i)
            if (b(i) == 0xED && b(i + 1) >= 0xA0 && b(i + 1) <= 0xAF && (b(i + 2) & 0xC0) == 0x80 && b(i + 3) == 0xED &&
                b(i + 4) >= 0xB0 && b(i + 4) <= 0xBF && (b(i + 5) & 0xC0) == 0x80)
                return true;
        return false;
    };
    if (v.IsString())
        return split(v.GetString(), v.GetStringLength());
    if (v.IsArray())
        for (const auto& element : v.GetArray())
            if (holds_split_pair(element))
                return true;
    if (v.IsObject())
        for (const auto& member : v.GetObject())
            if (split(member.name.GetString(), member.name.GetStringLength()) || holds_split_pair(member.value))
                return true;
    return false;
}

bool same(const kiv::message* a, const kiv::message* b) {
    return kiv_test::same_shape(a, b, [](const kiv::message* x, const kiv::message* y) {
        if (!x || !y)
            return !x && !y;
        return kiv_test::same_value(*x, *y,
                                    [](double p, double q) { return kiv_test::bits_of(p) == kiv_test::bits_of(q); });
    });
}

[[noreturn]] void finding(const char* what, const std::string& text, const kiv::json_result& got) {
    std::fprintf(stderr, "%s\n  text: %s\n  kiv:  %s (%s at byte %zu)\n", what, text.c_str(),
                 kiv::to_string(got.value).c_str(), kiv::describe(got.error), got.offset);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // RapidJSON reads up to the first NUL byte; so does a frame's reader.
    const kiv::json_result got = kiv::parse_json(text.c_str());

    rapidjson::Document doc;
    const std::string for_rapidjson = lone_highs_as_bytes(text.substr(0, text.find('\0')));
    reading read{for_rapidjson};
    doc.Populate(read);
    if (!read.parsed) {
        if (got)
            finding("accepted what RapidJSON rejects", text, got);
        return 0;
    }
    if (read.too_big || depth_of(doc) > kiv::max_json_depth) {
        if (got)
            finding(read.too_big ? "accepted a number too big for a double" : "accepted nesting too deep", text, got);
        if (!read.too_big && got.error != kiv::json_error::too_deep)
            finding("nesting too deep, not reported so", text, got);
        return 0;
    }
    if (holds_split_pair(doc)) {
        if (got || got.error != kiv::json_error::syntax)
            finding("read a string whose surrogate bytes would read back as one character", text, got);
        return 0;
    }
    if (!got)
        finding("rejected what RapidJSON accepts", text, got);
    if (!same(kiv::from_json(doc, {}).get(), got.value.get()))
        finding("a tree unlike the correctly rounded reading", text, got);
    return 0;
}
