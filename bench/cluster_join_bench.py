#!/usr/bin/env python3
"""How long a join takes in a real cloud: from starting a node set up to join as an anchor
(`scripts/cluster start`, which starts its engine and then cairnd) to the CMEV_JOINEDA in its
event log, and from the start of its cairnd process (the kernel's record, to 10 ms) to that
event, in clouds of 3 and 5 anchors inside network namespaces. After each sample the node is
stopped and, once the anchors' engines see it gone, removed from the directory with a LEAVE, so
that every sample joins a cloud of the same anchors. (A cloud of one anchor is left out: the
joined anchor, once down, holds one vote of two, and without a quorum it cannot be removed.)

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_join_bench.py [SAMPLES]   (default 10)
"""

import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402
import wire  # noqa: E402

CLOUD = "Bench"


def events_of(c, k, root):
    """Node k's event names, read from its machine root without entering the node."""
    run = subprocess.run([str(Path(os.environ["TREVEL_BUILD"]) / "tools" / "trevel"), "events"],
                         env={**os.environ, "TREVEL_ROOT": root}, capture_output=True, text=True)
    return [e.name for e in cluster.parse_events(run.stdout)]


def leave(c, joiner):
    """Removes the stopped joiner from the directory through node 1."""
    port = c.service_port(1)
    for _ in range(30):
        request = wire.request(wire.CMMSG_LEAVE, CLOUD, random.randrange(1, 0xFFFFFFFF), node=f"NODE{joiner}")
        answer = c.wire(joiner, "send", c.address(1), str(port), "--reply-timeout", "10", request.hex())[0]
        status = None if answer == "-" else wire.status_of(bytes.fromhex(answer))
        if status == 0:
            return
        time.sleep(1)
    raise RuntimeError(f"node {joiner} could not be removed (last status {status})")


def process_start(pid):
    """When process `pid` started, in seconds of CLOCK_BOOTTIME."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")


def sample(c, anchors, joiner, root):
    """Seconds from the start of the joiner to its CMEV_JOINEDA, and from the start of its
    cairnd to that event."""
    c.trevel(joiner, "setup", "join", CLOUD, "--anchor")
    before = events_of(c, joiner, root).count("CMEV_JOINEDA")
    start = time.clock_gettime(time.CLOCK_BOOTTIME)
    c.start(joiner, begun=True)
    cluster.wait_for(lambda: events_of(c, joiner, root).count("CMEV_JOINEDA") > before,
                     f"node {joiner} joined", deadline=60, interval=0.005)
    joined = time.clock_gettime(time.CLOCK_BOOTTIME)
    took = (joined - start, joined - process_start(c.program_pid(joiner, "cairnd")))
    c.stop(joiner)
    for k in anchors:
        cluster.wait_for(lambda: cluster.engine_sees_down(c.engine_status(k), f"NODE{joiner}"),
                         f"node {k} seeing node {joiner} down", deadline=30, interval=0.2)
    leave(c, joiner)
    return took


def measure(anchors, samples):
    c = cluster.Cluster(cluster.unique_name(), anchors + 1, f"/tmp/trevel-bench-logs/join{anchors}")
    try:
        cluster_bench.start_cloud(c, CLOUD, anchors)
        joiner = anchors + 1
        root = c.root(joiner)
        return [sample(c, list(range(1, anchors + 1)), joiner, root) for _ in range(samples)]
    finally:
        c.destroy()


def main():
    if not cluster_bench.can_run("cluster_join_bench"):
        return 0
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    print(f"join as an anchor, to the joiner's CMEV_JOINEDA; median (min-max) of {samples} samples")
    print("            from the node's start     from its cairnd's start")
    for anchors in (3, 5):
        samples_taken = measure(anchors, samples)
        columns = []
        for times in zip(*samples_taken):
            columns.append(f"{statistics.median(times) * 1000:6.0f} ms ({min(times) * 1000:.0f}-{max(times) * 1000:.0f})")
        print(f"  {anchors} anchor{'s' if anchors > 1 else ' '}:  {columns[0]:<26}{columns[1]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
