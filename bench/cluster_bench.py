"""What the cluster benchmarks share: whether whole clouds can run here, the build's programs, and
a cloud of anchors started in the namespaces of the cluster harness (tests/cluster/cluster.py)."""

import os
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
