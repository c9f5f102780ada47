#!/usr/bin/env python3
"""Directories that converge after a crash in the middle of a change. Anchors 1, 2 and 3 make the
cloud; node 4 joins through node 1, the only anchor that hears client requests (nodes 2 and 3
drop them through the fault-insertion library), and node 1 is killed at a chosen step of that
join. Once the faults stop and node 1 is back, every anchor holds the same directory and the
cloud can change again.

- Killed while its change notice is on its way (each copy delayed by 5 s): node 1 had committed
  the join before it told anyone, so its own registry holds what the others applied.
- Its notice lost, then killed: the others never applied the join. Once node 1 is back, the
  anchors that are behind find it ahead and take its directory.
- Its notice lost, then killed, and node 5 leaves through another anchor meanwhile: two
  different directories under one instance. Once node 1 is back, it gives up its copy for the
  one the other two anchors hold."""

import cluster
from cluster import ENGINE_KEY, wait_for

CLOUD = "Converge"
CONMAN_PARAMS = ENGINE_KEY + "\\ConmanParams"
ANCHORS = [1, 2, 3]


class ConvergenceTest(cluster.ClusterTestCase):
    NODES = 5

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

    def clear_faults(self):
        for k in range(1, self.NODES + 1):
            self.cluster.trevel(k, "faults", "clear")

    def commit_join_and_kill(self):
        """Node 1 commits node 4's join with its notice lost and is killed; node 4's start, which
        has no answer, is ended too, so that it cannot ask another anchor meanwhile. Until then
        nodes 2 and 3 hear nothing of node 4 and no heartbeat of node 1 or node 5, which would
        tell them of node 1's instance and heal the lost notice before the kill."""
        c = self.cluster
        for k in (2, 3):
            c.deafen(k, 4, heartbeats_of=(1, 5))
        self.arm(1, "set", "MAIN_XMIT", "0", "0", "0x04")
        start = self.kill_coordinator_during_join(1, "node 1 committing node 4's join")
        c.kill(4)
        start.communicate(timeout=cluster.VERB_TIMEOUT)
        for k in (2, 3):
            c.hear_again(k)
        self.assertNotIn("NODE4", self.entries(2)[1], "the notice never reached node 2")

    def kill_coordinator_during_join(self, seen_on, what):
        """Node 4 joins through node 1, which is killed once node `seen_on`'s registry lists
        node 4; the join's start, still running."""
        c = self.cluster
        c.trevel(4, "setup", "join", CLOUD)
        start = c.start_async(4)
        wait_for(lambda: "NODE4" in self.entries(seen_on)[1], what, deadline=cluster.START_DEADLINE, interval=0.2)
        c.kill(1)
        return start

    def entries(self, k):
        directory = self.cluster.registry_directory(k)
        return (directory[0], sorted(directory[1])) if directory else None

    def test_a_coordinator_killed_while_its_notice_is_delayed_had_committed_first(self):
        c = self.cluster
        self.arm(1, "set", "MAIN_XMIT", "2", "5000", "0x04")
        # Killed once the first copy of the notice has reached node 2; the second is 5 s away.
        start = self.kill_coordinator_during_join(2, "node 2 applying the notice of node 4's join")
        start.communicate(timeout=cluster.VERB_TIMEOUT)
        applied = self.entries(2)
        self.assertEqual(self.entries(1), applied, "the killed coordinator's registry holds the change")

        self.clear_faults()
        c.start(1)
        if c.program_pid(4, "cairnd") is None:
            c.kill(4)  # its start ended without an answer: the next one begins afresh
            c.start(4)
        c.agreement(ANCHORS, [1, 2, 3, 4], deadline=60)
        c.stop(4, "leave")
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertNotIn("NODE4", nodes, "the cloud changes again")

    def test_a_coordinator_back_after_its_notice_was_lost_is_caught_up_with(self):
        c = self.cluster
        self.commit_join_and_kill()
        self.clear_faults()
        c.start(1)
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertIn("NODE4", nodes, "the anchors behind took node 1's directory")
        c.start(4)
        c.stop(4, "leave")
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertNotIn("NODE4", nodes, "the cloud changes again")

    def test_two_directories_under_one_instance_become_the_one_a_quorum_holds(self):
        c = self.cluster
        c.trevel(5, "setup", "join", CLOUD)
        c.start(5)
        self.commit_join_and_kill()
        self.clear_faults()
        c.stop(5, "leave")
        held, others = self.entries(1), self.entries(2)
        self.assertEqual(held[0], others[0], "one instance")
        self.assertNotEqual(held[1], others[1], "two directories")
        c.start(1)
        instance, nodes = c.agreement(ANCHORS, ANCHORS, deadline=60)
        self.assertEqual(sorted(nodes), ["NODE1", "NODE2", "NODE3"], "the copy nodes 2 and 3 hold")
        c.trevel(4, "setup", "join", CLOUD)
        c.start(4)
        instance, nodes = c.agreement(ANCHORS, [1, 2, 3, 4], deadline=60)
        self.assertIn("NODE4", nodes, "the cloud changes again")


if __name__ == "__main__":
    cluster.main()
