#!/usr/bin/env python3
"""The metrics files on a cloud of three nodes, "Metrics": two anchors, then a member that joins,
each node with its diagnostics server. Each node's registry names its own folder (the harness
sets it), which the test makes; a real prometheus-node-exporter in each node's namespace reads
that folder through its textfile collector and serves it on the node's own loopback, and every
value is read back from its /metrics. The members, anchors, quorum and instance are the
directory's; the member's join moves the committed updates of the anchor that coordinated it
and the instance of every node; promtool accepts both programs' files and the exporter reads
them without error; harrowd shows its State and, after a report, reports_total; a stopped
cairnd's file is gone; and an anchor cut off from the other shows quorum lost."""

import os
import re
import subprocess

import cluster

CLOUD = "Metrics"
ANCHORS = [1, 2]
NODES = [1, 2, 3]
EXPORTER = "/usr/bin/prometheus-node-exporter"
PROMTOOL = "/usr/bin/promtool"
# Inside each node's own network namespace, so the standard port is free in every one.
LISTEN = "127.0.0.1:9100"
SCRAPE = ("import sys, urllib.request\n"
          f"sys.stdout.write(urllib.request.urlopen('http://{LISTEN}/metrics', timeout=5).read().decode())\n")
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse(text):
    """{(name, ((label, value), ...)): value} of every sample line of the text format."""
    samples = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        match = SAMPLE.match(line)
        assert match, f"not a sample line: {line!r}"
        name, labels, value = match.groups()
        samples[(name, tuple(sorted(LABEL.findall(labels or ""))))] = float(value)
    return samples


class MetricsTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "metrics"
    exporters = {}

    @classmethod
    def tearDownClass(cls):
        for process in cls.exporters.values():
            process.terminate()
            process.communicate(timeout=30)
        super().tearDownClass()

    def folder(self, k):
        return os.path.join(self.c.root(k), "metrics")

    def serve_folder(self, k):
        """Makes node k's metrics folder and starts its exporter on the node's loopback."""
        os.makedirs(self.folder(k), exist_ok=True)
        type(self).exporters[k] = self.c.popen(
            k, EXPORTER, f"--web.listen-address={LISTEN}", "--collector.disable-defaults",
            "--collector.textfile", f"--collector.textfile.directory={self.folder(k)}")

    def scrape(self, k):
        """Node k's samples as its exporter serves them, or None while it does not answer."""
        run = self.c.exec(k, "python3", "-c", SCRAPE, check=False)
        return parse(run.stdout) if run.returncode == 0 else None

    def value(self, k, name, **labels):
        samples = self.scrape(k)
        return None if samples is None else samples.get((name, tuple(sorted(labels.items()))))

    def wait_value(self, k, name, wanted, **labels):
        """Waits until node k's exporter serves `name` with `labels` at `wanted` (a value, or a
        test of the value); the value."""
        test = wanted if callable(wanted) else (lambda v: v == wanted)
        found = cluster.wait_for(lambda: (v := self.value(k, name, **labels)) is not None and test(v) and [v],
                                 f"node {k}: {name}{labels} {wanted}")
        return found[0]

    def wait_cloud(self, k, members, anchors, instance):
        for name, wanted in (("trevel_cloud_members", members), ("trevel_cloud_anchors", anchors),
                             ("trevel_cloud_quorum", 1), ("trevel_directory_instance", instance)):
            self.wait_value(k, name, wanted)

    def committed(self, k):
        return self.value(k, "trevel_directory_updates_committed_total")

    def test_1_two_anchors_with_their_exporters(self):
        for k in NODES:
            self.assertEqual(self.c.reg_query(k, r"HKLM\Software\Tarvo\Trevel\Components\Metrics",
                                              "TextfileDirectory"), ("REG_SZ", self.folder(k)))
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2, with_harrowd=True)
        self.c.agreement(ANCHORS, ANCHORS)
        for k in ANCHORS:
            self.serve_folder(k)

    def test_2_the_anchors_show_the_directory(self):
        instance, _ = self.c.agreement(ANCHORS, ANCHORS)
        for k in ANCHORS:
            with self.subTest(node=k):
                self.wait_cloud(k, members=2, anchors=2, instance=instance)
                self.wait_value(k, "trevel_events_written_total", lambda v: v >= 1, severity="information")
        # Node 2's join was an update of node 1, the only anchor then; node 2 coordinated none.
        self.assertEqual(self.committed(1), 1)
        self.assertEqual(self.value(1, "trevel_requests_answered_total", type="join"), 1)
        self.assertEqual(self.value(1, "trevel_directory_update_duration_seconds_count"), 1)
        self.assertEqual(self.committed(2), 0)

    def test_3_a_join_moves_the_committed_count_and_the_instance(self):
        before, _ = self.c.agreement(ANCHORS, ANCHORS)
        committed = {k: self.committed(k) for k in ANCHORS}
        updates = {k: self.value(k, "trevel_directory_update_duration_seconds_count") for k in ANCHORS}
        self.c.trevel(3, "setup", "join", CLOUD)
        self.start_running(3, with_harrowd=True)
        self.serve_folder(3)
        instance, _ = self.c.agreement(ANCHORS, NODES)
        self.assertEqual(instance, before + 1)
        for k in NODES:
            with self.subTest(node=k):
                self.wait_cloud(k, members=3, anchors=2, instance=instance)
        # One anchor coordinated the join, and its latency was observed once.
        now = {k: self.committed(k) for k in ANCHORS}
        self.assertEqual(sum(now.values()), sum(committed.values()) + 1, now)
        coordinator = next(k for k in ANCHORS if now[k] > committed[k])
        self.assertEqual(self.value(coordinator, "trevel_directory_update_duration_seconds_count"),
                         updates[coordinator] + 1)
        self.assertEqual(self.value(coordinator, "trevel_directory_update_duration_seconds_bucket", le="+Inf"),
                         updates[coordinator] + 1)
        self.assertEqual(self.value(coordinator, "trevel_directory_updates_aborted_total"), 0)

    def test_4_promtool_and_the_exporter_accept_every_file(self):
        for k in NODES:
            for program in ("cairnd", "harrowd"):
                with self.subTest(node=k, program=program):
                    path = os.path.join(self.folder(k), f"trevel_{program}.prom")
                    cluster.wait_for(lambda: os.path.exists(path), f"node {k}: {path}")
                    with open(path, "rb") as text:
                        check = subprocess.run([PROMTOOL, "check", "metrics"], stdin=text,
                                               capture_output=True, text=True)
                    self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
            self.assertEqual(self.value(k, "node_textfile_scrape_error"), 0)

    def test_5_harrowd_shows_its_state_and_its_reports(self):
        self.wait_value(1, "trevel_harrowd_state", 1, state="NoError")
        self.assertEqual(self.value(1, "trevel_harrowd_state", state="ReportReady"), 0)
        self.assertEqual(self.value(1, "trevel_harrowd_reports_total"), 0)
        self.c.trevel(1, "diag", "report")
        self.wait_value(1, "trevel_harrowd_reports_total", 1)
        self.assertEqual(self.value(1, "trevel_harrowd_report_duration_seconds_count"), 1)
        self.c.trevel(1, "diag", "state", "ReportReady")
        self.wait_value(1, "trevel_harrowd_state", 1, state="ReportReady")
        self.assertEqual(self.value(1, "trevel_harrowd_state", state="NoError"), 0)

    def test_6_a_stopped_cairnd_takes_its_file_away(self):
        self.stop(3)
        cluster.wait_for(lambda: not os.path.exists(os.path.join(self.folder(3), "trevel_cairnd.prom")),
                         "node 3's cairnd file gone")
        cluster.wait_for(lambda: (s := self.scrape(3)) is not None and
                         ("trevel_cloud_members", ()) not in s, "node 3's exporter without cairnd's metrics")
        # The directory still holds the stopped member, and the anchors keep quorum.
        instance, _ = self.c.agreement(ANCHORS, ANCHORS)
        self.wait_cloud(1, members=3, anchors=2, instance=instance)

    def test_7_a_node_that_loses_quorum_shows_it(self):
        self.c.cut(2)
        self.wait_value(1, "trevel_cloud_quorum", 0)
        self.assertEqual(self.value(1, "trevel_cloud_members"), 3)


if __name__ == "__main__":
    cluster.main()
