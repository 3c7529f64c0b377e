#!/usr/bin/env python3
"""Prints the ratios that kiv's benchmark targets are stated in, from the
JSON output of kiv_bench (median of repetitions where there are several) and
of kiv_memory:

    kiv_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \\
              --benchmark_format=json > run.json
    kiv_memory --benchmark_format=json > memory.json
    python3 bench/ratios.py run.json memory.json
"""
import json
import sys

# The workloads shaped as peers send them, and the bound on the memory of
# their trees against nlohmann JSON's: objects, or numbers.
PEER_SHAPED = [
    ("chat_as_sent", 1.2),
    ("records", 1.2),
    ("texts", 1.2),
    ("coordinates", 2.0),
    ("small_ints", 2.0),
]


def load(path):
    runs = json.load(open(path))["benchmarks"]
    medians = [r for r in runs if r.get("aggregate_name") == "median"]
    chosen = medians or [r for r in runs if r.get("run_type") == "iteration"]
    # Registered names carry "/iterations:1" when a count was set.
    return {r["run_name"].replace("/iterations:1", ""): r for r in chosen}


def row(label, ratio, op="", target=None):
    if ratio is None:  # a benchmark left out of the run
        return
    verdict = ""
    if target is not None:
        met = ratio <= target if op == "<=" else ratio >= target
        verdict = f"{op} {target} {'met' if met else 'missed'}"
    print(f"| {label} | {ratio:.2f} | {verdict} |")


def speed_rows(t):
    def ratio(a, b):
        if a not in t or b not in t:
            return None
        return t[a]["real_time"] / t[b]["real_time"]

    for w, _ in PEER_SHAPED:
        if f"kiv_decode/{w}" not in t:
            continue
        row(f"decode {w}: kiv / RapidJSON Document::Parse", ratio(f"kiv_decode/{w}", f"rapidjson_parse/{w}"), "<=", 2.0)
        row(f"decode {w}: nlohmann parse / kiv", ratio(f"nlohmann_parse/{w}", f"kiv_decode/{w}"), ">=", 2.5)
        row(f"decode {w}: public types' floor / RapidJSON Document::Parse",
            ratio(f"public_types_floor/{w}", f"rapidjson_parse/{w}"))
        row(f"encode {w}: kiv / RapidJSON Writer", ratio(f"kiv_encode/{w}", f"rapidjson_write/{w}"), "<=", 1.0)
        row(f"encode {w}: tree walk's floor / RapidJSON Writer", ratio(f"tree_walk_floor/{w}", f"rapidjson_write/{w}"))
        row(f"encode {w}: nlohmann dump / kiv", ratio(f"nlohmann_dump/{w}", f"kiv_encode/{w}"), ">=", 2.0)
    for w, _ in PEER_SHAPED:
        if f"kiv_compact_read/{w}" not in t:
            continue
        row(f"compact {w}: decode + four reads, kiv manager / RapidJSON Document (pool reused) + the same reads",
            ratio(f"kiv_compact_read/{w}", f"rapidjson_parse_read/{w}"), "<=", 1.0)
        row(f"compact {w}: the document alone + four reads / RapidJSON Document (pool reused) + the same reads",
            ratio(f"kiv_compact_document/{w}", f"rapidjson_parse_read/{w}"))
        row(f"compact {w}: decode + four reads, kiv manager / simdjson On-Demand (parser reused) + the same reads",
            ratio(f"kiv_compact_read/{w}", f"simdjson_ondemand_read/{w}"), "<=", 1.0)
        row(f"compact {w}: decode + four reads, kiv manager / simdjson DOM (parser reused) + the same reads",
            ratio(f"kiv_compact_read/{w}", f"simdjson_dom_read/{w}"))
        row(f"compact {w}: decode + four reads, compact / tree path", ratio(f"kiv_compact_read/{w}",
                                                                           f"kiv_decode_read/{w}"))
        row(f"compact {w}: decode and the tree built on demand / kiv_decode (the tree path)",
            ratio(f"kiv_compact_tree/{w}", f"kiv_decode/{w}"), "<=", 1.25)
    if "kiv_read_struct" in t:
        row("read the chat event into a struct: nlohmann get<T>() / kiv from_message",
            ratio("nlohmann_read_struct", "kiv_read_struct"), ">=", 2.0)
        row("write the chat event from a struct: nlohmann json(T) / kiv to_message",
            ratio("nlohmann_write_struct", "kiv_write_struct"), ">=", 2.0)
        row("write the chat event from a struct: nlohmann json(T) / public types' floor",
            ratio("nlohmann_write_struct", "public_types_floor_write_struct"))
    binaries = [
        ("encode 64 MiB binary / 64 B binary", "kiv_encode_binary/67108864", "kiv_encode_binary/64", "<=", 1.1),
        ("decode 64 MiB attachment / one copy of 64 MiB", "kiv_decode_attachment/67108864", "copy_bytes/67108864",
         "<=", 1.2),
        ("decode 64 MiB attachment handed over / one copy", "kiv_decode_attachment_moved/67108864",
         "copy_bytes/67108864", "", None),
    ]
    for label, a, b, op, target in binaries:
        if a in t and b in t:
            row(label, ratio(a, b), op, target)


def memory_rows(m):
    def counter(name, key):
        return m[name][key]

    for w, bound in PEER_SHAPED:
        if f"kiv_memory/{w}" not in m:
            continue
        held = counter(f"kiv_memory/{w}", "held")
        row(f"memory {w}: kiv tree / nlohmann json", held / counter(f"nlohmann_memory/{w}", "held"), "<=", bound)
        row(f"memory {w}: kiv tree / RapidJSON Document", held / counter(f"rapidjson_memory/{w}", "held"))
        row(f"memory {w}: kiv decode's peak / its tree", counter(f"kiv_memory/{w}", "peak") / held, "<=", 1.5)
        if f"kiv_compact_memory/{w}" in m:
            row(f"memory {w}: kiv compact document / nlohmann json",
                counter(f"kiv_compact_memory/{w}", "held") / counter(f"nlohmann_memory/{w}", "held"), "<=", 0.7)
    if "kiv_kept_node" in m:
        row("bytes a kept node keeps alive, in KiB", counter("kiv_kept_node", "held_per_kept_node") / 1024, "<=", 4.0)


def main():
    print("| what | ratio | target |")
    print("| --- | --- | --- |")
    for path in sys.argv[1:]:
        t = load(path)
        if any(name.startswith("kiv_memory/") for name in t):
            memory_rows(t)
        else:
            speed_rows(t)


if __name__ == "__main__":
    main()
