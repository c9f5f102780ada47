#!/usr/bin/env python3
"""An anchor whose disk is full, step after step on one cloud of four namespaces: node 1 creates
"Alpha" and node 2 joins as an anchor; node 2's machine root then moves onto a tmpfs of 3 MB,
which is filled up while node 2 runs, so that its registry cannot grow.

Every directory update needs node 2, and none can be made: a join through node 1 ends at its
first attempt with the disk-full error, node 1 naming node 2 as the anchor that refused it; a
join through node 2 is answered with the same error at once; node 2 reports once that it cannot
write its registry, whatever the number of updates it refused. Nothing is lost: both anchors
keep the directory they had, and node 2's registry passes SQLite's integrity check. Once there
is room again node 2 says so at its next change, and both joins work.

Node 2's event log keeps room that was reserved before the disk filled (as in the field, where
the full node's event store still took records), so that its report can be read. A joining node
finds the anchor that answers first; each join is steered to one anchor by having the bridge
drop what the other anchor sends the joiner (Cluster.deafen)."""

import subprocess

import cluster
from cluster import wait_for
from small_disk import SmallDisk

CLOUD = "Alpha"
DISK_SIZE = "3m"
DISK_FULL_TEXT = "There is not enough space on the disk."
BUSY_TEXT = "The node directory is busy; try again later."
INTEGRITY_CHECK = ("import sqlite3, sys; "
                   "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True); "
                   "print(db.execute('pragma integrity_check').fetchone()[0])")


class DiskFullTest(cluster.SharedClusterTestCase):
    NODES = 4
    LOGS = "diskfull"
    disk = None

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.disk is not None:
                cls.disk.unmount()
        finally:
            super().tearDownClass()

    # --- verbs --------------------------------------------------------------------------------

    def join(self, k):
        self.c.trevel(k, "setup", "join", CLOUD)

    def events_named(self, k, name):
        return [e for e in self.c.events(k) if e.name == name]

    def failed_join(self, k, through):
        """Node k joins while it hears of the anchors only node `through`; the text of its
        CMEV_JOINFAIL."""
        self.join(k)
        self.c.deafen(k, *(j for j in (1, 2) if j != through))
        events = self.start_failing(k)
        failures = [e for e in events if e.name == "CMEV_JOINFAIL"]
        self.assertTrue(failures, f"node {k}: no CMEV_JOINFAIL in {[e.name for e in events]}")
        return failures[-1].text

    def registries(self):
        return {k: self.c.registry_directory(k) for k in (1, 2)}

    # --- the steps ----------------------------------------------------------------------------

    def test_1_two_anchors_and_a_small_disk(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2)
        self.c.agreement([1, 2], [1, 2])
        self.stop(2)
        type(self).disk = SmallDisk(self.c, 2)
        self.disk.mount(DISK_SIZE)
        self.start_running(2)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1)})
        type(self).before = self.registries()

    def test_2_a_join_through_the_other_anchor_names_the_full_one(self):
        self.disk.fill()
        text = self.failed_join(3, through=1)
        self.assertIn(DISK_FULL_TEXT, text)
        self.assertIn("after 1 attempts", text, "a full disk is not retried as a busy directory is")

        refusals = self.events_named(1, "CMEV_UPDREFUSED")
        self.assertEqual(len(refusals), 1, [e.text for e in refusals])
        self.assertIn("NODE2", refusals[0].text)
        self.assertIn("NODE3", refusals[0].text)
        self.assertIn(DISK_FULL_TEXT, refusals[0].text)
        add_errors = self.events_named(1, "CMEV_NODEADDERR")
        self.assertEqual(len(add_errors), 1, [e.text for e in add_errors])
        self.assertIn(DISK_FULL_TEXT, add_errors[0].text)

        reports = wait_for(lambda: self.events_named(2, "CMEV_NODEDIRWRITE"), "node 2 reporting its registry")
        self.assertEqual(len(reports), 1)
        self.assertIn(DISK_FULL_TEXT, reports[0].text)

    def test_3_a_join_through_the_full_anchor_is_answered_at_once(self):
        text = self.failed_join(4, through=2)
        self.assertIn(DISK_FULL_TEXT, text)
        self.assertNotIn(BUSY_TEXT, text)
        self.assertIn("after 1 attempts", text)
        self.assertEqual(len(self.events_named(2, "CMEV_NODEDIRWRITE")), 1, "once for the series")
        self.assertEqual(len(self.events_named(1, "CMEV_UPDREFUSED")), 1, "node 1 was not asked")

    def test_4_nothing_was_lost(self):
        self.assertEqual(self.registries(), self.before)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(set(nodes), {"NODE1", "NODE2"})
        run = self.c.exec(2, "sh", "-c", 'python3 -c "$1" "$TREVEL_ROOT/registry.db"', "sh", INTEGRITY_CHECK)
        self.assertEqual(run.stdout.strip(), "ok")

    def test_5_once_there_is_room_again_joins_work(self):
        self.disk.free()
        for k in (3, 4):
            self.c.hear_again(k)
            self.start_running(k)
            self.assertIn("CMEV_JOINEDN", self.c.event_names(k))
        instance, nodes = self.c.agreement([1, 2], [1, 2, 3, 4])
        self.assertEqual(instance, self.before[1][0] + 2)
        self.assertEqual(set(nodes), {"NODE1", "NODE2", "NODE3", "NODE4"})
        self.assertEqual(len(self.events_named(2, "CMEV_NODEDIRWRITEOK")), 1)
        self.assertEqual(len(self.events_named(2, "CMEV_NODEDIRWRITE")), 1)


if __name__ == "__main__":
    cluster.main()
