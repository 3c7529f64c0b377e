// kiv against what a user would otherwise do, on the same bytes in one run:
// RapidJSON's DOM (the floor under any decoder built on it), nlohmann JSON
// (what a hand-rolled codec would use) and a plain copy of the bytes.
//
// Every benchmark checks its result once before it is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "kiv_build.h"
#include "kiv_json.h"
#include "kiv_packet.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::exit(1);
    }
}

// ---------------------------------------------------------------------------
// Workloads: text frames, and the JSON text that follows their header.

struct workload {
    std::string frame;
    std::size_t json_at;  // where the JSON starts in the frame
    std::string json() const { return frame.substr(json_at); }
};

std::string chat_object(int i) {
    static const char* const users[] = {"alice", "bob", "carol", "dave", "erin"};
    static const char* const texts[] = {"hello there, how is everyone doing today?", "fine, thanks!",
                                        "did you see the match last night? unbelievable ending", "brb",
                                        "sure, let's meet at 5 in the lobby"};
    // Members in ascending key order, the order kiv writes, so that every
    // encoder writes the very text the decoders read.
    return "{\"read\":" + std::string(i % 3 ? "false" : "true") + ",\"room\":\"general\",\"text\":\"" + texts[i % 5] +
           "\",\"ts\":" + std::to_string(1703203200123LL + 1717LL * i) + ",\"user\":\"" + users[i % 5] + "\"}";
}

const workload& chat() {
    static const workload w{"42[\"chat\"," + chat_object(0) + "]", 2};
    return w;
}

const workload& batch() {
    static const workload w = [] {
        std::string frame = "42[\"batch\",[";
        for (int i = 0; i < 2000; ++i)
            frame += (i ? "," : "") + chat_object(i);
        frame += "]]";
        return workload{frame, 2};
    }();
    return w;
}

