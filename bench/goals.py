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
# theirs, False when at most; a goal of None only shows the figure). Benchmarks with arguments are
# named with them ("BM_CabWriter/1/2": the text corpus, two threads; /0/ is the trace corpus, and
# threads 0 one per usable core).
CAB = "trevel_bench_cab"


def cab_speed(corpus, threads, goal):
    what = f"cabinet speed/gcab, {corpus and 'text' or 'trace'}, {threads or 'all'} thr"
    return (what, goal, (CAB, f"BM_CabWriter/{corpus}/{threads}", "bytes_per_second"),
            (CAB, f"BM_Gcab/{corpus}", "bytes_per_second"), True)


def cab_size(corpus, goal):
    return (f"cabinet size/gcab, {corpus and 'text' or 'trace'}", goal,
            (CAB, f"BM_CabWriter/{corpus}/1", "size_ratio"), (CAB, f"BM_Gcab/{corpus}", "size_ratio"),
            False)


RELATIVE_GOALS = [
    cab_speed(1, 2, 3.0), cab_speed(1, 1, None), cab_speed(1, 4, None), cab_speed(1, 0, None),
    cab_size(1, 0.90),
    cab_speed(0, 1, None), cab_speed(0, 2, None), cab_speed(0, 4, None), cab_speed(0, 0, None),
    cab_size(0, 0.90),
]

UNITS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000}


def load(results):
    """{(program, benchmark): run} from every program's results file, each run under its bare name
    and under its name with its arguments (without the iterations and real_time parts)."""
    runs = {}
    for path in sorted(results.glob("*.json")):
        for run in json.loads(path.read_text())["benchmarks"]:
            parts = run["name"].split("/")
            runs[(path.stem, parts[0])] = run
            args = [p for p in parts if not p.startswith("iterations:") and p != "real_time"]
            runs[(path.stem, "/".join(args))] = run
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
        target = "" if goal is None else f"{'≥' if at_least else '≤'} {goal:.2f}×"
        if any(run[:2] not in runs or run[2] not in runs[run[:2]] for run in (ours, theirs)):
            print(f"{what:34} {target:>10} {'not run':>10}")
            continue
        measured = runs[ours[:2]][ours[2]] / runs[theirs[:2]][theirs[2]]
        if goal is None:
            print(f"{what:34} {target:>10} {measured:>9.2f}×")
            continue
        ratio = goal / measured if at_least else measured / goal
        print(f"{what:34} {target:>10} {measured:>9.2f}×  {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
