#!/usr/bin/env python3
"""Pick-node elections on one cloud of three anchors, step after step: node 1 creates "Alpha" and,
the only live anchor, picks itself at once for both pick identifiers; nodes 2 and 3 join as
anchors 0.1 and 0.2, and whichever engine asks first, every engine hears JPickedNode with 0.2 and
status 0; both identifiers run at the same time without disturbing each other; 0.2 killed during
a run leaves 0.0 and 0.1 agreeing on 0.1; a service stopped during a run ends it with
CLSTATUS_TIMEOUT.

Elections are asked for through the stand-in engine (`trevel engine pick ID`); every engine also
asks for pick 0 by itself whenever its set of live anchors changes, so the steps that count
reports use pick 1 unless they say otherwise. What each engine heard comes from its status lines;
what the threads did, from each node's trace file."""

import re

import cluster
from cluster import ENGINE_KEY, wait_for

CLOUD = "Alpha"
CONMAN_PARAMS = ENGINE_KEY + "\\ConmanParams"
# A candidate that cannot reach an anchor waits out a proposal (four passes of 2 s), its
# withdrawal and the 5 s pause before it proposes again.
ELECTION_DEADLINE = 60
# A run gives up after 90 s; runs the engines asked for while the anchors came up or went down
# may take that long before the next request is served.
SETTLE_DEADLINE = 120
RECOVERY_DEADLINE = 120

_PICK = re.compile(r"^pick (\d+) clid (\S+) status (\S+) reports (\d+)$", re.M)


def picks(status):
    """{pick id: (clid, status name, reports)} of a `trevel engine status` listing."""
    return {int(m.group(1)): (m.group(2), m.group(3), int(m.group(4))) for m in _PICK.finditer(status)}


class PickTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "pick"

    @classmethod
    def tearDownClass(cls):
        # The traces go with the cluster: after a failed step, print what the threads did.
        if cls.failed:
            for k in range(1, cls.NODES + 1):
                run = cls.c.exec(k, "sh", "-c", 'trevel trace "$TREVEL_ROOT/log/cairnd.trc"', check=False)
                lines = [line for line in run.stdout.splitlines() if re.search(r"Pick Node|CMMSG_PICK|ELEM_STATUS", line)]
                print(f"--- node {k} trace, pick lines (the last 200)")
                print("\n".join(lines[-200:]))
        super().tearDownClass()

    # --- verbs --------------------------------------------------------------------------------

    def engine_pick(self, k, pick_id):
        """(clid, status, reports) of node k's last JPickedNode for pick_id; reports 0 if none."""
        return picks(self.c.engine_status(k)).get(pick_id, (None, None, 0))

    def ask(self, k, pick_id):
        self.c.trevel(k, "engine", "pick", str(pick_id))

    def wait_reports(self, nodes, pick_id, before, clid, deadline=ELECTION_DEADLINE):
        """Waits until every node in `nodes` has a new JPickedNode for pick_id naming `clid` with
        status 0 (before: {node: reports} to compare with)."""
        def settled():
            seen = {k: self.engine_pick(k, pick_id) for k in nodes}
            return all(seen[k][2] > before[k] and seen[k][:2] == (clid, "CLSTATUS_SUCCESS") for k in nodes)
        wait_for(settled, f"nodes {nodes} reporting pick {pick_id} = {clid}", deadline=deadline)

    def reports(self, nodes, pick_id):
        return {k: self.engine_pick(k, pick_id)[2] for k in nodes}

    def trace(self, k):
        """The lines of node k's trace file."""
        return self.c.exec(k, "sh", "-c", 'trevel trace "$TREVEL_ROOT/log/cairnd.trc"').stdout

    def start_traced(self, k):
        self.c.trevel(k, "reg", "set", CONMAN_PARAMS, "Tracing", "REG_DWORD", "1")
        self.start_running(k)

    # --- the steps ----------------------------------------------------------------------------

    def test_1_the_only_live_anchor_picks_itself(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_traced(1)
        # The engine asks for pick 0 by itself: its live anchors went from none to this node.
        wait_for(lambda: self.engine_pick(1, 0)[:2] == ("0.0", "CLSTATUS_SUCCESS"), "pick 0 of node 1")
        self.ask(1, 1)
        wait_for(lambda: self.engine_pick(1, 1) == ("0.0", "CLSTATUS_SUCCESS", 1), "pick 1 of node 1")
        trace = self.trace(1)
        for name in ("ButtonPusher", "GDDRootNode"):
            self.assertIn(f"Pick Node <{name}>: Picked self as sole anchor", trace)
            self.assertIn(f"Pick Node <{name}>: Final status - CLSTATUS_SUCCESS", trace)

    def test_2_every_engine_hears_the_highest_whoever_asks_first(self):
        for k in (2, 3):
            self.c.trevel(k, "setup", "join", CLOUD, "--anchor")
            self.start_traced(k)
        self.c.agreement([1, 2, 3], [1, 2, 3])
        # The engines asked for pick 0 themselves as the anchors came up, each from its own view of
        # who was up then; a request that arrives while a run is under way is taken by that run.
        # One more request settles it on 0.2 everywhere, whatever runs are still going.
        before = self.reports([1, 2, 3], 0)
        self.ask(1, 0)
        self.wait_reports([1, 2, 3], 0, before, "0.2", deadline=SETTLE_DEADLINE)
        for first in (1, 2, 3):
            with self.subTest(first=first):
                before = self.reports([1, 2, 3], 1)
                self.ask(first, 1)
                self.wait_reports([1, 2, 3], 1, before, "0.2")
        # An engine that did not ask was drawn in by JPickStarting from another anchor.
        for k in (1, 2):
            self.assertRegex(self.c.engine_status(k), r"(?m)^pick starting 1 from 0\.\d count \d+$")

    def test_3_both_identifiers_run_at_the_same_time(self):
        before = {pick_id: self.reports([1, 2, 3], pick_id) for pick_id in (0, 1)}
        self.ask(2, 0)
        self.ask(2, 1)
        for pick_id in (0, 1):
            self.wait_reports([1, 2, 3], pick_id, before[pick_id], "0.2")

    def test_4_the_candidate_killed_during_a_run_leaves_the_next_highest(self):
        before = self.reports([1, 2], 1)
        self.ask(1, 1)
        self.c.kill(3)
        self.wait_reports([1, 2], 1, before, "0.1", deadline=RECOVERY_DEADLINE)
        # Pick 0, asked for by the engines when 0.2 went down, ends the same way.
        wait_for(lambda: all(self.engine_pick(k, 0)[:2] == ("0.1", "CLSTATUS_SUCCESS") for k in (1, 2)),
                 "pick 0 settled on 0.1", deadline=RECOVERY_DEADLINE)

    def under_way(self, k, name):
        """True while a run of the pick `name` is under way on node k."""
        trace = self.trace(k)
        return trace.count(f"Pick Node <{name}>: Thread started") > trace.count(f"Pick Node <{name}>: Thread exit")

    def test_5_a_stop_during_a_run_ends_it_with_a_timeout(self):
        # Node 2, the candidate, stays up for the engines but answers nothing: the run on node 1
        # cannot end on its own. The ask starts that run, or is taken by one already under way
        # (node 2's engine may still be drawing node 1 into the last step's election).
        self.c.pause(2)
        self.addCleanup(self.c.resume, 2)
        self.ask(1, 1)
        wait_for(lambda: self.under_way(1, "GDDRootNode"), "a run of pick 1 under way on node 1")
        self.c.stop(1)
        last_run = self.trace(1).split("Pick Node <GDDRootNode>: Thread started")[-1]
        self.assertIn("Pick Node <GDDRootNode>: Final status - CLSTATUS_TIMEOUT", last_run)
        self.assertIn("Pick Node <GDDRootNode>: Thread exit", last_run)


if __name__ == "__main__":
    cluster.main()
