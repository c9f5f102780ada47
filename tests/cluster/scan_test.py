#!/usr/bin/env python3
"""The drive-scan alert across a cloud of two nodes that share one pooled drive, each with the
stand-in file system driver and a diagnostics server: an announcement written on node 2 raises
the alert on node 1 (in its trace, as no tray program listens there) with the times of the
announcement, and none on node 2 itself; a change to another file in the folder raises nothing;
kinds 1 and 2 show their messages as they are made; once node 1's engine stops, its watcher gives
up at the next change and ends."""

import os
import re
import subprocess
import unittest

import cluster

CLOUD = "Scan"
DRIVE = "P"
ALERT = re.compile(r"User (\S+) on NODE2  initiated a scan of the trevel drive at (\d+):(\d\d) ([AP]M) on \w+ \w+ \d+\.\n"
                   r" The scan will start at (\d+):(\d\d) ([AP]M)\.  Please close all applications that are using "
                   r"the trevel drive\.\n")


def minutes(hour, minute, half):
    """Minutes after midnight of a 12-hour clock time."""
    return (int(hour) % 12 + (12 if half == "PM" else 0)) * 60 + int(minute)


class ScanTest(cluster.SharedClusterTestCase):
    NODES = 2
    LOGS = "scan"
    programs = []

    @classmethod
    def tearDownClass(cls):
        for program in cls.programs:
            if program.poll() is None:
                program.kill()
            program.wait()
        super().tearDownClass()

    def start_program(self, k, name, *words):
        """`words` in node k, its output in a file beside the node's root; its process."""
        out = open(os.path.join(os.path.dirname(self.c.root(k)), f"{name}.out"), "w")
        program = subprocess.Popen([str(cluster.SCRIPT), "exec", self.c.name, str(k), *words],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        type(self).programs.append(program)
        return program

    def trace(self, k):
        """Node k's server trace; empty until the server has made it."""
        path = os.path.join(self.c.root(k), "log", "harrowd.txt")
        try:
            with open(path, errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""

    def alerts(self, k):
        """How many alerts node k's server wrote to its trace (every message of this test is
        told by one of these words)."""
        trace = self.trace(k)
        return sum(trace.count(mark) for mark in ("initiated a scan", "[plain]", "[first three]"))

    def announce(self, k, *options):
        self.c.trevel(k, "scan", "announce", *options)

    def test_1_two_nodes_share_a_drive_and_watch_it(self):
        self.c.harness("drive", DRIVE)
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2)
        self.c.agreement([1, 2], [1, 2])
        for k in (1, 2):
            self.start_program(k, "pavfsd", "pavfsd")
            device = os.path.join(self.c.root(k), "run", "PavfsIFS")
            cluster.wait_for(lambda: os.path.exists(device), f"node {k}'s file system driver")
            units = os.path.join(self.c.root(k), "systemd")
            self.c.exec(k, "env", f"TREVEL_SYSTEMD_DIR={units}", "harrowd", "-Service")
            self.start_program(k, "harrowd", "env", f"TREVEL_SYSTEMD_DIR={units}", "INVOCATION_ID=scan-test",
                               "harrowd")
        for k in (1, 2):
            cluster.wait_for(lambda: "Drive scan watcher: watching" in self.trace(k), f"node {k} watching",
                             deadline=60)

    def test_2_an_announcement_of_node_2_alerts_node_1_only(self):
        self.announce(2, "--delay", "600")
        cluster.wait_for(lambda: self.alerts(1) == 1, "the alert on node 1")
        found = ALERT.search(self.trace(1))
        self.assertIsNotNone(found, self.trace(1))
        now = minutes(*found.group(2, 3, 4))
        start = minutes(*found.group(5, 6, 7))
        self.assertEqual((start - now) % (24 * 60), 10, "the scan starts ten minutes after now")
        self.assertEqual(self.c.trevel(2, "scan", "show").splitlines()[0], "computer: NODE2")

    def test_3_another_file_raises_nothing_and_kinds_show_as_made(self):
        folder = os.path.join(self.c.root(2), "drives", DRIVE, "Tarvo System")
        with open(os.path.join(folder, "other"), "w") as other:
            other.write("not an announcement")
        self.announce(2, "--kind", "2", "--message", "[plain] %1 on %2 stays as stored")
        cluster.wait_for(lambda: self.alerts(1) == 2, "the kind 2 alert on node 1")
        self.assertIn("[plain] %1 on %2 stays as stored\n", self.trace(1))
        self.announce(2, "--kind", "1", "--delay", "60", "--message", "[first three] %1 on %2 at %3 until %4")
        cluster.wait_for(lambda: self.alerts(1) == 3, "the kind 1 alert on node 1")
        self.assertRegex(self.trace(1), r"\[first three\] \S+ on NODE2 at \d+:\d\d [AP]M on \w+ \w+ \d+ until %4\n")
        self.assertEqual(self.alerts(2), 0, "node 2 announced them itself")

    def test_4_an_announcement_of_node_1_alerts_node_2(self):
        self.announce(1, "--kind", "2", "--message", "[plain] from node 1")
        cluster.wait_for(lambda: self.alerts(2) == 1, "the alert on node 2")
        self.assertIn("[plain] from node 1\n", self.trace(2))
        self.assertEqual(self.alerts(1), 3)

    def test_5_with_its_engine_stopped_the_watcher_ends_at_the_next_change(self):
        self.c.stop(1)
        self.announce(2, "--kind", "2", "--message", "[plain] while node 1 is down")
        cluster.wait_for(lambda: "Drive scan watcher: ended" in self.trace(1), "node 1's watcher ended")
        self.assertEqual(self.alerts(1), 3, "no alert once the engine is down")


if __name__ == "__main__":
    cluster.main()
