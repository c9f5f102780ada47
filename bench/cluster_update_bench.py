#!/usr/bin/env python3
"""How long an update of the directory takes through a coordinator: a client in a node of its own
asks anchor 1 of a cloud of 1 and of 3 anchors to JOIN a workstation and then to LEAVE it, one
request at a time, and times each from its request to its answer (tests/cluster/wire.py updates):
the coordinator's whole two-phase update, every anchor's durable commit included.

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_update_bench.py [SAMPLES]   (default 50)
"""

import statistics
import sys

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402

CLOUD = "Bench"
GOAL_MS = 3.0


def measure(anchors, samples):
    """{'join': [µs..], 'leave': [µs..]} in a cloud of `anchors` anchors."""
    client = anchors + 1
    c = cluster.Cluster(cluster.unique_name(), client, f"/tmp/trevel-bench-logs/update{anchors}")
    try:
        cluster_bench.start_cloud(c, CLOUD, anchors)
        lines = c.wire(client, "updates", c.address(1), str(c.service_port(1)), str(samples), CLOUD, "BENCH")
        return {line.split()[0]: [int(n) for n in line.split()[1:]] for line in lines}
    finally:
        c.destroy()


def main():
    if not cluster_bench.can_run("cluster_update_bench"):
        return 0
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
