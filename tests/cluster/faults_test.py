#!/usr/bin/env python3
"""Fault insertion on one cloud of six namespaces, every node's cairnd started with "LoadTcl" so
that it loads the fault-insertion test library, armed step by step through `trevel faults`:

1. LoseAnchority asked of the only anchor answers CLSTATUS_LASTANCHOR and changes nothing.
2. With every notice sent three times (MAIN_XMIT, class 0x04, count 3) four nodes join; the
   directories still agree, and the coordinator sent each notice three times and each reply once.
3. A node whose client engine ignores every reply (CLIENT_RECV, count 0) cannot find itself in
   the cloud: its start-up ends each attempt with CLSTATUS_CMTIMEOUT.
4. A cut wire with A = members {0, 1} and B = {2, 3} splits the four anchors: a join coordinated
   by either side fails. The engines still hear each other's heartbeats (the wire is cut only in
   the configuration managers), so by the votes both sides keep quorum, and the update fails for
   want of the other side's answers: CLSTATUS_CMTIMEOUT. Nothing changes on either side.
5. A cut that leaves one non-anchor alone lets the anchors commit a join that the lone node
   misses; its synchronisation fails while the wire is cut and succeeds once it is whole again,
   and every directory agrees.

Each step builds on the ones before; when one fails, the later ones are skipped."""

import cluster
from cluster import ENGINE_KEY, START_DEADLINE, engine_copy, wait_for

CLOUD = "Faults"
CONMAN_PARAMS = ENGINE_KEY + "\\ConmanParams"
# A join whose coordinator times out: its prepare, then its abort, each four passes of 2 s.
SPLIT_DEADLINE = 45

LASTANCHOR = "0xe6660052"
CMTIMEOUT_TEXT = "did not answer in time"

def sent_records(trace):
    """The message names of the records a `trevel trace` listing shows as sent, in order."""
    names = []
    lines = trace.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("sent ") and i + 1 < len(lines):
            names.append(lines[i + 1].strip().split(",")[0])
    return names


