#!/usr/bin/env python3
"""Technical reports across the cloud: three nodes of the cloud "Report", each with harrowd as its
service. A report over every node writes one event file on node 1 with each node's part under its
header and packs it into a cabinet that cabextract reads; each node's part tells when it was
dumped last. A node whose server is stopped is left out, a node that is cut off holds the report
up no longer than the object layer's time-out, and an event-driven report visits only this node
unless "Data Collection Flag" says every node. A new crash dump is reported over every node at
the server's start, once."""

import os
import re
import subprocess
import time
import unittest

import cluster

CLOUD = "Report"
HEADER = re.compile(r"^\*\*\*\*Starting DumpData on (\S+):\*\*\*\*$", re.MULTILINE)
LAST_DUMP = re.compile(r"^\*\*\*\*\*Current time (.+) last dump at (.+)\*\*\*\*$", re.MULTILINE)


class ReportTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "report"

    def report_dir(self, k):
        return os.path.join(self.c.root(k), "log", "AST", "TechReport")

    def event_file(self, k=1):
        path = os.path.join(self.report_dir(k), "Events.txt")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as text:
            return text.read()

    def report(self, *args):
        started = time.monotonic()
        run = self.c.exec(1, "trevel", "diag", "report", *args, timeout=300)
        return run, time.monotonic() - started

    def new_part(self, before):
        """What the last report added to node 1's event file."""
        return self.event_file()[len(before):]

    def test_1_three_nodes_with_their_servers(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        for k in (2, 3):
            self.c.trevel(k, "setup", "join", CLOUD, "--anchor")
            self.start_running(k, with_harrowd=True)
        self.c.agreement([1, 2, 3], [1, 2, 3])

    def test_2_a_report_over_every_node_gathers_each_under_its_header(self):
        self.report("--all")
        text = self.event_file()
        self.assertEqual(sorted(HEADER.findall(text)), ["NODE1", "NODE2", "NODE3"], text)
        for part in HEADER.split(text)[2::2]:
            # A node's first dump: its last dump is the zero date (30 December 1899).
            self.assertEqual(LAST_DUMP.findall(part)[0][1], "12/30/99 00:00:00", part)
            self.assertIn("DUMPER NAME: Filter Dumper\nDESCRIPTION: Trevel Filter Dumper.\n", part)
        cabinets = [name for name in os.listdir(self.report_dir(1)) if name.endswith(".cab")]
        self.assertEqual(len(cabinets), 1, cabinets)
        self.assertTrue(cabinets[0].startswith(f"Tech_Report_{CLOUD}_"), cabinets)
        listing = subprocess.run(["cabextract", "-t", os.path.join(self.report_dir(1), cabinets[0])],
                                 capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)
        self.assertIn("Events.txt", listing.stdout)

    def test_3_the_next_report_tells_each_node_s_last_dump(self):
        before = self.event_file()
        self.report("--all")
        part = self.new_part(before)
        self.assertEqual(len(HEADER.findall(part)), 3, part)
        for _, last in LAST_DUMP.findall(part):
            self.assertNotEqual(last, "Never")

    def test_4_a_node_without_its_server_is_left_out(self):
        self.c.kill(3, "harrowd")
        before = self.event_file()
        self.report("--all")
        self.assertEqual(sorted(HEADER.findall(self.new_part(before))), ["NODE1", "NODE2"])

    def test_5_a_node_cut_off_holds_the_report_up_only_until_the_time_out(self):
        self.c.cut(2)
        try:
            before = self.event_file()
            _, took = self.report("--all")
            self.assertEqual(HEADER.findall(self.new_part(before)), ["NODE1"])
            self.assertLess(took, 120, "the report waited for the cut-off node beyond the time-out")
        finally:
            self.c.restore(2)

    def test_6_an_event_reports_this_node_alone_unless_every_node_is_asked_for(self):
        for all_nodes, expected in (("off", ["NODE1"]), ("on", ["NODE1", "NODE2"])):
            self.c.trevel(1, "diag", "filter", "set", "--all-nodes", all_nodes)
            before = self.event_file()
            self.c.trevel(1, "events", "write", "CMEV_CANTLOAD", f"all nodes {all_nodes}")
            cluster.wait_for(lambda: len(HEADER.findall(self.new_part(before))) == len(expected)
                             and "Opened" in self.trace_since_report(), f"the report with all nodes {all_nodes}",
                             deadline=120)
            self.assertEqual(sorted(HEADER.findall(self.new_part(before))), expected)

    def test_7_a_new_crash_dump_is_reported_over_every_node_once(self):
        dumps = os.path.join(self.c.root(1), "dumps")
        os.makedirs(dumps, exist_ok=True)
        with open(os.path.join(dumps, "core.cairnd.1"), "w", encoding="utf-8") as core:
            core.write("core")
        for start, expected in ((1, ["NODE1", "NODE2"]), (2, [])):
            self.c.kill(1, "harrowd")
            before = self.event_file()
            activations = self.traced("CoCreateInstance(CLSID_AST,...) returned")
            self.c.start(1, with_harrowd=True)
            cluster.wait_for(lambda: self.traced("GetCrashDumpFile returned 0") == start, f"start {start}'s check")
            cluster.wait_for(lambda: self.traced("Call to IAST->GenerateReport returned 0") == 1, "the report",
                             deadline=120)
            # The check is over once the server answers a call: it answers none before, unless it
            # reports, and a report makes an AST object first.
            self.c.trevel(1, "diag", "state")
            self.assertEqual(self.traced("CoCreateInstance(CLSID_AST,...) returned") > activations, bool(expected))
            self.assertEqual(sorted(HEADER.findall(self.new_part(before))), expected, f"start {start}")
            dump_time = self.c.reg_query(1, "HKLM\\Software\\Tarvo\\Trevel\\Components\\Sentrel", "MDumpTime")
            self.assertIsNotNone(dump_time)
            self.assertRegex(dump_time[1], r"^\d{14}$")

    def traced(self, start):
        with open(os.path.join(self.c.root(1), "log", "harrowd.txt"), encoding="utf-8") as trace:
            return sum(1 for line in trace if line.startswith(start))

    def trace_since_report(self):
        with open(os.path.join(self.c.root(1), "log", "harrowd.txt"), encoding="utf-8") as trace:
            text = trace.read()
        return text[text.rfind("Generating Technical Report"):]


if __name__ == "__main__":
    cluster.main()
