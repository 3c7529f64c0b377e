#!/usr/bin/env python3
"""Prints fanout_bench's figures from its JSON output: for each case, the
median deliveries a second of kiv's server and of the plain Beast server
(with the repetitions' spread, min to max, and coefficient of variation),
kiv / Beast alone (target: at least 0.9), and the server side's CPU time a
delivery. Given several runs, it prints a table for each, then one of
all their repetitions together:

    fanout_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \\
                 --benchmark_format=json > fanout.json
    python3 bench/fanout_ratios.py fanout.json [more.json ...]
"""
import json
import statistics
import sys


def cases(paths):
    """Every repetition's rate and server CPU, by benchmark and arguments."""
    found = {}
    for r in (r for path in paths for r in json.load(open(path))["benchmarks"]):
        if r.get("run_type") != "iteration" or r.get("error_occurred"):
            continue
        name = r["run_name"].replace("/real_time", "")
        found.setdefault(name, []).append((r["items_per_second"], r["server_cpu_ns"]))
    return found


def spread(values):
    median = statistics.median(values)
    cv = statistics.pstdev(values) / statistics.mean(values) if len(values) > 1 else 0.0
    return median, min(values), max(values), cv


def table(paths):
    found = cases(paths)
    print(", ".join(paths) + ":\n")
    print("| bytes, burst | kiv deliveries/s | Beast alone | kiv / Beast alone (>= 0.9) "
          "| Beast corked | kiv / corked | server CPU a delivery: kiv, Beast alone, corked |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for name in sorted(n for n in found if n.startswith("BM_fanout_kiv/")):
        args = name[len("BM_fanout_kiv/"):]
        kiv = found[name]
        plain = found.get(f"BM_fanout_beast_alone/{args}/corked:0", [])
        corked = found.get(f"BM_fanout_beast_alone/{args}/corked:1", [])

        def rate(runs):
            if not runs:
                return "", None
            m, lo, hi, cv = spread([r[0] for r in runs])
            return f"{m / 1e3:,.0f}k ({lo / 1e3:,.0f}k to {hi / 1e3:,.0f}k, cv {cv:.0%})", m

        def cpu(runs):
            return f"{statistics.median(r[1] for r in runs) / 1e3:.2f}" if runs else "-"

        kiv_text, kiv_median = rate(kiv)
        plain_text, plain_median = rate(plain)
        corked_text, corked_median = rate(corked)
        ratio = f"{kiv_median / plain_median:.2f}" if plain_median else ""
        if plain_median:
            ratio += " met" if kiv_median / plain_median >= 0.9 else " missed"
        corked_ratio = f"{kiv_median / corked_median:.2f}" if corked_median else ""
        label = args.replace("bytes:", "").replace("burst:", "").replace("/", ", ")
        print(f"| {label} | {kiv_text} | {plain_text} | {ratio} | {corked_text} | {corked_ratio} "
              f"| {cpu(kiv)}, {cpu(plain)}, {cpu(corked)} µs |")


if __name__ == "__main__":
    runs = sys.argv[1:]
    for run in runs:
        table([run])
        print()
    if len(runs) > 1:
        table(runs)