class FaultsTest(cluster.SharedClusterTestCase):
    NODES = 6
    LOGS = "faults"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            for k in range(1, cls.NODES + 1):
                cls.c.trevel(k, "reg", "set", CONMAN_PARAMS, "LoadTcl", "REG_DWORD", "1")
                cls.c.trevel(k, "reg", "set", CONMAN_PARAMS, "Tracing", "REG_DWORD", "1")
        except BaseException:
            cls.tearDownClass()
            raise

    # --- verbs --------------------------------------------------------------------------------

    def faults(self, nodes, *words):
        for k in nodes:
            self.c.trevel(k, "faults", *words)

    def join(self, k, anchor):
        self.c.trevel(k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))
        self.start_running(k)

    def start_ending(self, k, event):
        """Starts node k, whose cairnd is expected to end at start-up with `event`; that event."""
        events = self.start_failing(k, deadline=SPLIT_DEADLINE)
        found = [e for e in events if e.name == event]
        self.assertEqual(len(found), 1, [e.name for e in events])
        return found[0]

    def agreement(self, anchors, nodes):
        return self.c.agreement(anchors, nodes, deadline=30)

    def results(self, k):
        listing = self.c.trevel(k, "faults", "show")
        return listing.split("results:\n", 1)[1].splitlines() if "results:\n" in listing else []

    def sent(self, k):
        return sent_records(self.c.exec(k, "sh", "-c", 'trevel trace "$TREVEL_ROOT"/log/*.trc').stdout)

    # --- the steps ----------------------------------------------------------------------------

    def test_1_the_only_anchor_keeps_its_anchor_status(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.assertEqual(self.count(1, "CMEV_LOADTCLOK"), 1)
        before = self.agreement([1], [1])
        call = self.c.trevel(1, "faults", "call", "LoseAnchority").strip()
        wait_for(lambda: any(r.startswith(f"{call} LoseAnchority ") for r in self.results(1)),
                 "the result of LoseAnchority")
        self.assertIn(f"{call} LoseAnchority {LASTANCHOR}", self.results(1))
        self.assertEqual(self.agreement([1], [1]), before)
        self.assertEqual(before[1], {"NODE1": ("0.0", True, 1)})

    def test_2_notices_sent_three_times_break_nothing(self):
        self.faults(range(1, self.NODES + 1), "set", "MAIN_XMIT", "3", "0", "0x04")
        for k, anchor in ((2, True), (3, True), (4, True), (5, False)):
            self.join(k, anchor)
        instance, nodes = self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5])
        self.assertEqual(instance, 5)
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1), "NODE3": ("0.2", True, 1),
                                 "NODE4": ("0.3", True, 1), "NODE5": ("0.4", False, 0)})
        # Node 1, the only anchor then, coordinated the first join at least.
        sent = self.sent(1)
        notices, replies = sent.count("CMMSG_NODE_ADDED"), sent.count("CMMSG_JOIN reply")
        self.assertGreaterEqual(replies, 1, sent)
        self.assertEqual(notices, 3 * replies, sent)
        self.faults(range(1, self.NODES + 1), "clear", "MAIN_XMIT")

    def test_3_ignored_replies_end_client_operations_in_a_time_out(self):
        self.faults([5], "set", "CLIENT_RECV", "0", "0")
        self.stop(5)
        before = len(self.c.events(5))
        self.c.start(5, begun=True)
        failure = wait_for(lambda: [e for e in self.c.events(5)[before:] if e.name == "CMEV_NODEFACTS2"],
                           "node 5 failing to find itself", deadline=START_DEADLINE)
        self.assertIn(CMTIMEOUT_TEXT, failure[0].text)
        self.c.stop(5)
        self.faults([5], "clear")
        self.start_running(5)
        self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5])

    def test_4_a_cut_wire_splits_the_cloud(self):
        before = self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5])
        self.faults(range(1, self.NODES + 1), "set", "CUT_WIRE", "A=0,1", "B=2,3")
        sides = {"A": [1, 2], "B": [3, 4]}
        for side, other in (("A", "B"), ("B", "A")):
            with self.subTest(side=side):
                # Only this side's anchors hear the joining node; the wire cuts the rest.
                self.faults(sides[other], "set", "MAIN_RECV", "0", "0", "0x02")
                self.faults(sides[side], "clear", "MAIN_RECV")
                errors = {k: self.count(k, "CMEV_NODEADDERR") for k in range(1, 5)}
                self.c.trevel(6, "setup", "join", CLOUD)
                failure = self.start_ending(6, "CMEV_JOINFAIL")
                self.assertIn(CMTIMEOUT_TEXT, failure.text)
                coordinators = lambda: [k for k in range(1, 5) if self.count(k, "CMEV_NODEADDERR") > errors[k]]
                wait_for(coordinators, f"side {side} giving up the join", deadline=SPLIT_DEADLINE)
                self.assertEqual(len(coordinators()), 1)
                self.assertIn(coordinators()[0], sides[side])
                added = [e for e in self.c.events(coordinators()[0]) if e.name == "CMEV_NODEADDERR"][-1]
                self.assertIn(CMTIMEOUT_TEXT, added.text)
        self.assertEqual(self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5]), before, "nothing changed")

    def test_5_after_the_cut_every_directory_agrees(self):
        instance, _ = self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5])
        # The anchors and the joining node on one side, node 5 (member 4) alone on the other.
        self.faults(range(1, self.NODES + 1), "clear", "MAIN_RECV")
        self.faults(range(1, self.NODES + 1), "set", "CUT_WIRE", "A=0,1,2,3,5", "B=4")
        before = len(self.c.events(5))
        self.start_running(6)
        wait_for(lambda: engine_copy(self.c.engine_status(1))[0] == instance + 1, "node 6 in the directory")
        # Node 5 missed the notice; its engine hears the cloud ahead and asks for a
        # synchronisation, which cannot reach an anchor through the cut.
        wait_for(lambda: "CMEV_SYNCDIRFAIL" in [e.name for e in self.c.events(5)[before:]],
                 "node 5 failing to synchronise", deadline=SPLIT_DEADLINE)
        self.assertEqual(engine_copy(self.c.engine_status(5))[0], instance)
        self.faults(range(1, self.NODES + 1), "clear")
        after, nodes = self.agreement([1, 2, 3, 4], [1, 2, 3, 4, 5, 6])
        self.assertEqual(after, instance + 1)
        self.assertEqual(nodes["NODE6"], ("0.5", False, 0))
        self.assertIn("CMEV_SYNCDIR", [e.name for e in self.c.events(5)[before:]])

if __name__ == "__main__":
    cluster.main()
