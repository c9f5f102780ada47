#!/usr/bin/env python3
"""Directories that converge after a crash in the middle of a change. Anchors 1, 2 and 3 make the
cloud; node 4 joins through node 1, the only anchor that hears client requests (nodes 2 and 3
drop them through the fault-insertion library), and node 1 is killed at a chosen step of that
join. Once the faults stop and node 1 is back, every anchor holds the same directory and the
cloud can change again.

- Killed while its change notice is on its way (each copy delayed by 5 s): node 1 had committed
  the join before it told anyone, so its own registry holds what the others applied."""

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


if __name__ == "__main__":
    cluster.main()
