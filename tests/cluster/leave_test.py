#!/usr/bin/env python3
"""Leaving and ending a cloud, step after step on four namespaces: node 4 creates a cloud of its
own and ends it with a leave, and cannot start again until a new setup; in "Alpha", a plain stop
of one of two one-vote anchors gives the role up for its next start, and changes nothing once a
third node is in; a non-anchor stopped with --anchor comes back as an anchor; an anchor of three
leaves; a leave without quorum, and the last anchor's leave while non-anchors remain, are plain
stops that keep the node's registry. After each step every anchor's registry directory and every
engine's copy agree.

Each step builds on the ones before; when one fails, the later ones are skipped."""

import re

import cluster
from cluster import ENGINE_KEY, PARAMETERS, wait_for

CLOUD = "Alpha"
SETUP_SIGNAL = ENGINE_KEY + "\\SetupSignal"


class LeaveTest(cluster.SharedClusterTestCase):
    NODES = 4
    LOGS = "leave"

    # --- verbs --------------------------------------------------------------------------------

    def reg(self, k, key, name):
        return self.c.reg_query(k, key, name)

    def startup_mode(self, k):
        value = self.reg(k, PARAMETERS, "StartupMode")
        return int(value[1], 16) if value else None

    def setup_signal(self, k):
        return int(self.reg(k, SETUP_SIGNAL, "SetupSignal")[1], 16)

    def wait_running(self, k, before):
        """Waits until node k, started after it had `before` CMEV_STARTING events, runs."""
        wait_for(lambda: self.count(k, "CMEV_STARTING") > before and "phase: run" in self.c.engine_status(k),
                 f"node {k} running", deadline=cluster.START_DEADLINE)

    def stop_with(self, k, *ctl):
        """`trevel ctl CTL` in node k, waiting until cairnd and its engine have ended; the events of
        that stop."""
        before = len(self.c.events(k))
        self.c.stop(k, *ctl)
        return self.c.events(k)[before:]

    @staticmethod
    def names(events):
        return [e.name for e in events]

    def assert_order(self, events, *names):
        """Each of `names` happened in `events`, in this order."""
        seen = self.names(events)
        for name in names:
            self.assertIn(name, seen)
        self.assertEqual([seen.index(n) for n in names], sorted(seen.index(n) for n in names), seen)

    def assert_forgot_the_cloud(self, k):
        self.assertIsNone(self.reg(k, PARAMETERS, "CloudName"))
        self.assertIsNone(self.reg(k, PARAMETERS, "StartupMode"))
        self.assertIsNone(self.c.registry_directory(k), "the directory went with the cloud")
        for key in ("Parameters", "ReverseNodeDir"):
            run = self.c.exec(k, "trevel", "reg", "query", ENGINE_KEY + "\\" + key, check=False)
            self.assertNotEqual(run.returncode, 0, f"node {k} still has {key}")

    def assert_plain_stop_refusing_the_leave(self, k, events, reason):
        """A leave refused for `reason` (the status's words): a plain stop that keeps the node's
        cloud."""
        refused = [e for e in events if e.name == "CMEV_LEAVEFAIL"]
        self.assertEqual(len(refused), 1, self.names(events))
        self.assertIn(f"cloud {CLOUD} (attempts: 0): {reason}", refused[0].text)
        self.assertNotIn("CMEV_LEFTCLOUD", self.names(events))
        self.assertNotIn("CMEV_BECOMENOTANCHOR", self.names(events))
        self.assertEqual(self.reg(k, PARAMETERS, "CloudName"), ("REG_SZ", CLOUD))
        self.assertEqual(self.startup_mode(k), 0)
        self.assertIn(f"NODE{k}", self.c.registry_directory(k)[1])

    # --- the steps ----------------------------------------------------------------------------

    def test_1_the_only_node_ends_its_cloud_with_a_leave(self):
        # Both creators wait out the silence of the network at the same time.
        self.c.trevel(1, "setup", "create", CLOUD)
        self.c.trevel(4, "setup", "create", "Solo")
        self.c.start(1, begun=True)
        self.c.start(4, begun=True)
        self.wait_running(1, 0)
        self.wait_running(4, 0)
        self.assertEqual(self.setup_signal(4), 1, "set to 0 by the setup, 1 after the start")

        events = self.stop_with(4, "leave")
        self.assert_order(events, "CMEV_SHUTDOWN", "CMEV_LEFTCLOUD")
        left = [e for e in events if e.name == "CMEV_LEFTCLOUD"][0]
        self.assertIn("left the cloud Solo", left.text)
        self.assertIn("[data: 4 bytes: 01 00 00 00]", left.text, "one attempt: nobody was asked")
        for name in ("CMEV_LEAVEFAIL", "CMEV_BECOMENOTANCHOR", "CMEV_BENOTANCHFAIL"):
            self.assertNotIn(name, self.names(events))
        self.assert_forgot_the_cloud(4)
        self.assertEqual(self.setup_signal(4), 2)

        refused = self.start_failing(4)
        bad = [e for e in refused if e.name == "CMEV_BADSTART"]
        self.assertEqual(len(bad), 1, self.names(refused))
        self.assertIn("CloudName", bad[0].text)
        self.assertEqual(self.setup_signal(4), 2)
        self.c.stop(4)

    def test_2_one_of_two_one_vote_anchors_gives_the_role_up_until_its_next_start(self):
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1)})

        events = self.stop_with(2)
        self.assert_order(events, "CMEV_BECOMENOTANCHOR", "CMEV_SHUTDOWN")
        self.assertEqual(self.startup_mode(2), 0x300)
        # Node 1 keeps the quorum on its own: the cloud lists node 2 as a non-anchor.
        _, nodes = self.c.agreement([1], [1])
        self.assertEqual(nodes["NODE2"], ("0.1", False, 0))

        self.start_running(2)
        self.assertIn("CMEV_BECOMEANCHOR", self.c.event_names(2))
        self.assertEqual(self.startup_mode(2), 0)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(nodes["NODE2"], ("0.1", True, 1))

    def test_3_with_a_third_node_a_plain_stop_keeps_the_role(self):
        self.c.trevel(3, "setup", "join", CLOUD)
        self.start_running(3)
        before = self.c.agreement([1, 2], [1, 2, 3])

        events = self.stop_with(2)
        self.assertIn("CMEV_SHUTDOWN", self.names(events))
        self.assertNotIn("CMEV_BECOMENOTANCHOR", self.names(events))
        self.assertEqual(self.startup_mode(2), 0)
        self.wait_seen_down(2, by=[1, 3])
        self.start_running(2)
        self.assertEqual(self.c.agreement([1, 2], [1, 2, 3]), before, "nothing changed")

    def test_4_a_non_anchor_stopped_with_anchor_becomes_one_at_its_next_start(self):
        events = self.stop_with(3, "stop", "--anchor")
        self.assert_order(events, "CMEV_SHUTDOWN", "CMEV_DEFERANCHOR")
        self.assertEqual(self.startup_mode(3), 0x100)
        self.start_running(3)
        self.assertIn("CMEV_BECOMEANCHOR", self.c.event_names(3))
        self.assertEqual(self.startup_mode(3), 0)
        _, nodes = self.c.agreement([1, 2, 3], [1, 2, 3])
        self.assertEqual(nodes["NODE3"], ("0.2", True, 1))

    def test_5_an_anchor_of_three_gives_its_role_up_and_leaves(self):
        signal = self.setup_signal(3)
        events = self.stop_with(3, "leave")
        self.assert_order(events, "CMEV_BECOMENOTANCHOR", "CMEV_SHUTDOWN", "CMEV_LEFTCLOUD")
        self.assertNotIn("CMEV_LEAVEFAIL", self.names(events))
        self.assert_forgot_the_cloud(3)
        self.assertEqual(self.setup_signal(3), signal + 1)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(set(nodes), {"NODE1", "NODE2"}, "no directory and no engine lists node 3")

    def test_6_a_leave_without_quorum_is_a_plain_stop(self):
        # Node 4 takes part again once set up anew.
        self.c.trevel(4, "setup", "join", CLOUD)
        self.start_running(4)
        self.c.agreement([1, 2], [1, 2, 4])
        self.c.kill(2)
        self.wait_seen_down(2, by=[1])

        events = self.stop_with(1, "leave")
        self.assert_plain_stop_refusing_the_leave(1, events, "The cloud does not have a quorum.")
        for k in (1, 2):
            self.start_running(k)
        _, nodes = self.c.agreement([1, 2], [1, 2, 4])
        self.assertEqual(set(nodes), {"NODE1", "NODE2", "NODE4"})

    def test_7_the_last_anchor_refuses_to_leave_its_non_anchors(self):
        events = self.stop_with(2, "stop", "--no-anchor")
        self.assert_order(events, "CMEV_SHUTDOWN", "CMEV_BECOMENOTANCHOR")
        self.assertEqual(self.startup_mode(2), 0)
        self.start_running(2)
        _, nodes = self.c.agreement([1], [1, 2, 4])
        self.assertEqual(nodes["NODE2"], ("0.1", False, 0))

        events = self.stop_with(1, "leave")
        self.assert_plain_stop_refusing_the_leave(1, events, "This is the last anchor node of the cloud.")
        self.assertTrue(re.search(r"^node NODE1 ", self.c.engine_status(2), re.M), "the cloud still lists node 1")


if __name__ == "__main__":
    cluster.main()
