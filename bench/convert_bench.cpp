// Reading the chat event into a struct and writing it from one: kiv's
// conversions against nlohmann JSON's get<T>() and json(T) on the same
// struct, each from and to its own tree of the same event.
//
// Every benchmark checks its result once before it is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_convert.h>
#include <kiv/kiv_json.h>
#include "workloads.h"

namespace bench_types {

struct chat_message {
    bool read = false;
    std::string room;
    std::string text;
    std::int64_t ts = 0;
    std::string user;

    bool operator==(const chat_message& o) const {
        return read == o.read && room == o.room && text == o.text && ts == o.ts && user == o.user;
    }
};
KIV_FIELDS(chat_message, read, room, text, ts, user)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(chat_message, read, room, text, ts, user)

}  // namespace bench_types

namespace {

using chat_event = std::tuple<std::string, bench_types::chat_message>;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::exit(1);
    }
}

// The event as the workload's JSON holds it.
const chat_event& expected_event() {
    static const chat_event event{"chat", {true, "general", kiv_bench::chat_texts[0], 1703203200123LL, "alice"}};
    return event;
}

const std::shared_ptr<kiv::message>& kiv_tree() {
    static const std::shared_ptr<kiv::message> tree = kiv::parse_json(kiv_bench::chat().json()).value;
    return tree;
}

const nlohmann::json& nlohmann_tree() {
    static const nlohmann::json tree = nlohmann::json::parse(kiv_bench::chat().json());
    return tree;
}

void kiv_read_struct(benchmark::State& state) {
    const kiv::message_view args(kiv_tree());
    require(kiv::from_message<chat_event>(args) == expected_event(), "kiv reads the event");
    for (auto _ : state) {
        chat_event event = kiv::from_message<chat_event>(args);
        benchmark::DoNotOptimize(std::get<1>(event).text.data());
    }
}
BENCHMARK(kiv_read_struct);

void nlohmann_read_struct(benchmark::State& state) {
    const nlohmann::json& j = nlohmann_tree();
    require(j.get<chat_event>() == expected_event(), "nlohmann reads the event");
    for (auto _ : state) {
        chat_event event = j.get<chat_event>();
        benchmark::DoNotOptimize(std::get<1>(event).text.data());
    }
}
BENCHMARK(nlohmann_read_struct);

void kiv_write_struct(benchmark::State& state) {
    const chat_event& event = expected_event();
    {
        const auto tree = kiv::to_message(event);
        kiv::buffer_list none;
        require(kiv::equal(tree, kiv_tree()) && kiv::to_json(tree, none) == kiv_bench::chat().json(),
                "kiv writes the event");
    }
    for (auto _ : state) {
        std::shared_ptr<kiv::message> tree = kiv::to_message(event);
        benchmark::DoNotOptimize(tree.get());
    }
}
BENCHMARK(kiv_write_struct);

void nlohmann_write_struct(benchmark::State& state) {
    const chat_event& event = expected_event();
    require(nlohmann::json(event) == nlohmann_tree(), "nlohmann writes the event");
    for (auto _ : state) {
        nlohmann::json tree(event);
        benchmark::DoNotOptimize(tree.size());
    }
}
BENCHMARK(nlohmann_write_struct);

// What the message tree's public types cost for this event by themselves:
// the object's std::map with its five members, the one text too long for a
// std::string's own buffer, and the array's vector, made and freed, with no
// node made. No writer into these types goes faster.
void public_types_floor_write_struct(benchmark::State& state) {
    const chat_event& event = expected_event();
    const auto& message = std::get<1>(event);
    const auto make = [&message] {
        std::map<std::string, std::shared_ptr<kiv::message>> members;
        for (const char* key : {"read", "room", "text", "ts", "user"})
            members.emplace_hint(members.end(), key, nullptr);
        std::vector<std::shared_ptr<kiv::message>> elements(2);
        std::string text = message.text;
        benchmark::DoNotOptimize(members);
        benchmark::DoNotOptimize(elements.data());
        benchmark::DoNotOptimize(text.data());
        return members.size() + elements.size();
    };
    require(make() == 7 && message.text.size() > std::string().capacity(), "the floor makes what the tree holds");
    for (auto _ : state)
        benchmark::DoNotOptimize(make());
}
BENCHMARK(public_types_floor_write_struct);

}  // namespace
