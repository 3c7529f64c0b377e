// The memory a decoded tree holds, and the peak while it is decoded: kiv,
// RapidJSON's Document and nlohmann JSON on the same text, counted through
// the allocators (every operator new of this program, by the test suites'
// allocation counter, and RapidJSON's own allocator interface), not through
// the process's resident size.
//
// Each benchmark measures one decode before its timed loop and reports the
// figures as counters: held and peak bytes, and blocks held. The timed loop
// only keeps the benchmark honest; kiv_bench times the decoders.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <nlohmann/json.hpp>

#include <kiv/kiv_document.h>
#include <kiv/kiv_packet.h>
#include "allocation_counter.h"
#include "workloads.h"

namespace {

// RapidJSON allocates through its allocator interface, not operator new.
struct counted_rapidjson_allocator {
    [[maybe_unused]] static const bool kNeedFree = true;  // part of RapidJSON's allocator concept
    void* Malloc(std::size_t size) { return size ? counted_allocation(size) : nullptr; }
    void* Realloc(void* old, std::size_t old_size, std::size_t new_size) {
        if (new_size == 0) {
            counted_release(old);
            return nullptr;
        }
        void* p = counted_allocation(new_size);
        if (old) {
            std::memcpy(p, old, old_size < new_size ? old_size : new_size);
            counted_release(old);
        }
        return p;
    }
    static void Free(void* p) { counted_release(p); }
};

using counted_document =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<counted_rapidjson_allocator>,
                               counted_rapidjson_allocator>;

// What one decode leaves held, and its peak, above what was held before it.
struct footprint {
    std::size_t held = 0;
    std::size_t blocks = 0;
    std::size_t peak = 0;
};

template <typename Decode>
auto measure(Decode decode, footprint& out) {
    const std::size_t bytes_before = live_bytes;
    const std::size_t blocks_before = live_blocks;
    peak_bytes = bytes_before;
    auto tree = decode();
    out.held = live_bytes - bytes_before;
    out.blocks = live_blocks - blocks_before;
    out.peak = peak_bytes - bytes_before;
    return tree;
}

void report(benchmark::State& state, const footprint& f) {
    state.counters["held"] = static_cast<double>(f.held);
    state.counters["peak"] = static_cast<double>(f.peak);
    state.counters["blocks"] = static_cast<double>(f.blocks);
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::exit(1);
    }
}

void kiv_memory(benchmark::State& state, const kiv_bench::workload& w) {
    footprint f;
    {
        kiv::packet p;  // the record itself is not the tree
        measure(
            [&] {
                p.parse(w.frame);
                return 0;
            },
            f);
        require(p.get_message()->get_vector().size() == 2, "kiv decodes");
    }
    for (auto _ : state) {
        kiv::packet p;
        p.parse(w.frame);
        benchmark::DoNotOptimize(p.get_message().get());
    }
    report(state, f);
}

void rapidjson_memory(benchmark::State& state, const kiv_bench::workload& w) {
    const std::string json = w.json();
    footprint f;
    {
        auto doc = measure(
            [&] {
                auto parsed = std::make_unique<counted_document>();
                parsed->Parse(json.c_str());
                return parsed;
            },
            f);
        require(!doc->HasParseError() && doc->Size() == 2, "RapidJSON parses");
    }
    for (auto _ : state) {
        counted_document doc;
        doc.Parse(json.c_str());
        benchmark::DoNotOptimize(doc.GetType());
    }
    report(state, f);
}

void nlohmann_memory(benchmark::State& state, const kiv_bench::workload& w) {
    const std::string json = w.json();
    footprint f;
    {
        auto j = measure([&] { return std::make_unique<nlohmann::json>(nlohmann::json::parse(json)); }, f);
        require(j->size() == 2, "nlohmann parses");
    }
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(json);
        benchmark::DoNotOptimize(j.size());
    }
    report(state, f);
}

// A compact document read from the same JSON: what it holds (its buffers,
// capacities included), and the peak while reading.
void kiv_compact_memory(benchmark::State& state, const kiv_bench::workload& w) {
    const std::string json = w.json();
    footprint f;
    {
        auto doc = measure(
            [&] {
                auto read = std::make_unique<kiv::compact_document>();
                read->read(json);
                return read;
            },
            f);
        require(doc->root().size() == 2, "kiv reads compact");
        f.held -= sizeof(kiv::compact_document);  // the object itself, as for the packet record
    }
    for (auto _ : state) {
        kiv::compact_document doc;
        doc.read(json);
        benchmark::DoNotOptimize(doc.root().size());
    }
    report(state, f);
}

// One node kept from each of 200 decoded messages of the records workload,
// the rest let go: what stays held, per kept node.
void kiv_kept_node(benchmark::State& state) {
    const std::string& frame = kiv_bench::records().frame;
    constexpr int messages = 200;
    std::vector<std::shared_ptr<kiv::message>> kept;
    kept.reserve(messages);
    const std::size_t before = live_bytes;
    for (int i = 0; i < messages; ++i) {
        kiv::packet p;
        p.parse(frame);
        const auto& records = p.get_message()->get_vector()[1]->get_vector();
        kept.push_back(records[static_cast<std::size_t>(i) % records.size()]->get_map().begin()->second);
    }
    state.counters["held_per_kept_node"] = static_cast<double>(live_bytes - before) / messages;
    for (auto _ : state)
        benchmark::DoNotOptimize(kept.data());
}

void register_all() {
    kiv_bench::register_on_workloads("kiv_memory", kiv_memory, 1);
    kiv_bench::register_on_workloads("rapidjson_memory", rapidjson_memory, 1);
    kiv_bench::register_on_workloads("nlohmann_memory", nlohmann_memory, 1);
    kiv_bench::register_on_workloads("kiv_compact_memory", kiv_compact_memory, 1);
    benchmark::RegisterBenchmark("kiv_kept_node", kiv_kept_node)->Iterations(1);
}
const bool registered = (register_all(), true);

}  // namespace

BENCHMARK_MAIN();
