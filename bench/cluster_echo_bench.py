#!/usr/bin/env python3
"""How the rate at which one anchor answers CMMSG_GET_FACTS compares with a bare UDP echo's, in one
run on the same nodes with the same client: node 1, the only anchor of a real cloud in network
namespaces, runs bench/udp_echo on its address beside cairnd; node 2 runs bench/udp_rate, one
datagram in flight, first against the echo and then against cairnd's service port, sending the
same GET_FACTS request of NODE1 to both (tests/cluster/wire.py request, one fixed sequence: an
anchor answers every copy of a read-only request).

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_echo_bench.py [SECONDS]   (default 10 per run)
"""

import sys

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402
import wire  # noqa: E402

CLOUD = "Bench"
GOAL = 0.50


def main():
    if not cluster_bench.can_run("cluster_echo_bench"):
        return 0
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    request = wire.request(wire.CMMSG_GET_FACTS, CLOUD, 1, node="NODE1")
    c = cluster.Cluster(cluster.unique_name(), 2, "/tmp/trevel-bench-logs/echo")
    try:
        cluster_bench.start_cloud(c, CLOUD)
        echo, echo_port = cluster_bench.start_echo(c, 1)
        try:
            echo_line, echo_rate = cluster_bench.udp_rate(c, 2, 1, echo_port, request, seconds)
        finally:
            cluster_bench.stop_echo(c, 1, echo)
        facts_line, facts_rate = cluster_bench.udp_rate(c, 2, 1, c.service_port(1), request, seconds)
    finally:
        c.destroy()
    ratio = facts_rate["answers_per_s"] / echo_rate["answers_per_s"]
    print(f"One datagram in flight from node 2 to node 1, {seconds:g} s per run, "
          f"the same {len(request)}-byte GET_FACTS request to both")
    print(f"  echo:      {echo_line}")
    print(f"  GET_FACTS: {facts_line}")
    print(f"GET_FACTS vs echo: {ratio:.2f} of the echo's rate (goal >= {GOAL:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
