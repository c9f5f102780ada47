#!/usr/bin/env python3
"""How an anchor's costs grow with its directory: one anchor of a real cloud in network namespaces,
its directory filled to 4, 16 and 64 entries by JOINs of workstations from a client node. At each
size the client measures, one request in flight (bench/udp_rate): GET_FACTS of the anchor and
LIST_NAMES of the whole directory; then a JOIN and its LEAVE through the coordinator
(tests/cluster/wire.py updates); and the anchor's cairnd is read for its resident memory once
idle.

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_scale_bench.py [SECONDS]   (default 5 per rate)
"""

import statistics
import sys
import time
from pathlib import Path

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402
import wire  # noqa: E402

CLOUD = "Bench"
SIZES = (4, 16, 64)
UPDATES = 20
RSS_GOAL_MB = 8.0
# Room for the names of a full directory in the LIST_NAMES answer.
LIST_BUFFER = 4000


def rate(c, port, request, seconds):
    """udp_rate's fields from node 2 against node 1's `port`."""
    run = c.exec(2, cluster_bench.program("udp_rate"), c.address(1), str(port), f"{seconds:g}", request.hex(),
                 timeout=seconds + 60)
    return {key: float(value) for key, value in (w.split("=") for w in run.stdout.split())}


def resident_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for process {pid}")


def fill(c, port, first, last):
    """JOINs SCALE<first> .. SCALE<last - 1> from node 2."""
    if last > first:
        c.wire(2, "join", c.address(1), str(port), CLOUD, *[f"SCALE{i}" for i in range(first, last)])


def main():
    if not cluster_bench.can_run("cluster_scale_bench"):
        return 0
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5
    facts = wire.request(wire.CMMSG_GET_FACTS, CLOUD, 1, node="NODE1")
    names = wire.request(wire.CMMSG_LIST_NAMES, CLOUD, 1, buffer=LIST_BUFFER)
    c = cluster.Cluster(cluster.unique_name(), 2, "/tmp/trevel-bench-logs/scale")
    try:
        cluster_bench.start_cloud(c, CLOUD)
        port = c.service_port(1)
        pid = c.program_pid(1, "cairnd")
        print(f"one anchor; rates with one request in flight, {seconds:g} s each; {UPDATES} JOINs and LEAVEs")
        print(f"{'entries':>8} {'GET_FACTS/s':>12} {'LIST_NAMES/s':>13} {'JOIN median':>12} {'LEAVE median':>13} {'cairnd RSS':>11}")
        held = 1  # the anchor itself
        for size in SIZES:
            # The timed JOIN brings the directory to `size` for a moment, never past it.
            fill(c, port, held, size - 1)
            took = {line.split()[0]: [int(n) for n in line.split()[1:]] for line in
                    c.wire(2, "updates", c.address(1), str(port), str(UPDATES), CLOUD, "SCALEX")}
            fill(c, port, size - 1, size)
            held = size
            get_facts = rate(c, port, facts, seconds)["answers_per_s"]
            list_names = rate(c, port, names, seconds)["answers_per_s"]
            time.sleep(1)
            rss = resident_mb(pid)
            print(f"{size:>8} {get_facts:>12.0f} {list_names:>13.0f} {statistics.median(took['join']) / 1000:>9.2f} ms "
                  f"{statistics.median(took['leave']) / 1000:>10.2f} ms {rss:>8.1f} MB", flush=True)
        print(f"cairnd resident memory with {SIZES[-1]} entries: {rss:.1f} MB (goal <= {RSS_GOAL_MB:.0f} MB, "
              f"ratio {rss / RSS_GOAL_MB:.2f})")
    finally:
        c.destroy()
    return 0


if __name__ == "__main__":
    sys.exit(main())
