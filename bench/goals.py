#!/usr/bin/env python3
"""The in-process speed goals beside what the last benchmark run measured: reads the JSON results
that scripts/bench has each Google Benchmark program write, and prints each goal, the figure and
the ratio of figure to goal (at most 1.00 meets it).

usage: goals.py RESULTS_DIR
"""

import json
import sys
from pathlib import Path

# (what, goal in ns, the benchmarks whose real times add up to the figure, by program)
GOALS = [
    ("registry point read", 1_000, [("trevel_bench_registry", "BM_ReadDword")]),
    ("directory walk of 64 entries", 100_000, [("trevel_bench_nodedir", "BM_WalkDirectory")]),
    ("LookupClid, mapped hit", 20_000, [("trevel_bench_nodedir", "BM_LookupClidMapped")]),
    ("LookupClid, miss", 20_000, [("trevel_bench_nodedir", "BM_LookupClidMiss")]),
    ("64-name reply, encode + decode", 2_000,
     [("trevel_bench_protocol", "BM_EncodeListNamesReply"), ("trevel_bench_protocol", "BM_DecodeListNamesReply")]),
]

UNITS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000}


def load(results):
    """{(program, benchmark): real time in ns} from every program's results file."""
    times = {}
    for path in sorted(results.glob("*.json")):
        for run in json.loads(path.read_text())["benchmarks"]:
            name = run["name"].split("/")[0]
            times[(path.stem, name)] = run["real_time"] * UNITS[run["time_unit"]]
    return times


def show(ns):
    return f"{ns / 1000:.1f} µs" if ns >= 1000 else f"{ns:.0f} ns"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    times = load(Path(sys.argv[1]))
    print(f"{'goal':34} {'target':>10} {'measured':>10}  ratio")
    for what, goal, parts in GOALS:
        if any(part not in times for part in parts):
            print(f"{what:34} {show(goal):>10} {'not run':>10}")
            continue
        measured = sum(times[part] for part in parts)
        print(f"{what:34} {show(goal):>10} {show(measured):>10}  {measured / goal:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
