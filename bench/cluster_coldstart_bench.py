#!/usr/bin/env python3
"""A cold start, as after a power cut: a cloud of 3 anchors runs in network namespaces, and every
other node, set up to join it, is started at the same moment (one `scripts/cluster start` each,
all launched within a fraction of a second; the harness starts each node's engine, then its
cairnd). Reported: the time from the first joiner's cairnd start until every node is a member (its
start returned) and the anchors' registry directories are equal and hold every node, with how far
apart the cairnd processes started; the distribution of the nodes' join times (launch to membership); how many updates
the anchors gave up and why (a coordinator that gives way to another answers its joiner busy);
how many busy answers the joiners got and asked again after; and how many starts failed (each is
started again, alone, as an administrator would). Afterwards every engine's copy is checked to
agree with the anchors'.

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it). Run under `taskset -c 0,1` for the
2-core figures: the nodes inherit the affinity.

usage: cluster_coldstart_bench.py [NODES ...]   (default 20 64)
"""

import os
import re
import statistics
import sys
import time
from collections import Counter
from pathlib import Path

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402

CLOUD = "Bench"
ANCHORS = (1, 2, 3)
# Goals (seconds, all nodes members and the anchors agreeing) on 2 cores.
GOALS = {20: 5.0, 64: 10.0}
BURST_DEADLINE = 300
# The joined event's data: the client's exchanges, of which every busy answer adds two (finding an
# anchor again, and asking again).
_ATTEMPTS = re.compile(r"\[data: 4 bytes: (\w\w) (\w\w) (\w\w) (\w\w)\]")


def anchors_agree(c, names):
    """True once the anchors' registry directories are one and hold every name."""
    directories = [c.registry_directory(k) for k in ANCHORS]
    if any(d is None for d in directories) or len(set(map(repr, directories))) != 1:
        return False
    return set(directories[0][1]) == names


def boot_time():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def process_start(pid):
    """When process `pid` started, in seconds of CLOCK_BOOTTIME (to the kernel's tick)."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")


def launch(c, joiners):
    """Starts every joiner at once; when (CLOCK_BOOTTIME) the burst began, how long launching
    took, {node: when it was a member}, {node: when its cairnd started}, and the nodes whose
    start failed."""
    began = boot_time()
    starts = {k: c.start_async(k) for k in joiners}
    launched = boot_time() - began
    joined, cairnd, failed = {}, {}, []
    while starts:
        for k, start in list(starts.items()):
            if k not in cairnd:
                pid = c.program_pid(k, "cairnd")
                if pid is not None:
                    cairnd[k] = process_start(pid)
            if start.poll() is None:
                continue
            del starts[k]
            if start.returncode == 0:
                joined[k] = boot_time()
            else:
                failed.append(k)
        if boot_time() - began > BURST_DEADLINE:
            raise RuntimeError(f"nodes {sorted(starts)} neither joined nor failed in {BURST_DEADLINE} s")
        time.sleep(0.01)
    return began, launched, joined, cairnd, failed


def restart_failed(c, failed, joined):
    """Starts each failed joiner again, alone, until it joins; the failed starts."""
    again = 0
    for k in failed:
        while True:
            c.stop(k)
            start = c.start_async(k)
            start.communicate(timeout=cluster.VERB_TIMEOUT)
            if start.returncode == 0:
                joined[k] = boot_time()
                break
            again += 1
    return again


def aborted_updates(c):
    """How many updates the anchors gave up, by the status their event names."""
    reasons = Counter()
    for k in ANCHORS:
        for e in c.events(k):
            if e.name == "CMEV_NODEADDERR":
                text = e.text.split("\n")[0]
                reasons["busy (gave way or an anchor busy)" if "busy" in text else
                        "time-out" if "in time" in text else text] += 1
    return reasons


def busy_answers(c, joiners):
    """The busy answers each joiner got before its join was taken."""
    counts = {}
    for k in joiners:
        for e in c.events(k):
            if e.name == "CMEV_JOINEDN":
                found = _ATTEMPTS.search(e.text)
                if found:
                    counts[k] = (int("".join(reversed(found.groups())), 16) - 1) // 2
    return counts


def measure(nodes):
    c = cluster.Cluster(cluster.unique_name(), nodes, f"/tmp/trevel-bench-logs/coldstart{nodes}")
    joiners = list(range(len(ANCHORS) + 1, nodes + 1))
    names = {f"NODE{k}" for k in range(1, nodes + 1)}
    try:
        cluster_bench.start_cloud(c, CLOUD, len(ANCHORS))
        for k in joiners:
            c.trevel(k, "setup", "join", CLOUD)
        began, launched, joined, cairnd, failed = launch(c, joiners)
        again = restart_failed(c, failed, joined)
        cluster.wait_for(lambda: anchors_agree(c, names), "the anchors agreeing on every node",
                         deadline=120, interval=0.05)
        agreed = boot_time()
        c.agreement(list(ANCHORS), list(range(1, nodes + 1)), deadline=120)
        first = min(cairnd.values())
        return {"launched": launched, "harness": first - began, "spread": max(cairnd.values()) - first,
                "total": agreed - first, "members": max(joined.values()) - first,
                "joins": sorted(joined[k] - cairnd[k] for k in joined if k in cairnd),
                "failed": len(failed), "again": again, "aborted": aborted_updates(c),
                "busy": busy_answers(c, joiners)}
    finally:
        c.destroy()


def report(nodes, cores, r):
    joins = r["joins"]
    p90 = joins[min(len(joins) - 1, int(0.9 * len(joins)))]
    print(f"{nodes} nodes ({len(ANCHORS)} anchors, {nodes - len(ANCHORS)} joining) on {cores} cores: "
          f"launched within {r['launched']:.2f} s; the first cairnd started {r['harness']:.2f} s later "
          f"(the harness starts each engine first), the last {r['spread']:.2f} s after the first")
    print(f"  from the first cairnd's start to every node a member and the anchors agreeing: "
          f"{r['total']:.2f} s (the last member after {r['members']:.2f} s)")
    print(f"  join times (a node's cairnd start to its membership): min {joins[0]:.2f} s, "
          f"median {statistics.median(joins):.2f} s, p90 {p90:.2f} s, max {joins[-1]:.2f} s")
    busy = r["busy"]
    print(f"  joins answered busy and asked again: {sum(1 for n in busy.values() if n)} of {len(joins)} "
          f"({sum(busy.values())} busy answers, at most {max(busy.values(), default=0)} for one join)")
    aborted = ", ".join(f"{n} {why}" for why, n in r["aborted"].most_common()) or "none"
    print(f"  updates the anchors gave up: {aborted}")
    print(f"  starts that failed: {r['failed']} in the burst, {r['again']} more when started again alone")
    goal = GOALS.get(nodes)
    if goal is not None:
        note = "" if cores == 2 else " (the goal is for 2 cores)"
        print(f"COLD START of {nodes} nodes: {r['total']:.2f} s (goal <= {goal:.0f} s, ratio "
              f"{r['total'] / goal:.2f}){note}", flush=True)


def main():
    if not cluster_bench.can_run("cluster_coldstart_bench"):
        return 0
    sizes = [int(a) for a in sys.argv[1:]] or [20, 64]
    cores = len(os.sched_getaffinity(0))
    for nodes in sizes:
        report(nodes, cores, measure(nodes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