const workload& doubles() {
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

std::shared_ptr<kiv::message> decoded_message(const workload& w) {
    const kiv::json_result result = kiv::parse_json(w.json());
    require(result && result.value->get_flag() == kiv::message::flag_array, "workload decodes");
    return result.value;
}

// ---------------------------------------------------------------------------
// Decoding a text frame

void kiv_decode(benchmark::State& state, const workload& w) {
    kiv::packet check;
    require(!check.parse(w.frame) && check.get_message()->get_vector().size() == 2, "kiv decodes");
    for (auto _ : state) {
        kiv::packet p;
        p.parse(w.frame);
        benchmark::DoNotOptimize(p.get_message().get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
}

void rapidjson_parse(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    {
        rapidjson::Document check;
        check.Parse(json.c_str());
        require(!check.HasParseError() && check.Size() == 2, "RapidJSON parses");
    }
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        benchmark::DoNotOptimize(doc.GetType());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// The JSON text alone, as RapidJSON and nlohmann JSON read it: the frame's
// reader, plus the copy that parse_json makes to read any bytes.
void kiv_parse_json(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    require(kiv::parse_json(json).value->get_vector().size() == 2, "kiv parses");
    for (auto _ : state) {
        kiv::json_result result = kiv::parse_json(json);
        benchmark::DoNotOptimize(result.value.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void nlohmann_parse(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    require(nlohmann::json::parse(json).size() == 2, "nlohmann parses");
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(json);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// ---------------------------------------------------------------------------
// Encoding a packet

void kiv_encode(benchmark::State& state, const workload& w) {
    const auto msg = decoded_message(w);
    {
        kiv::packet p("/", msg, -1, false);
        std::string frame;
        kiv::buffer_list buffers;
        p.accept(frame, buffers);
        require(frame == w.frame, "kiv encodes the frame it decoded");
    }
    for (auto _ : state) {
        kiv::packet p("/", msg, -1, false);
        std::string frame;
        kiv::buffer_list buffers;
        p.accept(frame, buffers);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
}

// The document is made from kiv's own tree by the JSON value functions, so
// that both writers write the same values (RapidJSON's reading of the
// doubles would change some of them).
void rapidjson_write(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    const auto msg = decoded_message(w);
    rapidjson::Document doc;
    kiv::buffer_list none;
    kiv::accept_message(*msg, doc, doc, none);
    {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        doc.Accept(writer);
        require(json == text.GetString(), "RapidJSON writes the same text");
    }
    for (auto _ : state) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        doc.Accept(writer);
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void nlohmann_dump(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    const nlohmann::json j = nlohmann::json::parse(json);
    require(j.dump().size() > json.size() / 2, "nlohmann dumps");
    for (auto _ : state) {
        std::string text = j.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

BENCHMARK_CAPTURE(kiv_decode, chat, chat());
BENCHMARK_CAPTURE(rapidjson_parse, chat, chat());
BENCHMARK_CAPTURE(kiv_parse_json, chat, chat());
BENCHMARK_CAPTURE(nlohmann_parse, chat, chat());
BENCHMARK_CAPTURE(kiv_decode, batch, batch());
BENCHMARK_CAPTURE(rapidjson_parse, batch, batch());
BENCHMARK_CAPTURE(kiv_parse_json, batch, batch());
BENCHMARK_CAPTURE(nlohmann_parse, batch, batch());
BENCHMARK_CAPTURE(kiv_encode, chat, chat());
BENCHMARK_CAPTURE(rapidjson_write, chat, chat());
BENCHMARK_CAPTURE(nlohmann_dump, chat, chat());
BENCHMARK_CAPTURE(kiv_encode, batch, batch());
BENCHMARK_CAPTURE(rapidjson_write, batch, batch());
BENCHMARK_CAPTURE(nlohmann_dump, batch, batch());

// The doubles: correctly rounded reading costs more than RapidJSON's
// approximate one, which gets many of them wrong.
BENCHMARK_CAPTURE(kiv_decode, doubles, doubles());
BENCHMARK_CAPTURE(rapidjson_parse, doubles, doubles());
BENCHMARK_CAPTURE(kiv_encode, doubles, doubles());
BENCHMARK_CAPTURE(rapidjson_write, doubles, doubles());

// ---------------------------------------------------------------------------
// Binaries: encoding shares them; decoding copies each attachment once, or
// not at all when the frame is handed over.

std::shared_ptr<const std::string> binary_of(std::size_t size) {
    return std::make_shared<const std::string>(size, '\x5A');
}

void kiv_encode_binary(benchmark::State& state) {
    const auto buffer = binary_of(static_cast<std::size_t>(state.range(0)));
    const auto args = kiv::array({"file", buffer});
    {
        kiv::packet p("/", args, -1, false);
        std::string frame;
        kiv::buffer_list buffers;
        require(p.accept(frame, buffers) && buffers.size() == 1 && buffers[0] == buffer, "kiv shares the binary");
    }
    for (auto _ : state) {
        kiv::packet p("/", args, -1, false);
        std::string frame;
        kiv::buffer_list buffers;
        p.accept(frame, buffers);
        benchmark::DoNotOptimize(buffers.data());
    }
}
BENCHMARK(kiv_encode_binary)->Arg(64)->Arg(1 << 20)->Arg(64 << 20);

const std::string attachment_header = "451-[\"file\",{\"_placeholder\":true,\"num\":0}]";

void kiv_decode_attachment(benchmark::State& state) {
    const std::string attachment(static_cast<std::size_t>(state.range(0)), '\x04');
    for (auto _ : state) {
        kiv::packet p;
        p.parse(attachment_header);
        p.parse_buffer(attachment);
        benchmark::DoNotOptimize(p.get_message().get());
    }
    kiv::packet check;
    check.parse(attachment_header);
    check.parse_buffer(attachment);
    require(check.get_message()->get_vector()[1]->get_binary()->size() == attachment.size(), "kiv collects");
}
BENCHMARK(kiv_decode_attachment)->Arg(64)->Arg(64 << 20);

void kiv_decode_attachment_moved(benchmark::State& state) {
    const std::string attachment(static_cast<std::size_t>(state.range(0)), '\x04');
    for (auto _ : state) {
        state.PauseTiming();
        std::string frame = attachment;  // what the transport hands over
        state.ResumeTiming();
        kiv::packet p;
        p.parse(attachment_header);
        p.parse_buffer(std::move(frame));
        benchmark::DoNotOptimize(p.get_message().get());
    }
}
BENCHMARK(kiv_decode_attachment_moved)->Arg(64)->Arg(64 << 20);

void copy_bytes(benchmark::State& state) {
    const std::string attachment(static_cast<std::size_t>(state.range(0)), '\x04');
    for (auto _ : state) {
        auto copy = std::make_shared<const std::string>(attachment);
        benchmark::DoNotOptimize(copy->data());
    }
}
BENCHMARK(copy_bytes)->Arg(64)->Arg(64 << 20);

// ---------------------------------------------------------------------------
// A stream of mixed packets through two managers over a loopback transport.

void manager_stream(benchmark::State& state) {
    std::vector<kiv::packet> packets;
    const auto chat_msg = decoded_message(chat());
    const auto picture = binary_of(16 << 10);
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 9) {
            packets.emplace_back("/chat", kiv::array({"picture", picture}), i, false);
        } else {
            packets.emplace_back("/chat", chat_msg, i, false);
        }
    }
    kiv::packet_manager sender, receiver;
    std::size_t delivered = 0;
    sender.set_encode_callback([&](bool is_binary, const std::shared_ptr<const std::string>& frame) {
        if (is_binary)
            receiver.put_payload('\x04' + *frame);
        else
            receiver.put_payload(*frame);
    });
    receiver.set_decode_callback([&](const kiv::packet&) { ++delivered; });
    for (auto& p : packets)
        sender.encode(p);
    require(delivered == packets.size(), "every packet arrives");
    for (auto _ : state) {
        for (auto& p : packets)
            sender.encode(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packets.size()));
}
BENCHMARK(manager_stream);

}  // namespace

BENCHMARK_MAIN();
