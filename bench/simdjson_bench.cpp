// simdjson On-Demand and DOM reading a few fields of a text, against which
// kiv_bench.cpp times the compact read path.
#include "simdjson_bench.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <simdjson.h>

namespace kiv_bench {

namespace {

// A leaf as kiv_bench.cpp's read_fields reads it.
double leaf_sum(simdjson::ondemand::value v) {
    // Asking for the type only peeks at the value, so the getter that follows can still consume
    // it.
    switch (v.type()) {
    case simdjson::ondemand::json_type::number: return double(v.get_double());
    // The length is in bytes after unescaping: a\n written as three characters in the JSON counts
    // 2.
    case simdjson::ondemand::json_type::string: return static_cast<double>(std::string_view(v.get_string()).size());
    case simdjson::ondemand::json_type::boolean: return bool(v.get_bool());
    // Null, arrays and objects add nothing to the sum.
    default: return 0;
    }
}

double leaf_sum(simdjson::dom::element v) {
    // True for integers too, which get_double converts, so 3 and 3.0 both add 3.
    if (v.is_number())
        return double(v.get_double());
    if (v.is_string())
        return static_cast<double>(std::string_view(v.get_string()).size());
    return v.is_bool() ? bool(v.get_bool()) : 0;
}

// Whether this processor runs the kernel that On-Demand was built for.
bool runs_built_kernel() {
    const std::string best = simdjson::get_available_implementations().detect_best_supported()->name();
    // Any other name, such as westmere or fallback, makes time_reads skip the benchmark.
    return best == "haswell" || best == "icelake";
}

template <typename Read>
void time_reads(benchmark::State& state, std::size_t bytes, double expected, Read read) {
    if (!runs_built_kernel()) {
        state.SkipWithError("this processor lacks the instructions of simdjson's kernel");
        return;
    }
    // One untimed read, compared exactly, so the leaves must be summed in the order that gave
    // `expected`; it also lets the parser allocate its buffers before timing.
    if (read() != expected) {
        std::fprintf(stderr, "benchmark check failed: simdjson reads what kiv reads\n");
        std::exit(1);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    // Counts the whole text per iteration, however few fields are read: 10 iterations over 500
    // bytes give 5,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

void simdjson_ondemand_read(benchmark::State& state, const std::string& json, const std::vector<std::string>& pointers,
                            double expected) {
    // The copy adds the padding simdjson may read past the end, outside the timed loop.
    const simdjson::padded_string text(json);
    simdjson::ondemand::parser parser;
    time_reads(state, json.size(), expected, [&] {
        simdjson::ondemand::document doc = parser.iterate(text);
        double sum = 0;
        for (const std::string& pointer : pointers)  // each lookup rewinds the document
            sum += leaf_sum(doc.at_pointer(pointer).value());
        return sum;
    });
}

void simdjson_dom_read(benchmark::State& state, const std::string& json, const std::vector<std::string>& pointers,
                       double expected) {
    const simdjson::padded_string text(json);
    simdjson::dom::parser parser;
    time_reads(state, json.size(), expected, [&] {
        // Builds the whole tree before any lookup; it lives in `parser` and lasts until the next
        // parse.
        const simdjson::dom::element doc = parser.parse(text);
        double sum = 0;
        for (const std::string& pointer : pointers)
            sum += leaf_sum(doc.at_pointer(pointer).value());
        return sum;
    });
}

}  // namespace kiv_bench
