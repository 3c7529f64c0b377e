// Strings as JavaScript peers write them: a lone surrogate escape, high or
// low, in a string or a key, is kept in its three bytes and written back as
// the same escape, so that the peer's JSON.parse gives back its string code
// unit for code unit and the frame stays valid UTF-8. A proper pair is a
// four-byte character. Bytes of a high surrogate right before a low one's,
// which no reading makes and which would read back as one character, are
// refused by the encoders and by the readers.
#include <catch.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using kiv_test::node;

namespace {

// The code point of the UTF-8 sequence at text[i], advancing i; a byte that
// starts no valid sequence (a surrogate's three bytes among them) reads as
// U+FFFD, as a browser's decoder reads it.
std::uint32_t next_code_point(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned b0 = byte(i);
    const int length = b0 < 0x80                  ? 1
                       : b0 >= 0xC2 && b0 <= 0xDF ? 2
                       : b0 >= 0xE0 && b0 <= 0xEF ? 3
                       : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                  : 0;
    if (length == 1)
        return text[i++];
    std::uint32_t code = length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return ++i, 0xFFFD;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return ++i, 0xFFFD;
    i += static_cast<std::size_t>(length);
    return code;
}

bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (next_code_point(text, i) == 0xFFFD && text.compare(at, 3, "\xEF\xBF\xBD") != 0)
            return false;
    }
    return true;
}

