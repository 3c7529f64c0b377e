// simdjson as a contender of the compact read path: a few fields read by
// their JSON Pointers, On-Demand and through its DOM. Built apart, with the
// instruction set simdjson's fastest x86-64 kernel needs, since On-Demand
// takes its kernel from the compiler's flags and not at run time.
#ifndef KIV_BENCH_SIMDJSON_BENCH_H
#define KIV_BENCH_SIMDJSON_BENCH_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kiv_bench {

// Times parsing `json` and reading the leaves at `pointers` (numbers as
// doubles, a string's length, a boolean as 0 or 1, summed), with the parser
// and the padded text reused; the sum must be `expected`. Skipped where the
// processor lacks the kernel's instructions.
void simdjson_ondemand_read(benchmark::State& state, const std::string& json, const std::vector<std::string>& pointers,
                            double expected);
void simdjson_dom_read(benchmark::State& state, const std::string& json, const std::vector<std::string>& pointers,
                       double expected);

}  // namespace kiv_bench

#endif
