// kiv against what a user would otherwise do, on the same bytes in one run:
// RapidJSON's DOM (the floor under any decoder built on it), nlohmann JSON
// (what a hand-rolled codec would use), simdjson (the fastest reader of a
// few fields) and a plain copy of the bytes.
//
// Every benchmark checks its result once before it is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_document.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include "simdjson_bench.h"
#include "workloads.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::exit(1);
    }
}

using kiv_bench::workload;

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

// What the message tree's public types cost by themselves: one std::map
// node for every member, with its key, one std::string for every string
// and one vector for every array, made and freed, with no text read and no
// message node made. No decoder into these types goes faster.
//
// The tree is first flattened into the steps that make it, laid out in
// order as a text is, so that making it reads memory as a decoder does.
struct skeleton_step {
    kiv::message::flag kind;
    std::size_t count;  // members or elements
    std::string text;   // a string's value; a member's key before its value
};

void flatten(const kiv::message& m, std::vector<skeleton_step>& steps) {
    switch (m.get_flag()) {
    case kiv::message::flag_object:
        steps.push_back({m.get_flag(), m.get_map().size(), {}});
        for (const auto& member : m.get_map()) {
            steps.push_back({kiv::message::flag_null, 0, member.first});
            flatten(*member.second, steps);
        }
        break;
    case kiv::message::flag_array:
        steps.push_back({m.get_flag(), m.get_vector().size(), {}});
        for (const auto& element : m.get_vector())
            flatten(*element, steps);
        break;
    case kiv::message::flag_string: steps.push_back({m.get_flag(), 0, m.get_string()}); break;
    default: steps.push_back({m.get_flag(), 0, {}}); break;
    }
}

struct skeleton {
    std::vector<std::map<std::string, std::shared_ptr<kiv::message>>> objects;
    std::vector<std::vector<std::shared_ptr<kiv::message>>> arrays;
    std::vector<std::string> strings;

    // Makes the value that starts at `at`; returns the step after it.
    std::size_t make(const std::vector<skeleton_step>& steps, std::size_t at) {
        const skeleton_step& step = steps[at++];
        if (step.kind == kiv::message::flag_object) {
            std::map<std::string, std::shared_ptr<kiv::message>> members;
            for (std::size_t i = 0; i < step.count; ++i) {
                members.emplace_hint(members.end(), steps[at].text, nullptr);
                at = make(steps, at + 1);
            }
            objects.push_back(std::move(members));
        } else if (step.kind == kiv::message::flag_array) {
            arrays.emplace_back(step.count);
            for (std::size_t i = 0; i < step.count; ++i)
                at = make(steps, at);
        } else if (step.kind == kiv::message::flag_string) {
            strings.push_back(step.text);
        }
        return at;
    }
};

