// The text frames the benchmarks decode and encode, generated here with fixed
// seeds so that every run reads the same bytes.
//
// Two families: the sorted ones have every object's members in ascending key
// order, the order kiv writes; the peer-shaped ones have them in the order a
// JavaScript peer writes them, the order they were inserted, as real traffic
// has them.
#ifndef KIV_BENCH_WORKLOADS_H
#define KIV_BENCH_WORKLOADS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>

namespace kiv_bench {

struct workload {
    std::string frame;
    std::size_t json_at;  // where the JSON starts in the frame
    std::string json() const { return frame.substr(json_at); }
};

inline const char* const chat_users[] = {"alice", "bob", "carol", "dave", "erin"};
inline const char* const chat_texts[] = {"hello there, how is everyone doing today?", "fine, thanks!",
                                         "did you see the match last night? unbelievable ending", "brb",
                                         "sure, let's meet at 5 in the lobby"};

inline std::string chat_object_sorted(int i) {
    return "{\"read\":" + std::string(i % 3 ? "false" : "true") + ",\"room\":\"general\",\"text\":\"" +
           chat_texts[i % 5] + "\",\"ts\":" + std::to_string(1703203200123LL + 1717LL * i) + ",\"user\":\"" +
           chat_users[i % 5] + "\"}";
}

inline std::string chat_object_as_sent(int i) {
    return "{\"user\":\"" + std::string(chat_users[i % 5]) + "\",\"text\":\"" + chat_texts[i % 5] +
           "\",\"room\":\"general\",\"ts\":" + std::to_string(1703203200123LL + 1717LL * i) +
           ",\"read\":" + (i % 3 ? "false" : "true") + "}";
}

// A JSON array of `count` elements, element i written by item(i), in order.
template <typename Item>
std::string json_array(int count, Item item) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += item(i);
    }
    return text + "]";
}

inline std::string event_frame(const char* event, const std::string& json) {
    return "42[\"" + std::string(event) + "\"," + json + "]";
}

// --- sorted keys

inline const workload& chat() {
    static const workload w{event_frame("chat", chat_object_sorted(0)), 2};
    return w;
}

inline const workload& batch() {
    static const workload w = [] { return workload{event_frame("batch", json_array(2000, chat_object_sorted)), 2}; }();
    return w;
}

inline const workload& doubles() {
    static const workload w = [] {
        std::mt19937_64 random(1);
        std::uniform_real_distribution<double> value(-1e6, 1e6);
        std::vector<std::shared_ptr<kiv::message>> values;
        values.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            values.push_back(kiv::make(value(random)));
        kiv::buffer_list none;
        return workload{"42" + kiv::to_json(kiv::array({"doubles", kiv::array(std::move(values))}), none), 2};
    }();
    return w;
}

// --- as peers send them: members in insertion order

inline const workload& chat_as_sent() {
    static const workload w{event_frame("chat", chat_object_as_sent(0)), 2};
    return w;
}

// A JSON string literal of `text`, which holds no character that needs an
// escape.
inline std::string quoted(const std::string& text) { return '"' + text + '"'; }

// 3,000 records of 5 to 25 members each: ids, names, flags, counters,
// prices, timestamps, the odd null and a short tag list, the kinds of value
// that application objects hold.
inline const workload& records() {
    static const workload w = [] {
        static const char* const names[] = {"id",       "type",     "name",   "email",  "active",  "score",   "price",
                                            "created",  "updated",  "owner",  "tags",   "count",   "ratio",   "parent",
                                            "status",   "priority", "color",  "locale", "version", "deleted", "label",
                                            "position", "capacity", "weight", "comment"};
        static const char* const words[] = {"open", "closed", "pending", "red", "green", "en-GB", "de-DE", "admin"};
        std::mt19937 random(7);
        const auto record = [&](int) {
            const int members = 5 + static_cast<int>(random() % 21);
            std::string object = "{";
            for (int m = 0; m < members; ++m) {
                object += (m ? ",\"" : "\"") + std::string(names[m]) + "\":";
                switch (random() % 8) {
                case 0: object += std::to_string(random() % 100000); break;
                case 1: object += quoted(words[random() % 8]); break;
                case 2: object += random() % 2 ? "true" : "false"; break;
                case 3: object += std::to_string(static_cast<double>(random() % 100000) / 100); break;
                case 4: object += std::to_string(1703203200000LL + random()); break;
                case 5: object += quoted("user" + std::to_string(random() % 5000) + "@example.org"); break;
                case 6: object += random() % 4 ? "null" : "[]"; break;
                default: object += "[" + quoted(words[random() % 8]) + "," + quoted(words[random() % 8]) + "]"; break;
                }
            }
            return object + "}";
        };
        return workload{event_frame("records", json_array(3000, record)), 2};
    }();
    return w;
}

