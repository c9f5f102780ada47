#!/usr/bin/env python3
"""How long an update of the directory takes through a coordinator: a client in a node of its own
asks anchor 1 of a cloud of 1 and of 3 anchors to JOIN a workstation and then to LEAVE it, one
request at a time, and times each from its request to its answer (tests/cluster/wire.py updates):
the coordinator's whole two-phase update, every anchor's durable commit included.

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_update_bench.py [SAMPLES]   (default 50)
"""

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "cluster"))
import cluster  # noqa: E402

CLOUD = "Bench"
GOAL_MS = 3.0


def measure(anchors, samples):
    """{'join': [µs..], 'leave': [µs..]} in a cloud of `anchors` anchors."""
    client = anchors + 1
    c = cluster.Cluster(cluster.unique_name(), client, f"/tmp/trevel-bench-logs/update{anchors}")
    try:
        c.create()
        c.trevel(1, "setup", "create", CLOUD)
        c.start(1)
        cluster.wait_for(lambda: "phase: run" in c.engine_status(1), "node 1 running", deadline=40)
        for k in range(2, anchors + 1):
            c.trevel(k, "setup", "join", CLOUD, "--anchor")
            c.start(k)
            cluster.wait_for(lambda: "phase: run" in c.engine_status(k), f"node {k} running", deadline=40)
        c.agreement(list(range(1, anchors + 1)), list(range(1, anchors + 1)))
        lines = c.wire(client, "updates", c.address(1), str(c.service_port(1)), str(samples), CLOUD, "BENCH")
        return {line.split()[0]: [int(n) for n in line.split()[1:]] for line in lines}
    finally:
        c.destroy()


def main():
    reason = cluster.unavailable_reason()
    if reason:
        print(f"cluster_update_bench: skipped: {reason}")
        return 0
    os.environ.setdefault("TREVEL_BUILD", str(cluster.TOP / "build"))
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    print(f"request to answer through the coordinator, median (min-max) of {samples} samples")
    for anchors in (1, 3):
        took = measure(anchors, samples)
        cells = [f"{verb} {statistics.median(us) / 1000:6.2f} ms ({min(us) / 1000:.2f}-{max(us) / 1000:.2f})"
                 for verb, us in took.items()]
        print(f"  {anchors} anchor{'s' if anchors > 1 else ' '}:  {'   '.join(cells)}", flush=True)
        if anchors == 3:
            median = statistics.median(took["join"]) / 1000
            print(f"JOIN with 3 anchors: median {median:.2f} ms (goal <= {GOAL_MS:.1f} ms, ratio {median / GOAL_MS:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