unsigned hex_value(char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

// The UTF-16 code units that a JavaScript peer's JSON.parse sees in a JSON
// text's strings and keys, outside them its characters: two texts alike
// here read as the same value.
std::vector<std::uint32_t> utf16_of(const std::string& json) {
    std::vector<std::uint32_t> units;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size();) {
        if (in_string && json[i] == '\\') {
            const char e = json[i + 1];
            if (e == 'u') {
                unsigned unit = 0;
                for (int k = 2; k < 6; ++k)
                    unit = unit << 4 | hex_value(json[i + static_cast<std::size_t>(k)]);
                units.push_back(unit);
                i += 6;
            } else {
                const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                units.push_back(static_cast<unsigned char>(to[from.find(e)]));
                i += 2;
            }
            continue;
        }
        if (json[i] == '"')
            in_string = !in_string;
        const std::uint32_t code = next_code_point(json, i);
        if (code < 0x10000) {
            units.push_back(code);
        } else {
            units.push_back(0xD800 + ((code - 0x10000) >> 10));
            units.push_back(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return units;
}

// The string of interest in `["e", x]`: x itself, or the one key of x.
std::string held(const node& tree) {
    REQUIRE(tree);
    REQUIRE(tree->get_vector().size() == 2);
    const node& x = tree->get_vector()[1];
    REQUIRE(x);
    if (x->get_flag() == message::flag_string)
        return x->get_string();
    REQUIRE(x->get_map().size() == 1);
    return x->get_map().begin()->first;
}

node through_value(const node& tree) {
    rapidjson::Document doc;
    buffer_list buffers;
    accept_message(*tree, doc, doc, buffers);
    return from_json(doc, buffers);
}

struct row {
    const char* sent;     // JSON text as a peer writes it
    std::string bytes;    // what the string or key holds
    const char* written;  // what kiv writes back
};

}  // namespace

TEST_CASE("lone surrogates are kept and written back as the escapes the peer sent") {
    const row rows[] = {
        // as the issue shows them
        {R"(["e","emoji cut in half \ud83d"])", "emoji cut in half \xED\xA0\xBD",
         R"(["e","emoji cut in half \ud83d"])"},
        {R"(["e",{"key \ud83d":"v"}])", "key \xED\xA0\xBD", R"(["e",{"key \ud83d":"v"}])"},
        {R"(["e","\ude00 and the other half"])", "\xED\xB8\x80 and the other half",
         R"(["e","\ude00 and the other half"])"},
        // at the start, in the middle and at the end, of strings and keys
        {R"(["e","\ud83dabc"])",
         "\xED\xA0\xBD"
         "abc",
         R"(["e","\ud83dabc"])"},
        {R"(["e","a\ud83db"])",
         "a\xED\xA0\xBD"
         "b",
         R"(["e","a\ud83db"])"},
        {R"(["e","abc\ud800"])", "abc\xED\xA0\x80", R"(["e","abc\ud800"])"},
        {R"(["e","\udfffabc"])",
         "\xED\xBF\xBF"
         "abc",
         R"(["e","\udfffabc"])"},
        {R"(["e","a\udc00b"])",
         "a\xED\xB0\x80"
         "b",
         R"(["e","a\udc00b"])"},
        {R"(["e","abc\ude00"])", "abc\xED\xB8\x80", R"(["e","abc\ude00"])"},
        {R"(["e",{"\udbffk":1}])", "\xED\xAF\xBFk", R"(["e",{"\udbffk":1}])"},
        {R"(["e",{"k\ud83dk":1}])", "k\xED\xA0\xBDk", R"(["e",{"k\ud83dk":1}])"},
        {R"(["e",{"k\udc00":1}])", "k\xED\xB0\x80", R"(["e",{"k\udc00":1}])"},
        {R"(["e","a text longer than a word \ude00 of eight bytes \ud83d"])",
         "a text longer than a word \xED\xB8\x80 of eight bytes \xED\xA0\xBD",
         R"(["e","a text longer than a word \ude00 of eight bytes \ud83d"])"},
        // two halves in the wrong order are two lone surrogates
        {R"(["e","\ude00\ud83d"])", "\xED\xB8\x80\xED\xA0\xBD", R"(["e","\ude00\ud83d"])"},
        {R"(["e","\ud83d\ud83d"])", "\xED\xA0\xBD\xED\xA0\xBD", R"(["e","\ud83d\ud83d"])"},
        // a proper pair is one character, written as its four bytes
        {R"(["e","\ud83d\ude00"])", "\xF0\x9F\x98\x80", "[\"e\",\"\xF0\x9F\x98\x80\"]"},
        {"[\"e\",\"\xF0\x9F\x98\x80\"]", "\xF0\x9F\x98\x80", "[\"e\",\"\xF0\x9F\x98\x80\"]"},
        {R"(["e","\ud83d\ud83d\ude00"])", "\xED\xA0\xBD\xF0\x9F\x98\x80", "[\"e\",\"\\ud83d\xF0\x9F\x98\x80\"]"},
        // a lone high surrogate before another escape, which reads on its own
        {R"(["e","\ud83d\u0041\n"])",
         "\xED\xA0\xBD"
         "A\n",
         R"(["e","\ud83dA\n"])"},
        {R"(["e","\uD83D"])", "\xED\xA0\xBD", R"(["e","\ud83d"])"},  // upper case in, lower case out
        // the characters just below the surrogates share their first byte
        {"[\"e\",\"\xED\x9F\xBF\"]", "\xED\x9F\xBF", "[\"e\",\"\xED\x9F\xBF\"]"},
    };
    for (const row& r : rows) {
        INFO(r.sent);
        const json_result read = parse_json(r.sent);
        REQUIRE(read);
        CHECK(held(read.value) == r.bytes);
        buffer_list buffers;
        CHECK(to_json(read.value, buffers) == r.written);

        packet in;
        CHECK_FALSE(in.parse(std::string("42") + r.sent));
        CHECK(held(in.get_message()) == r.bytes);
        packet out("/", in.get_message(), -1, false);
        std::string payload;
        CHECK_FALSE(out.accept(payload, buffers));
        CHECK(payload == std::string("42") + r.written);

        // The RapidJSON mapping keeps the bytes both ways.
        CHECK(kiv::to_string(through_value(read.value)) == kiv::to_string(read.value));

        // What the peer reads back is its string, in a valid UTF-8 frame.
        CHECK(utf16_of(r.written) == utf16_of(r.sent));
        CHECK(valid_utf8(payload));
    }
}

TEST_CASE("a high surrogate's bytes right before a low one's are refused by every encoder") {
    const std::string split_pairs[] = {
        "\xED\xA0\xBD\xED\xB8\x80",
        "text \xED\xAF\xBF\xED\xB0\x80 text",
        "\xED\xA0\x80\xED\xBF\xBF"
        "and a long tail after them",
    };
    for (const std::string& bytes : split_pairs) {
        INFO(kiv::to_string(make(bytes)));
        for (const node& tree : {array({make("e"), make(bytes)}), array({make("e"), object({{bytes, make(1)}})}),
                                 object({{"k", array({make(bytes)})}})}) {
            packet p("/", tree, -1, false);
            std::string payload;
            buffer_list buffers = {kiv_test::bytes("old")};
            CHECK_THROWS_AS(p.accept(payload, buffers), const std::invalid_argument&);
            CHECK(payload.empty());
            CHECK(buffers.size() == 1);
            CHECK_THROWS_AS(to_json(tree, buffers), const std::invalid_argument&);
            rapidjson::Document doc;
            CHECK_THROWS_AS(accept_message(*tree, doc, doc, buffers), const std::invalid_argument&);
            CHECK(doc.IsNull());
            CHECK(buffers.size() == 1);
        }
    }
    // Any other neighbours are written, each lone surrogate as its escape.
    const struct {
        std::string bytes;
        const char* written;
    } neighbours[] = {
        {"\xED\xB8\x80\xED\xA0\xBD", R"(["\ude00\ud83d"])"},
        {"\xED\xA0\xBD\xED\xA0\xBD", R"(["\ud83d\ud83d"])"},
        {"\xED\xA0\xBD\xED\x9F\xBF", "[\"\\ud83d\xED\x9F\xBF\"]"},
        {"\xED\xA0\xBD\xED", "[\"\\ud83d\xED\"]"},  // a cut lead byte passes unchanged
    };
    for (const auto& n : neighbours) {
        buffer_list buffers;
        CHECK(to_json(array({make(n.bytes)}), buffers) == n.written);
    }
}

TEST_CASE("text whose string would hold a high surrogate's bytes right before a low one's does not read") {
    const std::string texts[] = {
        "[\"\\ud83d\xED\xB8\x80\"]",       // an escape, then a low one's bytes
        "[\"\xED\xA0\xBD\\ude00\"]",       // a high one's bytes, then an escape
        "[\"\xED\xA0\xBD\xED\xB8\x80\"]",  // both as bytes
        "[\"a long text, then \xED\xA0\xBD\xED\xB8\x80\"]",
        "[{\"\\ud83d\xED\xB8\x80\":1}]",
        "[{\"\xED\xA0\xBD\xED\xB8\x80\":1}]",
    };
    for (const std::string& text : texts) {
        INFO(text);
        const json_result read = parse_json(text);
        CHECK(read.error == json_error::syntax);
        packet p;
        CHECK_FALSE(p.parse("42" + text));
        REQUIRE(p.get_message());
        CHECK(p.get_message()->get_flag() == message::flag_null);
    }
    // A RapidJSON value holding such bytes maps to no tree, as a value too deep does.
    rapidjson::Document doc;
    doc.SetArray();
    doc.PushBack(rapidjson::Value("\xED\xA0\xBD\xED\xB8\x80", doc.GetAllocator()), doc.GetAllocator());
    CHECK_FALSE(from_json(doc, {}));
    rapidjson::Document keyed;
    keyed.SetObject();
    rapidjson::Value key("k\xED\xA0\xBD\xED\xB8\x80", keyed.GetAllocator());
    rapidjson::Value one(1);
    keyed.AddMember(key, one, keyed.GetAllocator());
    CHECK_FALSE(from_json(keyed, {}));
}