void public_types_floor(benchmark::State& state, const workload& w) {
    std::vector<skeleton_step> steps;
    flatten(*decoded_message(w), steps);
    std::size_t objects = 0, arrays = 0, strings = 0;
    for (const auto& step : steps) {
        objects += step.kind == kiv::message::flag_object;
        arrays += step.kind == kiv::message::flag_array;
        strings += step.kind == kiv::message::flag_string;
    }
    {
        skeleton s;
        require(s.make(steps, 0) == steps.size() && s.objects.size() == objects && s.arrays.size() == arrays &&
                    s.strings.size() == strings,
                "the skeleton has every container and string of the tree");
    }
    for (auto _ : state) {
        skeleton s;
        s.objects.reserve(objects);
        s.arrays.reserve(arrays);
        s.strings.reserve(strings);
        s.make(steps, 0);
        benchmark::DoNotOptimize(s.objects.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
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
        kiv::packet back;
        back.parse(frame);
        require(kiv::equal(back.get_message(), msg), "kiv encodes the tree it decoded");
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

// What walking the tree costs by itself, as the encoder walks it: every node
// and every map node visited in key order and its value read, with no text
// written. No encoder of these types goes faster.
std::size_t walk(const kiv::message& m) {
    switch (m.get_flag()) {
    case kiv::message::flag_object: {
        std::size_t sum = 0;
        for (const auto& member : m.get_map())
            sum += member.first.size() + walk(*member.second);
        return sum;
    }
    case kiv::message::flag_array: {
        std::size_t sum = 0;
        for (const auto& element : m.get_vector())
            sum += walk(*element);
        return sum;
    }
    case kiv::message::flag_string: return m.get_string().size();
    case kiv::message::flag_double: return static_cast<std::size_t>(m.get_double() != 0);
    case kiv::message::flag_int: return static_cast<std::size_t>(m.get_int());
    case kiv::message::flag_bool: return static_cast<std::size_t>(m.get_bool());
    default: return 0;
    }
}

void tree_walk_floor(benchmark::State& state, const workload& w) {
    const auto msg = decoded_message(w);
    require(walk(*msg) != 0, "the walk reads the tree");
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(*msg));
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
        kiv::buffer_list buffers;
        require(kiv::to_json(msg, buffers) == text.GetString(), "RapidJSON writes the text kiv writes");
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

// ---------------------------------------------------------------------------
// Reading a few fields of an event: what a handler usually does. The
// compact path reads the frame into a document that the manager reuses and
// reads the fields through a view; RapidJSON parses into a Document whose
// allocator is reused and reads the same fields; the tree path decodes the
// tree and reads them through a view.

// A path to one field: array indices and member keys.
using field_path = std::vector<std::variant<std::size_t, std::string>>;

// The event's name and, in its data, the first leaf below its first,
// middle and last element or member.
std::vector<field_path> four_fields(const workload& w) {
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    std::vector<field_path> fields{{std::size_t{0}}};
    const kiv::message_view data = kiv::message_view(tree)[1];
    const std::size_t n = data.size();
    for (std::size_t pick : {std::size_t{0}, n / 2, n - 1}) {
        field_path path{std::size_t{1}};
        kiv::message_view at = data;
        std::size_t index = pick;
        while (at.is(kiv::message::flag_array) || at.is(kiv::message::flag_object)) {
            if (at.is(kiv::message::flag_array)) {
                path.emplace_back(index);
                at = at[index];
            } else {
                auto member = at.members().begin();
                for (std::size_t i = 0; i < index; ++i)
                    ++member;
                path.emplace_back(std::string((*member).key));
                at = (*member).value;
            }
            index = 0;
        }
        fields.push_back(std::move(path));
    }
    return fields;
}

// A checksum of the leaves, so that no read is optimised away.
double read_fields(kiv::message_view root, const std::vector<field_path>& fields) {
    double sum = 0;
    for (const field_path& path : fields) {
        kiv::message_view at = root;
        for (const auto& step : path)
            at = step.index() == 0 ? at[std::get<0>(step)] : at[std::get<1>(step)];
        sum += at.get_double() + static_cast<double>(at.get_string().size()) + at.get_bool();
    }
    return sum;
}

double read_fields(const rapidjson::Value& root, const std::vector<field_path>& fields) {
    double sum = 0;
    for (const field_path& path : fields) {
        const rapidjson::Value* at = &root;
        for (const auto& step : path) {
            if (step.index() == 0) {
                at = &(*at)[static_cast<rapidjson::SizeType>(std::get<0>(step))];
            } else {
                const std::string& key = std::get<1>(step);
                at = &at->FindMember(rapidjson::StringRef(key.data(), key.size()))->value;
            }
        }
        if (at->IsNumber())
            sum += at->GetDouble();
        else if (at->IsString())
            sum += at->GetStringLength();
        else if (at->IsBool())
            sum += at->GetBool();
    }
    return sum;
}

// Through a manager, as an application receives: the compact path.
void kiv_compact_read(benchmark::State& state, const workload& w) {
    const std::vector<field_path> fields = four_fields(w);
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    const double expected = read_fields(tree, fields);
    kiv::packet_manager manager;
    manager.set_compact(true);
    double sum = 0;
    manager.set_decode_callback([&](const kiv::packet& p) { sum = read_fields(p.view(), fields); });
    require(manager.put_text(w.frame) == kiv::frame_outcome::delivered && sum == expected, "compact reads");
    for (auto _ : state) {
        manager.put_text(w.frame);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
}

// The same through the tree path.
void kiv_decode_read(benchmark::State& state, const workload& w) {
    const std::vector<field_path> fields = four_fields(w);
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    const double expected = read_fields(tree, fields);
    kiv::packet_manager manager;
    double sum = 0;
    manager.set_decode_callback([&](const kiv::packet& p) { sum = read_fields(p.view(), fields); });
    require(manager.put_text(w.frame) == kiv::frame_outcome::delivered && sum == expected, "tree path reads");
    for (auto _ : state) {
        manager.put_text(w.frame);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
}

// The compact document alone, reused, without the frame's header.
void kiv_compact_document(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    const std::vector<field_path> fields = four_fields(w);
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    kiv::compact_document doc;
    require(doc.read(json) == kiv::json_error::none && read_fields(doc.root(), fields) == read_fields(tree, fields),
            "document reads");
    for (auto _ : state) {
        doc.read(json);
        benchmark::DoNotOptimize(read_fields(doc.root(), fields));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// RapidJSON's Document with its memory pool reused from parse to parse (a
// buffer large enough for the whole document), and the same reads.
void rapidjson_parse_read(benchmark::State& state, const workload& w) {
    const std::string json = w.json();
    const std::vector<field_path> fields = four_fields(w);
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    std::vector<char> pool(json.size() * 8 + 65536);
    rapidjson::MemoryPoolAllocator<> allocator(pool.data(), pool.size());
    rapidjson::Document doc(&allocator);
    doc.Parse(json.c_str());
    require(!doc.HasParseError() && read_fields(doc, fields) == read_fields(tree, fields), "RapidJSON reads");
    for (auto _ : state) {
        allocator.Clear();
        doc.Parse(json.c_str());
        benchmark::DoNotOptimize(read_fields(doc, fields));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// The JSON Pointer of a field, for simdjson's lookups.
std::string json_pointer(const field_path& path) {
    std::string pointer;
    for (const auto& step : path) {
        pointer += '/';
        if (step.index() == 0) {
            pointer += std::to_string(std::get<0>(step));
            continue;
        }
        for (char c : std::get<1>(step))
            pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return pointer;
}

std::vector<std::string> four_pointers(const workload& w) {
    std::vector<std::string> pointers;
    for (const field_path& path : four_fields(w))
        pointers.push_back(json_pointer(path));
    return pointers;
}

// simdjson On-Demand and DOM, and the same reads by the fields' JSON
// Pointers (simdjson_bench.cpp).
void simdjson_ondemand_read(benchmark::State& state, const workload& w) {
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    kiv_bench::simdjson_ondemand_read(state, w.json(), four_pointers(w), read_fields(tree, four_fields(w)));
}

void simdjson_dom_read(benchmark::State& state, const workload& w) {
    const std::shared_ptr<kiv::message> tree = decoded_message(w);
    kiv_bench::simdjson_dom_read(state, w.json(), four_pointers(w), read_fields(tree, four_fields(w)));
}

// The compact path's tree, built on demand: what an application that asks
// get_message() of a compact packet pays, against kiv_decode.
void kiv_compact_tree(benchmark::State& state, const workload& w) {
    const std::shared_ptr<kiv::message> expected = decoded_message(w);
    kiv::packet_manager manager;
    manager.set_compact(true);
    const kiv::message* tree = nullptr;
    bool same = false;
    manager.set_decode_callback([&](const kiv::packet& p) {
        tree = p.get_message().get();
        if (!same)
            same = kiv::equal(p.get_message(), expected);
    });
    require(manager.put_text(w.frame) == kiv::frame_outcome::delivered && same, "compact tree equals");
    for (auto _ : state) {
        manager.put_text(w.frame);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
}

// Every codec on every workload, registered by name: kiv_decode/records and
// so on.
void register_codecs() {
    kiv_bench::register_on_workloads("kiv_decode", kiv_decode);
    kiv_bench::register_on_workloads("rapidjson_parse", rapidjson_parse);
    kiv_bench::register_on_workloads("kiv_parse_json", kiv_parse_json);
    kiv_bench::register_on_workloads("public_types_floor", public_types_floor);
    kiv_bench::register_on_workloads("nlohmann_parse", nlohmann_parse);
    kiv_bench::register_on_workloads("kiv_encode", kiv_encode);
    kiv_bench::register_on_workloads("rapidjson_write", rapidjson_write);
    kiv_bench::register_on_workloads("tree_walk_floor", tree_walk_floor);
    kiv_bench::register_on_workloads("nlohmann_dump", nlohmann_dump);
    kiv_bench::register_on_workloads("kiv_compact_read", kiv_compact_read);
    kiv_bench::register_on_workloads("kiv_decode_read", kiv_decode_read);
    kiv_bench::register_on_workloads("kiv_compact_document", kiv_compact_document);
    kiv_bench::register_on_workloads("rapidjson_parse_read", rapidjson_parse_read);
    kiv_bench::register_on_workloads("simdjson_ondemand_read", simdjson_ondemand_read);
    kiv_bench::register_on_workloads("simdjson_dom_read", simdjson_dom_read);
    kiv_bench::register_on_workloads("kiv_compact_tree", kiv_compact_tree);
}
const bool registered = (register_codecs(), true);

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
    const auto chat_msg = decoded_message(kiv_bench::chat());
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
