// The memory bound of the JSON reader: what it counts covers what reading
// takes, the documented multiple of the text holds for the shapes that cost
// the most, and a smaller bound stops the reading early, as too_large.
#include <catch.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include <kiv/kiv_json.h>
#include <kiv/kiv_print.h>
#include "allocation_counter.h"
#include "detail/json_reader.h"

using kiv::json_error;
using kiv::detail::read_json;

namespace {

// The bound that the reader's comment promises never refuses a text.
std::size_t documented_bound(const std::string& text) { return 50 * text.size() + (std::size_t{4} << 10); }

// The smallest bound under which the text reads: what the reader counts.
std::size_t counted(const std::string& text) {
    std::size_t low = 0, high = documented_bound(text);
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (read_json(text, 0, {}, mid))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// An array of `item`s, about `bytes` long.
std::string array_of(const std::string& item, std::size_t bytes) {
    std::string text = "[" + item;
    while (text.size() < bytes)
        text += "," + item;
    return text + "]";
}

// An object of members numbered from 0, about `bytes` long.
std::string object_of(const std::string& value, std::size_t bytes) {
    std::string text = "{";
    for (int key = 0; text.size() < bytes; ++key)
        text += (key ? ",\"" : "\"") + std::to_string(key) + "\":" + value;
    return text + "}";
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Long texts: 256 KiB, or 64 KiB where the long tests run shortened (each
// is read some twenty times under a halved bound).
constexpr std::size_t long_text = KIV_LONG_TESTS ? std::size_t{256} << 10 : std::size_t{64} << 10;

struct shape {
    const char* name;
    std::string text;
};

// The costliest shapes per byte of text, and some common ones, long and short.
std::vector<shape> shapes(std::size_t bytes) {
    return {
        {"empty objects", array_of("{}", bytes)},
        {"empty arrays", array_of("[]", bytes)},
        {"empty strings", array_of("\"\"", bytes)},
        {"negative integers", array_of("-1", bytes)},
        {"shared small integers", array_of("0", bytes)},
        {"doubles", array_of("1.5", bytes)},
        {"single-element arrays nested", array_of(nested("[", "{}", "]", 8), bytes)},
        {"single-member objects nested", array_of(nested("{\"\":", "{}", "}", 8), bytes)},
        {"objects of one member", array_of("{\"\":0}", bytes)},
        {"an object of many members", object_of("0", bytes)},
        {"strings with escapes", array_of("\"\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\"", bytes)},
        {"long strings", array_of("\"" + std::string(100, 'x') + "\"", bytes)},
        {"an array longer than the element stack hands over", array_of(array_of("-1", 10000), bytes)},
        {"nesting at the depth limit", nested("[", "", "]", static_cast<int>(kiv::max_json_depth))},
    };
}

}  // namespace

TEST_CASE("a bound of 50 times the text plus 4 KiB reads every shape, long or short") {
    for (const std::size_t bytes : {std::size_t{16}, std::size_t{1000}, long_text}) {
        for (const shape& s : shapes(bytes)) {
            INFO(s.name << ", " << s.text.size() << " bytes");
            const kiv::json_result bounded = read_json(s.text, 0, {}, documented_bound(s.text));
            REQUIRE(bounded);
            CHECK(kiv::to_string(bounded.value) == kiv::to_string(read_json(s.text, 0, {}).value));
        }
    }
}

TEST_CASE("what the reader counts covers the memory that reading takes, but for its stack of open containers") {
    // That stack holds one entry an open container, about 100 bytes.
    const std::size_t open_stack = kiv::max_json_depth * 256;
    for (const shape& s : shapes(long_text)) {
        INFO(s.name);
        const std::size_t count = counted(s.text);
        const std::size_t peak = peak_while([&] { CHECK(read_json(s.text, 0, {})); });
        CHECK(peak <= count + open_stack);
        CHECK(count <= documented_bound(s.text));
    }
}

TEST_CASE("a smaller bound stops the reading early, with no tree, as too_large") {
    for (const shape& s : shapes(long_text)) {
        INFO(s.name);
        const std::size_t bound = counted(s.text) / 2;
        kiv::json_result result;
        const std::size_t peak = peak_while([&] { result = read_json(s.text, 0, {}, bound); });
        CHECK(result.error == json_error::too_large);
        CHECK(!result.value);
        CHECK(result.offset < s.text.size());
        CHECK(peak <= bound + kiv::max_json_depth * 256);
    }
    // The first node's chunk already passes a bound of a few bytes.
    const auto read = [](const std::string& text, std::size_t bound) { return read_json(text, 0, {}, bound); };
    CHECK(read("0", 16).error == json_error::too_large);
    CHECK(read("0", 16).offset == 1);
    CHECK(read("[1,2,3]", 256).error == json_error::too_large);
    // Limits found before the bound keep their own report.
    CHECK(read("[1e400]", 1 << 20).error == json_error::number_too_big);
    CHECK(read("[1,", 1 << 20).error == json_error::syntax);
    CHECK(std::string(kiv::describe(json_error::too_large)) == "tree too large");
}
