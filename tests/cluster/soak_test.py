#!/usr/bin/env python3
"""A soak of the directory on five nodes: random joins, leaves, plain stops, restarts, anchor
changes and cut cables, chosen by a seed; then every cable back, every member started again, and
every anchor's registry directory and every engine's copy must end identical: the same instance,
the same entries value for value, and what the engines hold. A node counts as running once its
engine runs and holds the quorum.

Environment: TREVEL_SOAK_SEED (default: from the clock; printed either way, so that a failing
run can be repeated), TREVEL_SOAK_OPS (default 20). A divergence is printed with each node's view
and the directory events that explain it, after the operations that led there."""

import os
import random
import re
import time

import cluster
from cluster import engine_copy, wait_for

CLOUD = "Soak"
NODES = 5
# The directory's own events, and the engine's view of the cloud's liveness.
EXPLAINING = re.compile(r"^(CMEV_(SYNCDIR|SYNCDIRFAIL|UNEXPINST|UPD_\w+|NODESLEFT\w|GETNODEDIR\w*|CLENGSYNCDIR|"
                        r"NODEADDED|NODEREMOVED|NODECHANGED|JOIN\w*|LEFTCLOUD|LEAVE\w*|REJOIN\w*|STARTING|"
                        r"SHUTDOWN|BECOME\w*)|HBEV_(NOQUORUM|QUORUM))$")


def clid_text(data):
    """The printed form of a registry "Clid" (4 bytes, least significant first): 0.5, 1.2.3."""
    value = int.from_bytes(bytes.fromhex(data), "little")
    levels = [(value >> shift) & mask for shift, mask in ((0, 0xFF), (8, 0xFF), (16, 0xFF), (24, 0x3F))]
    depth = max([i + 1 for i in (1, 2, 3) if levels[i]] or [1])
    return ".".join(str(levels[i]) for i in reversed(range(max(depth, 2))))


def address_ip(data):
    """The IPv4 address of a registry "NetAddr" (length, family, port, address)."""
    raw = bytes.fromhex(data)
    return ".".join(str(b) for b in raw[6:10]) if len(raw) >= 10 else data


def entry_text(name, e):
    known = ("Clid", "PermaClid", "NetAddr", "Anchor", "Votes", "Type")
    return (f"{name} clid {clid_text(e.get('Clid', 'ffffffff'))} perma {e.get('PermaClid')} "
            f"address {address_ip(e.get('NetAddr', ''))} anchor {int(e.get('Anchor', '0x0'), 16)} "
            f"votes {e.get('Votes', '-')} type {e.get('Type', '-')}"
            + "".join(f" {v} {data}" for v, data in sorted(e.items()) if v not in known))


class Node:
    def __init__(self, k):
        self.k = k
        self.member = False   # the cloud lists it, as far as the soak knows
        self.running = False  # its engine runs and holds the quorum
        self.cut = False


