#!/usr/bin/env python3
"""Directories that converge after a crash in the middle of a change. Anchors 1, 2 and 3 make the
cloud; node 4 joins through node 1, the only anchor that hears client requests (nodes 2 and 3
drop them through the fault-insertion library), and node 1 is killed at a chosen step of that
join. Once the faults stop and node 1 is back, every anchor holds the same directory and the
cloud can change again.

- Killed while its change notice is on its way (each copy delayed by 5 s): node 1 had committed
  the join before it told anyone, so its own registry holds what the others applied.
- Its notice lost, then killed once it committed (the engines of nodes 2 and 3 deaf to nodes 1
  and 4 until then): nodes 2 and 3 are behind, and while node 1 is away no anchor they reach is
  ahead. Node 4's heartbeats still tell them the cloud is ahead, so
  they keep asking, and once node 1 is back they find it and catch up."""

import cluster
from cluster import ENGINE_KEY, wait_for

CLOUD = "Converge"
CONMAN_PARAMS = ENGINE_KEY + "\\ConmanParams"
ANCHORS = [1, 2, 3]


class ConvergenceTest(cluster.ClusterTestCase):
    NODES = 4

    def setUp(self):
        super().setUp()
        c = self.cluster
        for k in range(1, self.NODES + 1):
            c.trevel(k, "reg", "set", CONMAN_PARAMS, "LoadTcl", "REG_DWORD", "1")
        c.trevel(1, "setup", "create", CLOUD)
        c.start(1)
        for k in (2, 3):
            c.trevel(k, "setup", "join", CLOUD, "--anchor")
            c.start(k)
        c.agreement(ANCHORS, ANCHORS)
        # Client requests reach node 1 alone, so that it coordinates every change.
        for k in (2, 3):
            self.arm(k, "set", "MAIN_RECV", "0", "0", "0x02")

    def arm(self, k, *words):
        """`trevel faults WORDS` in node k, once its library has read them: a call made after
        them has its result."""
        c = self.cluster
        c.trevel(k, "faults", *words)
        call = c.trevel(k, "faults", "call", "TclFail1", "armed").strip()
        wait_for(lambda: f"\n{call} " in "\n" + c.trevel(k, "faults", "show").split("results:\n", 1)[-1],
                 f"node {k}'s fault library reading its faults")

    def events_named(self, k, name):
        return [e for e in self.cluster.events(k) if e.name == name]

    def entries(self, k):
        directory = self.cluster.registry_directory(k)
        return (directory[0], sorted(directory[1])) if directory else None

    def test_a_coordinator_killed_while_its_notice_is_delayed_had_committed_first(self):
        c = self.cluster
        self.arm(1, "set", "MAIN_XMIT", "2", "5000", "0x04")
        c.trevel(4, "setup", "join", CLOUD)
        start = c.start_async(4)
        # The first copy of the notice has reached node 2; the second is 5 s away.
        wait_for(lambda: "NODE4" in self.entries(2)[1], "node 2 applying the notice of node 4's join",
                 deadline=cluster.START_DEADLINE, interval=0.2)
        c.kill(1)
        start.communicate(timeout=cluster.VERB_TIMEOUT)
        applied = self.entries(2)
        self.assertEqual(self.entries(1), applied, "the killed coordinator's registry holds the change")

        for k in range(1, self.NODES + 1):
            c.trevel(k, "faults", "clear")
        c.start(1)
        if c.program_pid(4, "cairnd") is None:
            c.kill(4)  # its start ended without an answer: the next one begins afresh
            c.start(4)
        c.agreement(ANCHORS, [1, 2, 3, 4], deadline=60)
        c.stop(4, "leave")
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertNotIn("NODE4", nodes, "the cloud changes again")

    def test_anchors_behind_a_coordinator_that_was_away_catch_up_once_it_is_back(self):
        c = self.cluster
        before = {k: len(self.events_named(k, "CMEV_CLENGSYNCDIR")) for k in (2, 3)}
        self.arm(1, "set", "MAIN_XMIT", "0", "0", "0x04")
        # Nodes 2 and 3 hear nothing of node 4, nor node 1's heartbeats, until node 1 is gone.
        for k in (2, 3):
            c.deafen(k, 4, heartbeats_of=[1])
        c.trevel(4, "setup", "join", CLOUD)
        c.start(4)
        ahead = self.entries(1)
        self.assertIn("NODE4", ahead[1])
        c.kill(1)
        for k in range(1, self.NODES + 1):
            c.trevel(k, "faults", "clear")
        # Nodes 2 and 3 hear of the instance from node 4, look for it and find only each other.
        for k in (2, 3):
            c.hear_again(k)
        for k in (2, 3):
            wait_for(lambda: len(self.events_named(k, "CMEV_CLENGSYNCDIR")) > before[k],
                     f"node {k} finding no anchor ahead", deadline=30, interval=0.5)
            self.assertNotIn("NODE4", self.entries(k)[1])
        c.start(1)
        instance, nodes = c.agreement(ANCHORS, [1, 2, 3, 4], deadline=90)
        self.assertEqual((instance, "NODE4" in nodes), (ahead[0], True))
        c.stop(4, "leave")
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertNotIn("NODE4", nodes, "the cloud changes again")


if __name__ == "__main__":
    cluster.main()
