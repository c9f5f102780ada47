#!/usr/bin/env python3
"""How long an update of the directory takes through a coordinator: a client in a node of its own
asks anchor 1 of a cloud of 1 and of 3 anchors to JOIN a workstation and then to LEAVE it, one
request at a time, and times each from its request to its answer (tests/cluster/wire.py updates):
the coordinator's whole two-phase update, every anchor's durable commit included. With 3 anchors
the join is set beside its floor, measured in the same run on the same nodes: three round trips of
a bare UDP echo (client to coordinator, coordinator to subordinate, and back) plus one synced
write beside the coordinator's registry. The client's times are taken in Python and so carry its
overhead, which the floor's C echo client does not.

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_update_bench.py [SAMPLES]   (default 50)
"""

import statistics
import sys

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402
import wire  # noqa: E402

CLOUD = "Bench"
GOAL_RATIO = 2.0


def floor_us(c, client):
    """Three echo round trips and one synced write, as {'echo': µs, 'fsync': µs, 'floor': µs}."""
    echo = cluster_bench.echo_round_trip_us(c, client, 1, wire.request(wire.CMMSG_JOIN, CLOUD, 1, node="BENCH"))
    fsync = cluster_bench.fsync_us(c, 1)
    return {"echo": echo, "fsync": fsync, "floor": 3 * echo + fsync}


def measure(anchors, samples):
    """({'join': [µs..], 'leave': [µs..]}, the floor or None) in a cloud of `anchors` anchors."""
    client = anchors + 1
    c = cluster.Cluster(cluster.unique_name(), client, f"/tmp/trevel-bench-logs/update{anchors}")
    try:
        cluster_bench.start_cloud(c, CLOUD, anchors)
        floor = floor_us(c, client) if anchors == 3 else None
        lines = c.wire(client, "updates", c.address(1), str(c.service_port(1)), str(samples), CLOUD, "BENCH")
        return {line.split()[0]: [int(n) for n in line.split()[1:]] for line in lines}, floor
    finally:
        c.destroy()


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


def main():
    if not cluster_bench.can_run("cluster_update_bench"):
        return 0
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    print(f"request to answer through the coordinator, median (min-max) of {samples} samples")
    for anchors in (1, 3):
        took, floor = measure(anchors, samples)
        cells = [f"{verb} {statistics.median(us) / 1000:6.2f} ms ({min(us) / 1000:.2f}-{max(us) / 1000:.2f})"
                 for verb, us in took.items()]
        print(f"  {anchors} anchor{'s' if anchors > 1 else ' '}:  {'   '.join(cells)}", flush=True)
        if floor is not None:
            join = took["join"]
            median = statistics.median(join)
            print(f"  floor: echo round trip {floor['echo']:.0f} us x 3 + one fsync {floor['fsync']:.0f} us "
                  f"= {floor['floor'] / 1000:.2f} ms; join median {median / 1000:.2f} ms, p99 {p99(join) / 1000:.2f} ms")
            ratio = median / floor["floor"]
            print(f"JOIN with 3 anchors vs its floor: {ratio:.2f}x (goal <= {GOAL_RATIO:.1f}x, "
                  f"ratio {ratio / GOAL_RATIO:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
