// The JSON reader against RapidJSON's: the same texts are accepted and
// rejected, and accepted texts give the same tree, every double bit for bit
// the correctly rounded reading of its text (strtod). RapidJSON decides the
// syntax, its number rules for "too big" included; the numbers are read
// from their text as the decoder's rules say: an integer literal in the
// signed 64-bit range is an integer, and every other number a double, which
// rejects the whole text when it rounds to an infinity. Nesting past max_json_depth is rejected.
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
    reading read{text};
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
    if (!got)
        finding("rejected what RapidJSON accepts", text, got);
    if (!same(kiv::from_json(doc, {}).get(), got.value.get()))
        finding("a tree unlike the correctly rounded reading", text, got);
    return 0;
}
