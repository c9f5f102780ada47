#!/usr/bin/env python3
"""The harness's own verbs on a live cluster, as the cluster tests will lean on them: a start that
returns once the node is a member and fails with the node's start, a node's configuration
manager killed and started again beside its running engine, a node cut off the LAN and plugged
in again, and a teardown of running nodes that leaves nothing behind."""

import sys
from pathlib import Path

import cluster
from cluster import ClusterTestCase, process_runs, wait_for

PROBE_PORT = 7400

# Sends "probe" datagrams to ADDRESS:PORT every 50 ms for SECONDS.
SENDER = """
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + float(sys.argv[3])
while time.monotonic() < end:
    try:
        s.sendto(b"probe", (sys.argv[1], int(sys.argv[2])))
    except OSError:
        pass
    time.sleep(0.05)
"""

# Prints the first datagram that reaches ADDRESS:PORT within SECONDS; exits 1 when none does.
RECEIVER = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(float(sys.argv[3]))
try:
    print(s.recv(100).decode())
except socket.timeout:
    sys.exit(1)
"""


class HarnessTest(ClusterTestCase):
    NODES = 2

    def datagram_arrives(self, source, target, seconds):
        """Whether node `source` reaches node `target` by UDP within `seconds`."""
        c = self.cluster
        receiver = c.popen(target, sys.executable, "-c", RECEIVER, f"192.0.2.{target}", PROBE_PORT, seconds)
        sender = c.popen(source, sys.executable, "-c", SENDER, f"192.0.2.{target}", PROBE_PORT, seconds + 5)
        try:
            out, _ = receiver.communicate(timeout=seconds + 30)
        finally:
            sender.kill()
            sender.communicate()
        return receiver.returncode == 0 and out.strip() == "probe"

    def give_each_node_a_cloud(self):
        """Every node set up to create a cloud of its own, so that its configuration manager has
        a cloud to start in and needs no other node."""
        for k in range(1, self.NODES + 1):
            self.cluster.trevel(k, "setup", "create", f"Own{k}")

    def test_a_killed_configuration_manager_starts_again_beside_its_engine(self):
        c = self.cluster
        self.give_each_node_a_cloud()
        c.start()
        engine = c.program_pid(1, "vortand")
        killed = c.program_pid(1, "cairnd")
        wait_for(lambda: "caller: registered" in c.engine_status(1), "cairnd at its engine")
        c.kill(1, "cairnd")
        self.assertFalse(process_runs(killed))
        wait_for(lambda: "caller: none" in c.engine_status(1), "the engine to see its caller gone")
        c.start(1)
        self.assertEqual(c.program_pid(1, "vortand"), engine, "the running engine is kept")
        self.assertNotIn(c.program_pid(1, "cairnd"), (None, killed))
        wait_for(lambda: "caller: registered" in c.engine_status(1), "the new cairnd at its engine")
        self.assertIsNotNone(c.program_pid(2, "cairnd"), "node 2 is left alone")

    def test_a_cut_node_hears_nothing_until_it_is_restored(self):
        c = self.cluster
        self.assertTrue(self.datagram_arrives(1, 2, 20))
        c.cut(2)
        self.assertIn("cut", c.status().splitlines()[3])
        self.assertFalse(self.datagram_arrives(1, 2, 1.5))
        self.assertFalse(self.datagram_arrives(2, 1, 1.5))
        c.restore(2)
        self.assertTrue(self.datagram_arrives(1, 2, 20))

    def test_a_start_returns_once_the_node_is_a_member_and_fails_with_its_start(self):
        c = self.cluster
        c.trevel(1, "setup", "create", "Own1")
        c.start(1)
        self.assertIn("phase: run", c.engine_status(1), "a member when the start returns")
        # Node 2 has no cloud name: its configuration manager ends at start, and so does the verb.
        failed = c.harness("start", 2, check=False)
        self.assertEqual(failed.returncode, 1, failed.stdout + failed.stderr)
        self.assertIn("cairnd ended at start", failed.stderr)
        self.assertIn("CMEV_BADSTART", failed.stderr, "the node's last events say why")

    def test_teardown_of_running_nodes_leaves_nothing_behind(self):
        c = self.cluster
        self.give_each_node_a_cloud()
        c.start()
        for k in (1, 2):
            self.assertIn("phase: run", c.engine_status(k), f"node {k} running in its cloud")
        pids = c.pids(1) | c.pids(2)
        self.assertEqual(len(pids), 4, "vortand and cairnd in each node")
        folder = Path(c.root(1)).parents[1]
        c.destroy()
        self.assertEqual([p for p in pids if process_runs(p)], [])
        self.assertEqual(c.namespaces(), [])
        self.assertFalse(folder.exists())
        for k in (1, 2):
            self.assertIn("CMEV_SHUTDOWN", (Path(c.logs) / f"node{k}.events").read_text(),
                          "the configuration manager stopped in order before its engine")
        c.destroy()  # a second teardown finds nothing to do and succeeds


if __name__ == "__main__":
    cluster.main()
