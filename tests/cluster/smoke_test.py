#!/usr/bin/env python3
"""Two nodes, each with its engine and configuration manager in its own namespaces under its own
host name and machine root: both come up bound to their own eth0, reach their own engine and
bump their own setup signal; both stop in order with CMEV_SHUTDOWN and no error; the teardown
leaves no namespace and no process behind and keeps every event log."""

from pathlib import Path

import cluster
from cluster import ENGINE_KEY, ClusterTestCase, process_runs, wait_for


def local_address_form(k):
    """The 18-byte address form of 192.0.2.k as `trevel reg query` shows it: length 6 and family
    2 little-endian, port 0, the address, eight zero bytes."""
    return f"060002000000C00002{k:02X}" + "00" * 8


class SmokeTest(ClusterTestCase):
    NODES = 2

    def test_two_nodes_start_in_their_own_namespaces_and_stop_cleanly(self):
        c = self.cluster
        for k in (1, 2):
            self.assertEqual(c.reg_query(k, ENGINE_KEY + "\\ConmanParams", "LocalAddress"),
                             ("REG_BINARY", local_address_form(k)))
            self.assertEqual(c.reg_query(k, ENGINE_KEY + "\\VortanParams", "HeartbeatInterface"),
                             ("REG_SZ", f"192.0.2.{k}"))
        c.trevel(1, "setup", "create", "smoke")
        c.trevel(2, "setup", "join", "smoke", "--anchor")

        # Node 2 joins the cloud that node 1 creates: node 1 first, until it runs.
        c.start(1)
        wait_for(lambda: "phase: run" in c.engine_status(1), "node 1 running in the cloud it created")
        c.start(2)
        pids = set()
        for k in (1, 2):
            with self.subTest(node=k):
                self.assertEqual(c.host_name(k), f"NODE{k}")
                for program in ("vortand", "cairnd"):
                    pid = c.program_pid(k, program)
                    self.assertIsNotNone(pid, f"{program} runs in node {k}'s network namespace")
                    pids.add(pid)
                    uts = c.exec(k, "nsenter", "--target", pid, "--uts", "cat", "/proc/sys/kernel/hostname")
                    self.assertEqual(uts.stdout.strip(), f"NODE{k}", f"the host name {program} sees")
                wait_for(lambda: "caller: registered" in c.engine_status(k), f"cairnd of node {k} at its engine")
                wait_for(lambda: c.reg_query(k, ENGINE_KEY + "\\SetupSignal", "SetupSignal") ==
                         ("REG_DWORD", "0x00000001"), f"the setup signal of node {k} bumped once")

        c.stop()
        for k in (1, 2):
            with self.subTest(node=k):
                events = c.events(k)
                self.assertIn("CMEV_SHUTDOWN", [e.name for e in events])
                self.assertEqual([e for e in events if e.type == "Error"], [])
        self.assertEqual([p for p in pids if process_runs(p)], [])

        folder = Path(c.root(1)).parents[1]
        c.destroy()
        self.assertEqual(c.namespaces(), [])
        self.assertFalse(folder.exists())
        for k in (1, 2):
            self.assertIn("CMEV_SHUTDOWN", (Path(c.logs) / f"node{k}.events").read_text())


if __name__ == "__main__":
    cluster.main()
