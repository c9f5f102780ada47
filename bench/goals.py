#!/usr/bin/env python3
"""The in-process speed goals beside what the last benchmark run measured: reads the JSON results
that scripts/bench has each Google Benchmark program write, and prints each goal, the figure and
the ratio of figure to goal (at most 1.00 meets it). Goals against another program (gcab) compare
two figures of the same run.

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

# Goals against another program measured in the same run: (what, goal, the figure of ours and the
# figure of theirs as (program, benchmark, counter), True when ours must be at least goal times
# theirs, False when at most).
CAB = "trevel_bench_cab"
RELATIVE_GOALS = [
    ("cabinet writer speed / gcab -c -z", 1.5,
     (CAB, "BM_CabWriter", "bytes_per_second"), (CAB, "BM_Gcab", "bytes_per_second"), True),
    ("cabinet size / gcab -c -z", 0.92,
     (CAB, "BM_CabWriter", "size_ratio"), (CAB, "BM_Gcab", "size_ratio"), False),
]

UNITS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000}


def load(results):
    """{(program, benchmark): run} from every program's results file."""
    runs = {}
    for path in sorted(results.glob("*.json")):
        for run in json.loads(path.read_text())["benchmarks"]:
            runs[(path.stem, run["name"].split("/")[0])] = run
    return runs


def real_ns(run):
    return run["real_time"] * UNITS[run["time_unit"]]


def show(ns):
    return f"{ns / 1000:.1f} µs" if ns >= 1000 else f"{ns:.0f} ns"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    runs = load(Path(sys.argv[1]))
    print(f"{'goal':34} {'target':>10} {'measured':>10}  ratio")
    for what, goal, parts in GOALS:
        if any(part not in runs for part in parts):
            print(f"{what:34} {show(goal):>10} {'not run':>10}")
            continue
        measured = sum(real_ns(runs[part]) for part in parts)
        print(f"{what:34} {show(goal):>10} {show(measured):>10}  {measured / goal:.2f}")
    for what, goal, ours, theirs, at_least in RELATIVE_GOALS:
        target = f"{'≥' if at_least else '≤'} {goal:.2f}×"
        if any(run[:2] not in runs or run[2] not in runs[run[:2]] for run in (ours, theirs)):
            print(f"{what:34} {target:>10} {'not run':>10}")
            continue
        measured = runs[ours[:2]][ours[2]] / runs[theirs[:2]][theirs[2]]
        ratio = goal / measured if at_least else measured / goal
        print(f"{what:34} {target:>10} {measured:>9.2f}×  {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
