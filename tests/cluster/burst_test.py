#!/usr/bin/env python3
"""A burst of joins: twenty nodes started at about the same moment join a cloud of three anchors
(coldstart_test.py does the same with 61 joiners).
Each joiner finds the anchor that answers first, so the joins meet at all three: an anchor busy
with another update holds the join back or refuses it (the client asks again), and of two anchors
that begin updates at the same moment the one with the higher identifier gives way (its client
asks again). A start that fails all the same (an update held up beyond the client's time-out) is
started again, as an administrator would, one node at a time. At the end every anchor's registry directory and every
engine's copy agree entry for entry at one instance, and every joiner holds the identifier the
directory gives it, distinct from every other; the instance counts each addition and removal
once."""

import re
import time

import cluster
from cluster import wait_for

CLOUD = "Alpha"
# A start that meets an update held up waits out the client's time-outs behind it.
ROUND_DEADLINE = 90
# The failed joiners are started again one by one: started together they would meet at the
# anchors once more, and on slow disks every such round collides again. A lone start can still
# fail while the anchors serve the requests of clients that gave up (two anchors serving theirs at
# once collide pairwise, 16 s each); those requests are finite, so the starts soon succeed.
RESTART_DEADLINE = 300

_REMOVED = ("CMEV_NODEREMOVED", "CMEV_UPD_REMOK")
_JOINED = re.compile(r"with identifier (\S+),")
# The attempt count the joined event carries: the client's exchanges, of which every busy answer
# adds two (finding an anchor again, and asking again).
_ATTEMPTS = re.compile(r"\[data: 4 bytes: (\w\w) (\w\w) (\w\w) (\w\w)\]")


class BurstTest(cluster.SharedClusterTestCase):
    ANCHORS = (1, 2, 3)
    JOINERS = tuple(range(4, 24))
    NODES = len(ANCHORS) + len(JOINERS)
    LOGS = "burst"
    # Reading every engine's copy once takes a command per node.
    AGREEMENT_DEADLINE = 60

    def outcome(self, k, since):
        """'joined' once node k runs in the cloud, 'failed' once its start has ended, else None;
        judged by the events after the first `since`."""
        names = self.c.event_names(k)[since:]
        if "CMEV_STARTING" in names:
            return "joined"
        if "CMEV_JOINFAIL" in names and self.c.program_pid(k, "cairnd") is None:
            return "failed"
        return None

    def burst(self, nodes):
        """Starts `nodes` at once; the nodes whose joins failed."""
        since = {k: len(self.c.events(k)) for k in nodes}
        starts = [self.c.start_async(k) for k in nodes]
        for start in starts:
            start.communicate(timeout=cluster.VERB_TIMEOUT)
        outcomes = wait_for(lambda: (lambda o: o if None not in o.values() else None)(
            {k: self.outcome(k, since[k]) for k in nodes}), "every joiner of the burst joined or failed",
            deadline=ROUND_DEADLINE, interval=0.5)
        failed = [k for k, o in outcomes.items() if o == "failed"]
        for k in failed:
            # Its engine goes too, so that the next start begins afresh.
            self.c.stop(k)
            print(f"node {k}: {[e.text for e in self.c.events(k) if e.name == 'CMEV_JOINFAIL'][-1]}")
        return failed

    def test_1_three_anchors_form_the_cloud(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        for k in self.ANCHORS[1:]:
            self.c.trevel(k, "setup", "join", CLOUD, "--anchor")
            self.start_running(k)
        _, nodes = self.c.agreement(list(self.ANCHORS), list(self.ANCHORS))
        self.assertEqual(sorted(nodes), [f"NODE{k}" for k in self.ANCHORS])

    def test_2_joins_at_once_leave_every_directory_valid(self):
        ANCHORS, JOINERS = self.ANCHORS, self.JOINERS
        for k in JOINERS:
            self.c.trevel(k, "setup", "join", CLOUD)
        failed = self.burst(list(JOINERS))
        print(f"the burst: {len(failed)} of {len(JOINERS)} joins failed")
        deadline = time.monotonic() + RESTART_DEADLINE
        restarts = 0
        for k in failed:
            while self.burst([k]):
                restarts += 1
                self.assertLess(time.monotonic(), deadline, f"node {k} not joined after {restarts} restarts")
        print(f"failed starts of a lone joiner: {restarts}")

        instance, nodes = self.c.agreement(list(ANCHORS), list(ANCHORS + JOINERS), deadline=self.AGREEMENT_DEADLINE)
        self.assertEqual(sorted(nodes), sorted(f"NODE{k}" for k in ANCHORS + JOINERS))
        # A join the anchor served after its client had given up leaves a member whose next start
        # leaves and joins again: each such removal brings one more addition.
        removals = max(sum(1 for e in self.c.events(k) if e.name in _REMOVED) for k in ANCHORS)
        print(f"members removed and added again: {removals}")
        self.assertEqual(instance, len(ANCHORS + JOINERS) + 2 * removals, "one change per addition or removal")
        clids = [clid for clid, _, _ in nodes.values()]
        self.assertEqual(len(set(clids)), len(clids), f"identifiers given twice: {nodes}")
        busy = {}
        for k in JOINERS:
            with self.subTest(node=k):
                joined = [e for e in self.c.events(k) if e.name == "CMEV_JOINEDN"]
                self.assertEqual(len(joined), 1)
                attempts = _ATTEMPTS.search(joined[0].text)
                if attempts:
                    busy[k] = (int("".join(reversed(attempts.groups())), 16) - 1) // 2
                self.assertEqual(_JOINED.search(joined[0].text).group(1), nodes[f"NODE{k}"][0])
                self.assertEqual(nodes[f"NODE{k}"][1:], (False, 0))
        print(f"joins answered busy and asked again: {sum(1 for n in busy.values() if n)} "
              f"({sum(busy.values())} busy answers)")


if __name__ == "__main__":
    cluster.main()
