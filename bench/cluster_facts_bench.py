#!/usr/bin/env python3
"""How many CMMSG_GET_FACTS requests one anchor answers per second: the only anchor of a real
cloud in network namespaces, asked by 1 and then by 4 clients at once, each in a node of its own,
each sending its next request when the answer to the last one came (tests/cluster/wire.py rate).

Needs root (network namespaces); without it, it says so and exits 0. Environment: TREVEL_BUILD,
the build tree whose programs run (scripts/bench sets it).

usage: cluster_facts_bench.py [SECONDS]   (default 10 per run)
"""

import sys

import cluster_bench  # noqa: E402  (puts the cluster harness on the path)
import cluster  # noqa: E402

CLOUD = "Bench"
CLIENTS = 4


def rate(c, clients, port, seconds):
    """Answers per second from `clients` clients (nodes 2 ..) at once, and each one's count."""
    runs = [c.popen(k, "python3", str(cluster.WIRE), "rate", c.address(1), str(port), str(seconds), CLOUD, "NODE1")
            for k in range(2, 2 + clients)]
    counts = []
    for run in runs:
        out, err = run.communicate(timeout=seconds + 60)
        if run.returncode != 0:
            raise RuntimeError(f"a client failed: {err}")
        counts.append(int(out.split()[-1]))
    return sum(counts) / seconds, counts


def main():
    if not cluster_bench.can_run("cluster_facts_bench"):
        return 0
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    c = cluster.Cluster(cluster.unique_name(), 1 + CLIENTS, "/tmp/trevel-bench-logs/facts")
    try:
        cluster_bench.start_cloud(c, CLOUD)
        port = c.service_port(1)
        print(f"GET_FACTS answered by one anchor, {seconds:g} s per run, one request in flight per client")
        for clients in (1, CLIENTS):
            per_second, counts = rate(c, clients, port, seconds)
            print(f"  {clients} client{'s' if clients > 1 else ' '}: {per_second:8.0f} answers/s  (per client: "
                  f"{', '.join(str(n) for n in counts)})", flush=True)
    finally:
        c.destroy()
    return 0


if __name__ == "__main__":
    sys.exit(main())
