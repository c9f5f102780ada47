"""What the cluster benchmarks share: whether whole clouds can run here, the build's programs, a
cloud of anchors started in the namespaces of the cluster harness (tests/cluster/cluster.py), and
the floors a node's network and disk set: a bare UDP echo's round trip and one synced write."""

import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "cluster"))
import cluster  # noqa: E402


def can_run(name):
    """False, having said why, where whole clouds cannot run (they need root); otherwise the build
    whose programs run is settled (TREVEL_BUILD, else the build folder)."""
    reason = cluster.unavailable_reason()
    if reason:
        print(f"{name}: skipped: {reason}")
        return False
    os.environ.setdefault("TREVEL_BUILD", str(cluster.TOP / "build"))
    return True


def program(name):
    """A benchmark program of the build."""
    return str(Path(os.environ["TREVEL_BUILD"]) / "bench" / name)


def start_cloud(c, cloud, anchors=1):
    """The namespaces of `c`, the cloud created on node 1 and nodes 2 .. `anchors` joined to it as
    anchors; returns once each runs and, with more than one, their directories agree."""
    c.create()
    c.trevel(1, "setup", "create", cloud)
    c.start(1)
    cluster.wait_for(lambda: "phase: run" in c.engine_status(1), "node 1 running", deadline=40)
    for k in range(2, anchors + 1):
        c.trevel(k, "setup", "join", cloud, "--anchor")
        c.start(k)
        cluster.wait_for(lambda: "phase: run" in c.engine_status(k), f"node {k} running", deadline=40)
    if anchors > 1:
        c.agreement(list(range(1, anchors + 1)), list(range(1, anchors + 1)))


def start_echo(c, k):
    """udp_echo on node k's address and a port the system picks; its process and that port."""
    echo = c.popen(k, program("udp_echo"), c.address(k), "0")
    line = echo.stdout.readline()
    if not line.startswith("port="):
        echo.kill()
        raise RuntimeError(f"udp_echo did not start: {line}{echo.stderr.read()}")
    return echo, int(line.split("=")[1])


def stop_echo(c, k, echo):
    if c.program_pid(k, "udp_echo") is not None:
        c.signal(k, "udp_echo", signal.SIGTERM)
    echo.communicate(timeout=30)


def udp_rate(c, client, server, port, request, seconds):
    """udp_rate's line from node `client` against node `server`'s `port`, and its fields."""
    run = c.exec(client, program("udp_rate"), c.address(server), str(port), f"{seconds:g}", request.hex(),
                 timeout=seconds + 60)
    line = run.stdout.strip()
    return line, {key: float(value) for key, value in (w.split("=") for w in line.split())}


def echo_round_trip_us(c, client, server, request, seconds=2):
    """The median round trip of `request` from node `client` to an echo on node `server`."""
    echo, port = start_echo(c, server)
    try:
        _, fields = udp_rate(c, client, server, port, request, seconds)
    finally:
        stop_echo(c, server, echo)
    return fields["median_us"]


_FSYNC = """
import os, statistics, sys, time
path = os.path.join(sys.argv[1], "fsync-floor")
took = []
with open(path, "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(bytes(4096))
        began = time.perf_counter_ns()
        os.fsync(f.fileno())
        took.append(time.perf_counter_ns() - began)
os.unlink(path)
print(statistics.median(took) / 1000)
"""


def fsync_us(c, k, samples=200):
    """The median time of one fsync of a 4 KiB write beside node k's registry."""
    run = c.exec(k, "python3", "-c", _FSYNC, c.root(k), str(samples))
    return float(run.stdout.strip())
