#!/usr/bin/env python3
"""Directory synchronisation on one cloud of seven namespaces: three anchors and two non-anchors
form "Alpha"; the anchor node 2 and the non-anchor node 5 are cut off while node 4 leaves and
nodes 6 and 7 join (node 6 takes the identifier 0.3 that node 4 left); once their cables are back
their engines hear the cloud ahead, ask for a resynchronisation, and the Synch thread brings each
up to date: the anchor's registry and both engines end at the cloud's instance with the same
directory, node 4 gone and 0.3 learnt again as the new machine.

Each step builds on the ones before; when one fails, the later ones are skipped."""

import re

import cluster
from cluster import wait_for

CLOUD = "Alpha"
CONMAN_PARAMS = cluster.ENGINE_KEY + "\\ConmanParams"
ANCHORS = (1, 2, 3)


class SynchTest(cluster.SharedClusterTestCase):
    NODES = 7
    LOGS = "synch"

    # --- verbs --------------------------------------------------------------------------------

    def join(self, k, anchor):
        self.c.trevel(k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))
        self.start_running(k)

    def start_traced(self, k):
        self.c.trevel(k, "reg", "set", CONMAN_PARAMS, "Tracing", "REG_DWORD", "1")
        self.start_running(k)

    def trace(self, k):
        return self.c.exec(k, "sh", "-c", 'trevel trace "$TREVEL_ROOT/log/cairnd.trc"').stdout

    # --- the steps ----------------------------------------------------------------------------

    def test_1_the_cloud_forms(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_traced(2)
        self.join(3, anchor=True)
        self.join(4, anchor=False)
        self.c.trevel(5, "setup", "join", CLOUD)
        self.start_traced(5)
        instance, nodes = self.c.agreement(ANCHORS, [1, 2, 3, 4, 5])
        self.assertEqual(instance, 5)
        self.assertEqual(nodes["NODE4"], ("0.3", False, 0))

    def test_2_the_cloud_changes_while_two_nodes_are_cut_off(self):
        for k in (2, 5):
            self.c.cut(k)
        for k in (2, 5):
            self.wait_seen_down(k, by=[1, 3, 4])
        self.c.stop(4, "leave")
        self.assertIn("CMEV_LEFTCLOUD", self.c.event_names(4))
        for j in (1, 3):
            wait_for(lambda: not re.search(r"^node NODE4 .* up$", self.c.engine_status(j), re.M),
                     f"node {j} no longer counting node 4", deadline=15)
        self.join(6, anchor=False)
        self.join(7, anchor=False)
        instance, nodes = self.c.agreement([1, 3], [1, 3, 6, 7])
        self.assertEqual(instance, 8, "a leave and two joins")
        self.assertEqual(nodes["NODE6"], ("0.3", False, 0), "the identifier node 4 left")
        self.assertNotIn("NODE4", nodes)
        for k in (2, 5):
            left_behind, _ = cluster.engine_copy(self.c.engine_status(k))
            self.assertEqual(left_behind, 5, f"node {k} heard nothing")

    def test_3_the_cut_off_nodes_catch_up_once_they_are_back(self):
        for k in (2, 5):
            self.c.restore(k)
        instance, nodes = self.c.agreement(ANCHORS, [1, 2, 3, 5, 6, 7], deadline=60)
        self.assertEqual(instance, 8)
        self.assertEqual({n: clid for n, (clid, _, _) in nodes.items()},
                         {"NODE1": "0.0", "NODE2": "0.1", "NODE3": "0.2", "NODE6": "0.3", "NODE5": "0.4",
                          "NODE7": "0.5"})
        synced = [e for e in self.c.events(2) if e.name == "CMEV_SYNCDIR"]
        self.assertEqual(len(synced), 1, self.c.event_names(2))
        self.assertIn("at instance 8", synced[0].text)
        self.assertRegex(synced[0].text, r"from NODE[13] ")
        for k in (2, 5):
            self.assertIn('"sync: 0.3 is NODE6, was NODE4; replaced"', self.trace(k), f"node {k}")


if __name__ == "__main__":
    cluster.main()