// A feature collection of 200 lines of 250 points each, coordinates with six
// decimals, as map data has them.
inline const workload& coordinates() {
    static const workload w = [] {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> offset(-0.5, 0.5);
        const auto degree = [&](double around) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", around + offset(random));
            return std::string(text);
        };
        const auto point = [&](int) { return "[" + degree(13.4) + "," + degree(52.5) + "]"; };
        const auto feature = [&](int f) {
            return std::string("{\"type\":\"Feature\",\"properties\":{\"name\":\"way ") + std::to_string(f) +
                   "\",\"lanes\":" + std::to_string(1 + f % 4) +
                   "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":" + json_array(250, point) + "}}";
        };
        return workload{
            event_frame("map", "{\"type\":\"FeatureCollection\",\"features\":" + json_array(200, feature) + "}"), 2};
    }();
    return w;
}

// 2,000 messages of text in several scripts, with the escapes that JSON
// writers emit: quotes, backslashes, new lines, tabs and \u sequences.
inline const workload& texts() {
    static const workload w = [] {
        static const char* const lines[] = {
            "Gr\xC3\xBC\xC3\x9F"
            "e aus M\xC3\xBCnchen! Wie geht\xE2\x80\x99s?",
            "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCF\x83\xCE\xB5 "
            "\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x85\xCF\x82",
            "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE3\x80\x81\xE5\x85\x83\xE6\xB0\x97\xE3\x81\xA7\xE3\x81\x99\xE3\x81"
            "\x8B\xEF\xBC\x9F",
            "she said \\\"see you at 5\\\"\\nand left \\ud83d\\ude00",
            "path C:\\\\Users\\\\ann\\\\notes.txt\\tsaved",
            "caf\\u00e9 cr\\u00e8me br\\u00fbl\\u00e9e \xF0\x9F\x8D\xAE",
        };
        const auto message = [](int i) {
            return std::string("{\"from\":\"") + chat_users[i % 5] + "\",\"text\":\"" + lines[i % 6] +
                   "\",\"lang\":\"" + (i % 3 ? "de" : "ja") + "\"}";
        };
        return workload{event_frame("texts", json_array(2000, message)), 2};
    }();
    return w;
}

inline const workload& small_ints() {
    static const workload w = [] {
        std::mt19937 random(3);
        return workload{event_frame("ints", json_array(100000, [&](int) { return std::to_string(random() % 1000); })),
                        2};
    }();
    return w;
}

struct named_workload {
    const char* name;
    const workload& (*make)();
};

inline const named_workload workloads[] = {
    {"chat", chat},
    {"batch", batch},
    {"doubles", doubles},
    // the targets are judged on these
    {"chat_as_sent", chat_as_sent},
    {"records", records},
    {"coordinates", coordinates},
    {"texts", texts},
    {"small_ints", small_ints},
};

// Registers `run(state, workload)` on every workload as "prefix/name"; each
// workload is made when a benchmark first runs on it.
template <typename Run>
void register_on_workloads(const std::string& prefix, Run run, benchmark::IterationCount iterations = 0) {
    for (const named_workload& w : workloads) {
        auto* b = benchmark::RegisterBenchmark((prefix + "/" + w.name).c_str(),
                                               [run, make = w.make](benchmark::State& state) { run(state, make()); });
        if (iterations)
            b->Iterations(iterations);
    }
}

}  // namespace kiv_bench

#endif
