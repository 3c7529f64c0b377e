#!/usr/bin/env python3
"""Prints the ratios that kiv's benchmark targets are stated in, from the
JSON output of kiv_bench (median of repetitions where there are several):

    kiv_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \\
              --benchmark_format=json > run.json
    python3 bench/ratios.py run.json
"""
import json
import sys


def times(path):
    runs = json.load(open(path))["benchmarks"]
    medians = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
    if medians:
        return medians
    return {r["run_name"]: r["real_time"] for r in runs if r.get("run_type") == "iteration"}


ROWS = [
    ("decode chat: kiv / RapidJSON Document::Parse", "kiv_decode/chat", "rapidjson_parse/chat", "<=", 1.5),
    ("decode batch: kiv / RapidJSON Document::Parse", "kiv_decode/batch", "rapidjson_parse/batch", "<=", 2.5),
    ("encode chat: kiv accept / RapidJSON Writer", "kiv_encode/chat", "rapidjson_write/chat", "<=", 1.3),
    ("encode batch: kiv accept / RapidJSON Writer", "kiv_encode/batch", "rapidjson_write/batch", "<=", 1.3),
    ("chat: nlohmann parse / kiv decode", "nlohmann_parse/chat", "kiv_decode/chat", ">=", 2.5),
    ("batch: nlohmann parse / kiv decode", "nlohmann_parse/batch", "kiv_decode/batch", ">=", 2.5),
    ("chat: nlohmann dump / kiv encode", "nlohmann_dump/chat", "kiv_encode/chat", ">=", 2.0),
    ("batch: nlohmann dump / kiv encode", "nlohmann_dump/batch", "kiv_encode/batch", ">=", 2.0),
    ("encode 64 MiB binary / 64 B binary", "kiv_encode_binary/67108864", "kiv_encode_binary/64", "<=", 1.1),
    ("decode 64 MiB attachment / one copy of 64 MiB", "kiv_decode_attachment/67108864", "copy_bytes/67108864", "<=", 1.2),
    ("decode 64 MiB attachment handed over / one copy", "kiv_decode_attachment_moved/67108864", "copy_bytes/67108864", "", None),
    ("decode 100k doubles: kiv / RapidJSON Document::Parse", "kiv_decode/doubles", "rapidjson_parse/doubles", "", None),
    ("encode 100k doubles: kiv / RapidJSON Writer", "kiv_encode/doubles", "rapidjson_write/doubles", "", None),
]


def main():
    t = times(sys.argv[1])
    print("| what | ratio | target |")
    print("| --- | --- | --- |")
    for label, a, b, op, target in ROWS:
        if a not in t or b not in t:
            continue
        ratio = t[a] / t[b]
        if target is None:
            verdict = ""
        else:
            met = ratio <= target if op == "<=" else ratio >= target
            verdict = f"{op} {target} {'met' if met else 'missed'}"
        print(f"| {label} | {ratio:.2f} | {verdict} |")


if __name__ == "__main__":
    main()