class SoakTest(cluster.ClusterTestCase):
    NODES = NODES

    def setUp(self):
        super().setUp()
        self.seed = int(os.environ.get("TREVEL_SOAK_SEED") or time.time_ns() % 1_000_000)
        self.ops = int(os.environ.get("TREVEL_SOAK_OPS") or 20)
        self.rng = random.Random(self.seed)
        self.nodes = {k: Node(k) for k in range(1, NODES + 1)}
        self.log = []
        print(f"soak: seed {self.seed}, {self.ops} operations")

    # --- node verbs that tolerate the outcomes a random cloud has ------------------------------

    def note(self, text):
        line = f"{len(self.log):4d} {time.strftime('%H:%M:%S')} {text}"
        self.log.append(line)
        print(line, flush=True)

    def starting_count(self, k):
        return sum(1 for e in self.cluster.events(k) if e.name == "CMEV_STARTING")

    @staticmethod
    def holds_quorum(status):
        return re.search(r"^phase: run$", status, re.M) is not None and \
            re.search(r"^quorum: held$", status, re.M) is not None

    def try_start(self, k):
        """Starts node k; True once it runs and its engine holds the quorum (a node that counts
        as running before is asked for changes the cloud refuses for want of it). A start the
        cloud refuses ends by itself; one that waits for a cloud it cannot reach is stopped."""
        before = self.starting_count(k)
        self.cluster.harness("start", k, "--begun", check=False)

        def settled():
            if self.cluster.program_pid(k, "cairnd") is None:
                return "ended"
            if self.starting_count(k) > before and self.holds_quorum(self.cluster.engine_status(k)):
                return "running"
            return None
        try:
            outcome = wait_for(settled, f"node {k} settling", deadline=cluster.START_DEADLINE, interval=0.2)
        except AssertionError:
            outcome = "stuck"
            self.force_stop(k)
        self.nodes[k].running = outcome == "running"
        return self.nodes[k].running

    def force_stop(self, k, *ctl):
        if self.cluster.harness("stop", k, *ctl, check=False).returncode != 0:
            self.cluster.kill(k)
        self.nodes[k].running = False

    def wait_seen_down(self, k):
        """The other running engines no longer count node k as up (or time passes: a cloud
        without quorum may take its time, and the soak goes on either way)."""
        for j in self.reachable(excluding=k):
            try:
                wait_for(lambda: not re.search(rf"^node NODE{k} .* up$", self.cluster.engine_status(j), re.M),
                         f"node {j} seeing node {k} down", deadline=15, interval=0.2)
            except AssertionError:
                self.note(f"  node {j} still counts node {k} up")

    def reachable(self, excluding=None):
        return [n.k for n in self.nodes.values() if n.running and not n.cut and n.k != excluding]

    # --- the operations -----------------------------------------------------------------------

    def op_join(self, n):
        anchor = self.rng.random() < 0.5
        self.cluster.trevel(n.k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))
        n.member = self.try_start(n.k)
        self.note(f"join node {n.k}{' as an anchor' if anchor else ''}: {'joined' if n.member else 'refused'}")

    def op_leave(self, n):
        before = len(self.cluster.events(n.k))
        self.force_stop(n.k, "leave")
        left = any(e.name == "CMEV_LEFTCLOUD" for e in self.cluster.events(n.k)[before:])
        n.member = not left
        self.note(f"leave node {n.k}: {'left' if left else 'stopped, still a member'}")
        self.wait_seen_down(n.k)

    def op_stop(self, n):
        self.force_stop(n.k)
        self.note(f"stop node {n.k}")
        self.wait_seen_down(n.k)

    def op_restart(self, n):
        running = self.try_start(n.k)
        self.note(f"restart node {n.k}: {'running' if running else 'did not start'}")

    def op_anchor(self, n):
        become = "--anchor" if self.rng.random() < 0.5 else "--no-anchor"
        self.force_stop(n.k, "stop", become)
        running = self.try_start(n.k)
        self.note(f"anchor change of node {n.k} ({become}): {'running' if running else 'did not start'}")

    def op_cut(self, n):
        self.cluster.cut(n.k)
        n.cut = True
        self.note(f"cut node {n.k}")
        self.wait_seen_down(n.k)

    def op_restore(self, n):
        self.cluster.restore(n.k)
        n.cut = False
        self.note(f"restore node {n.k}")
        if n.running:
            self.wait_quorum(n.k)

    def wait_quorum(self, k):
        """Node k holds the quorum again (or time passes, and the soak goes on)."""
        try:
            wait_for(lambda: self.holds_quorum(self.cluster.engine_status(k)), f"node {k} holding the quorum",
                     deadline=30, interval=0.2)
        except AssertionError:
            self.note(f"  node {k} does not hold the quorum")

    def choices(self):
        """(operation, node) pairs that make sense now, each as often as its weight. While every
        running node is cut off nothing else can reach the cloud, so a cable goes back first."""
        members = [n for n in self.nodes.values() if n.member]
        cut = [n for n in self.nodes.values() if n.cut]
        if cut and not self.reachable():
            return [(self.op_restore, n) for n in cut]
        view = self.cloud_view()
        anchors = {name for name, (_, anchor, _) in view.items() if anchor}
        spare = self.spare_anchors(view)
        pairs = []
        for n in self.nodes.values():
            if not n.member and not n.running:
                pairs += [(self.op_join, n)] * 3
            if n.member and not n.running:
                pairs += [(self.op_restart, n)] * 3
            if n.running and not n.cut and (n.k in spare or f"NODE{n.k}" not in anchors):
                if len(members) > 2:
                    pairs += [(self.op_leave, n)]
                pairs += [(self.op_stop, n), (self.op_anchor, n)]
                if len(cut) < 2:
                    pairs += [(self.op_cut, n)] * 2
            if n.cut:
                pairs += [(self.op_restore, n)] * 2
        return pairs

    def cloud_view(self):
        """The engine copy of the first reachable running node: {name: (clid, anchor, votes)}."""
        for k in self.reachable():
            return engine_copy(self.cluster.engine_status(k))[1]
        return {}

    def spare_anchors(self, view):
        """The reachable anchors of `view` that may go while the rest keep the quorum: anchors
        that all went down together could never start again, each waiting for another to answer."""
        votes = {int(name[4:]): v for name, (_, anchor, v) in view.items() if anchor and name[4:].isdigit()}
        total = sum(votes.values())
        up = sum(v for k, v in votes.items() if k in self.reachable())
        return {k for k, v in votes.items() if k in self.reachable() and 2 * (up - v) > total}

    # --- the end: the network whole, every member up, one directory everywhere ----------------

    def make_whole(self):
        for n in self.nodes.values():
            if n.cut:
                self.op_restore(n)
        for n in self.nodes.values():
            if n.member and not n.running:
                self.op_restart(n)

    def views(self):
        """Every running node's engine copy and registry directory (None for a non-anchor)."""
        return {k: (engine_copy(self.cluster.engine_status(k)), self.cluster.registry_directory(k))
                for k in self.reachable()}

    @staticmethod
    def divergence(views):
        """What differs between the nodes' views: empty when they are identical. Every engine
        copy must be the same; every registry directory must hold the same instance and entries
        value for value; the entries must tell what the engines hold (identifier, anchor flag,
        votes), give node K the address 192.0.2.K, and give each identifier to one node."""
        if not views:
            return ["no node runs"]
        problems = []
        copies = {k: copy for k, (copy, _) in views.items()}
        if len({repr((i, sorted(n.items()))) for i, n in copies.values()}) > 1:
            problems += [f"engine of node {k}: instance {i}, {sorted(n.items())}" for k, (i, n) in copies.items()]
        instance, nodes = next(iter(copies.values()))
        anchors = {name for name, (_, anchor, _) in nodes.items() if anchor}
        registries = {}
        for k, (_, registry) in views.items():
            if registry is None:
                if f"NODE{k}" in anchors:
                    problems.append(f"node {k} is an anchor without a registry directory")
                continue
            registries[k] = registry
            stored_instance, entries = registry
            stored = {name: (clid_text(e.get("Clid", "ffffffff")), int(e.get("Anchor", "0x0"), 16) == 1,
                             int(e.get("Votes", "0x0"), 16) & 0x7FFF) for name, e in entries.items()}
            wrong = [f"{name} at {address_ip(e.get('NetAddr', ''))}" for name, e in entries.items()
                     if name[4:].isdigit() and address_ip(e.get("NetAddr", "")) != f"192.0.2.{name[4:]}"]
            for what in ("Clid", "PermaClid"):
                values = [e.get(what) for e in entries.values()]
                if len(set(values)) != len(values):
                    wrong.append(f"one {what} for two nodes")
            wrong += [f"{name} {stored.get(name, 'missing')} where the engines hold {nodes.get(name, 'nothing')}"
                      for name in sorted(set(stored) | set(nodes)) if stored.get(name) != nodes.get(name)]
            if stored_instance != instance or wrong:
                problems.append(f"registry of node {k}: instance {stored_instance} against the engines' {instance}"
                                f"{'; ' + ', '.join(wrong) if wrong else ''}")
        canonical = lambda r: (r[0], sorted((name, sorted(e.items())) for name, e in r[1].items()))
        if len({repr(canonical(r)) for r in registries.values()}) > 1:
            for k, (stored_instance, entries) in registries.items():
                problems.append(f"registry of node {k}: instance {stored_instance}")
                problems += [f"    {entry_text(name, e)}" for name, e in sorted(entries.items())]
        return problems

    def explain(self, views):
        for k in views:
            events = [e for e in self.cluster.events(k) if EXPLAINING.match(e.name)]
            print(f"--- node {k}: directory events")
            for e in events:
                print(f"  {e.time} {e.name}: {e.text}")

    def test_random_operations_end_in_one_directory(self):
        self.cluster.trevel(1, "setup", "create", CLOUD)
        self.assertTrue(self.try_start(1), "node 1 creating the cloud")
        self.nodes[1].member = True
        self.note("node 1 created the cloud")
        for k in range(2, NODES + 1):
            self.op_join(self.nodes[k])
        for _ in range(self.ops):
            operation, node = self.rng.choice(self.choices())
            operation(node)
        self.make_whole()
        self.note("network whole, every member started")
        problems = []

        def identical():
            nonlocal problems
            views = self.views()
            problems = self.divergence(views)
            return views if not problems else None
        try:
            views = wait_for(identical, "every anchor and engine identical", deadline=90, interval=1)
        except AssertionError:
            views = self.views()
            print(f"soak: seed {self.seed}: DIVERGENCE after {self.ops} operations")
            print("\n".join(self.log))
            print("\n".join(problems))
            self.explain(views)
            raise
        (instance, nodes), _ = next(iter(views.values()))
        print(f"soak: seed {self.seed}: {self.ops} operations; nodes {sorted(views)} agree at instance "
              f"{instance} on {sorted(nodes)}")


if __name__ == "__main__":
    cluster.main()
