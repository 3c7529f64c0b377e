// The JSON reader against RapidJSON's: the same texts are accepted and
// rejected, and accepted texts give the same tree. The differences are the
// decoder's own rules: nesting past max_json_depth is rejected, and doubles
// are read correctly rounded, where RapidJSON's default reading is only
// close (which decides, at the edge of the double range, whether a number is
// too big). The decode tests pin the numbers at that edge.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "kiv_json.h"
#include "kiv_packet.h"
#include "test_support.h"

namespace {

struct oracle_findings {
    std::size_t depth = 0;
    // At the edge of the double range RapidJSON's rough reading and kiv's
    // correctly rounded one disagree both ways: some numbers just past the
    // largest double RapidJSON keeps finite (kiv rejects them as too big),
    // and some just below it RapidJSON makes infinite (kiv reads them).
    bool at_the_edge = false;
};

void inspect(const rapidjson::Value& v, std::size_t depth, oracle_findings& found) {
    if (v.IsArray() || v.IsObject())
        found.depth = std::max(found.depth, depth + 1);
    if (v.IsDouble() && !(std::fabs(v.GetDouble()) <= 1.7976931348623e308))
        found.at_the_edge = true;
    if (v.IsArray())
        for (const auto& element : v.GetArray())
            inspect(element, depth + 1, found);
    if (v.IsObject())
        for (const auto& member : v.GetObject())
            inspect(member.value, depth + 1, found);
}

bool close(double a, double b) {
    if (a == b)
        return true;
    if (std::fabs(a) < 1e-290 && std::fabs(b) < 1e-290)
        return true;  // RapidJSON's default reading is rough among the subnormals
    return std::fabs(a - b) <= 1e-12 * std::fabs(a);
}

bool similar(const kiv::message* a, const kiv::message* b) {
    return kiv_test::same_shape(a, b, [](const kiv::message* x, const kiv::message* y) {
        if (!x || !y)
            return !x && !y;
        return kiv_test::same_value(*x, *y, close);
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
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (doc.HasParseError()) {
        if (got)
            finding("accepted what RapidJSON rejects", text, got);
        return 0;
    }
    oracle_findings found;
    inspect(doc, 0, found);
    if (found.depth > kiv::max_json_depth) {
        if (got.error != kiv::json_error::too_deep && !found.at_the_edge)
            finding("nesting too deep, not reported so", text, got);
        return 0;
    }
    if (found.at_the_edge)
        return 0;
    if (!got)
        finding("rejected what RapidJSON accepts", text, got);
    if (!similar(kiv::from_json(doc, {}).get(), got.value.get()))
        finding("a tree unlike RapidJSON's", text, got);
    return 0;
}
