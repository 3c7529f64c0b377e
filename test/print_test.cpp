// Printing messages and packets for people.
#include <catch.hpp>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>

using kiv::message;

namespace {

// Whether `text` is valid UTF-8, decoded strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text) {
    // The loop header has no step: i advances by a whole sequence at the end, so each round starts
    // at a lead byte.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte such as 0x80, or 0xFF, matches no pattern and gives 0.
        std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        // Checked before the inner loop, which reads up to text[i + length - 1].
        if (length == 0 || i + length > text.size())
            return false;
        // The mask keeps the payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c >> 6 != 2)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29, which is
            // 0xE9.
            point = point << 6 | (c & 0x3F);
        }
        // Indexed by length, the lowest code point that needs so many bytes. C0 AF decodes to
        // 0x2F, below 0x80, and is refused as overlong.
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

TEST_CASE("a message prints as compact JSON-like text") {
    auto with_gap = kiv::array({1});
    with_gap->get_vector()[0] = nullptr;
    struct printed {
        std::shared_ptr<message> msg;
        const char* text;
    };
    // The texts pin down details a reader relies on: keys come out sorted, whole doubles keep
    // their ".0" and so differ from integers, and a binary shows only its size. The lowest integer
    // is written as a subtraction because its magnitude does not fit a signed 64-bit literal.
    const std::vector<printed> cases = {
        {kiv::array({"upload", kiv::object({{"name", "a.png"},
                                            {"data", std::make_shared<const std::string>(4096, 'x')},
                                            {"size", 2.0}})}),
         R"(["upload",{"data":<binary 4096 bytes>,"name":"a.png","size":2.0}])"},
        {kiv::array({nullptr, true, false, -9223372036854775807 - 1, 0.1, 1e300, -0.0}),
         "[null,true,false,-9223372036854775808,0.1,1e+300,-0.0]"},
        {kiv::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}),
         "[NaN,Infinity,-Infinity]"},
        {kiv::make(std::string("q\"\\\n\t\x01\x7f/", 8)), R"("q\"\\\n\t\u0001\u007f/")"},
        {kiv::object({{std::string("k\0", 2), kiv::object()}}), R"({"k\u0000":{}})"},
        {with_gap, "[<none>]"},
        {nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        CHECK(kiv::to_string(c.msg) == c.text);
        // The stream operator has to give the same text as to_string, the empty pointer included.
        std::ostringstream out;
        out << c.msg;
        CHECK(out.str() == c.text);
    }
}

TEST_CASE("printed strings are valid UTF-8 whatever bytes they hold") {
    struct bytes_and_text {
        std::string bytes;
        const char* text;
    };
    // On the right, raw strings make \xff four printed characters; on the left it is one byte.
    // Each byte that fits no valid sequence is escaped alone, so the "(" after a cut-short C3
    // survives.
    const std::vector<bytes_and_text> cases = {
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // kept as they are
        {"\xFF\xFE", R"("\xff\xfe")"},
        {"\xC3", R"("\xc3")"},                          // cut short at the end
        {"\xC3(", R"("\xc3(")"},                        // cut short by an ASCII byte
        {"\xC0\xAF", R"("\xc0\xaf")"},                  // overlong "/"
        {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},          // overlong, three bytes
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // a surrogate
        {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
        {"\xF5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
        {"\x80", R"("\x80")"},  // a lone continuation byte
    };
    for (const auto& c : cases) {
        const std::string text = kiv::to_string(kiv::make(c.bytes));
        CHECK(text == c.text);
        CHECK(is_valid_utf8(text));
        // Object keys go through the same escaping as string values.
        CHECK(kiv::to_string(kiv::object({{c.bytes, 1}})) == "{" + std::string(c.text) + ":1}");
    }
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += static_cast<char>(b);
    // Rotating the 256 bytes puts each value once at the start and once at the end. Starting from
    // 0xC3, for instance, the text ends in 0xC2, a lead byte with nothing after it.
    for (std::size_t from = 0; from < every_byte.size(); ++from)
        CHECK(is_valid_utf8(kiv::to_string(kiv::make(every_byte.substr(from) + every_byte.substr(0, from)))));
}

TEST_CASE("a packet prints its fields and its message") {
    kiv::packet event("/chat", kiv::array({"chat", "hi"}), 7, false);
    // Until accept has run, the type is open between the plain and the binary form. accept settles
    // it in the packet itself, so the same packet prints as a plain event below.
    CHECK(kiv::to_string(event) == R"(frame=message type=event+undetermined nsp=/chat id=7 ["chat","hi"])");
    std::string frame;
    kiv::buffer_list buffers;
    event.accept(frame, buffers);
    std::ostringstream out;
    out << event;
    CHECK(out.str() == R"(frame=message type=event nsp=/chat id=7 ["chat","hi"])");

    kiv::packet decoded;
    // A type digit without a name prints as its number, and the rest of the frame is not read.
    decoded.parse("47[1]");
    CHECK(kiv::to_string(decoded) == "frame=message type=7 nsp= id=none <none>");
    CHECK(kiv::to_string(kiv::packet(kiv::packet::frame_ping)) == "frame=ping type=undetermined nsp= id=none <none>");
    // The frame kind is the first character less '0': 'x' is 120, less 48 gives 72. The type is
    // still 7 from the parse before, as this one leaves it alone.
    decoded.parse("x");
    CHECK(kiv::to_string(decoded) == "frame=72 type=7 nsp=/ id=none <none>");
    CHECK(kiv::to_string(kiv::packet(kiv::packet::type_connect, "/a\xFF", nullptr)) ==
          "frame=message type=connect nsp=/a\\xff id=none <none>");
}
