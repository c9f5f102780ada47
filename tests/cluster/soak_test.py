#!/usr/bin/env python3
"""A soak of the directory on five nodes, and a fault campaign: operations chosen by a seed from
the table in SoakTest.operations, then every fault cleared, every cable back and every member
started again; every anchor's registry directory and every engine's copy must end identical, and
the cloud must still make a change.

The operations: joins, leaves, plain stops, restarts, anchor changes and cut cables; a kill -9 of
the coordinator or of a subordinate at a chosen step of an update, held there by a delay of the
fault-insertion library, while it is away its requester maybe asking again or the cloud making
another change; the notices (or the answers to prepares) of one change lost, or sent two or three
times; a majority of the anchors cut off, or split from the rest for the configuration
managers or the engines alone, for as long as the rest takes to lose its quorum; two updates
at once; and a change made while one anchor's disk is full (every machine root is a small tmpfs
for that). After each operation that injects a fault the reachable nodes must agree again once it
is cleared; how long they take is measured. Another kind of fault is one more row of the table.

A node counts as running once its engine runs and holds the quorum. Only anchors whose going
leaves the rest of the reachable anchors the quorum are taken out (stopped, killed, cut):
anchors that all went down together could never start again, each waiting for another to answer.

Environment: TREVEL_SOAK_SEED (default: from the clock; printed either way, so that a failing
run can be repeated), TREVEL_SOAK_OPS (default 20). A divergence is printed with each node's view
and the directory events that explain it, after the operations that led there. Each run ends with
its summary: the operations of each kind, the faults injected, and the time the reachable nodes
took to agree after each fault was cleared."""

import collections
import concurrent.futures
import os
import random
import re
import statistics
import time
from dataclasses import dataclass

import cluster
from cluster import ENGINE_KEY, PARAMETERS, engine_copy, wait_for
from small_disk import SmallDisk

CLOUD = "Soak"
NODES = 5
CONMAN_PARAMS = ENGINE_KEY + "\\ConmanParams"
# How long the reachable nodes may take to agree once a fault is cleared: a node behind its
# peers asks again after 5 s, 10 s, 20 s and so on up to a minute.
AGREEMENT_DEADLINE = 120
# Each machine root's tmpfs: room for a soak's registry, event log and traces.
DISK_SIZE = "256m"
# How long a held datagram waits (ms): the soak sees the step it holds and kills a node in it.
HOLD_MS = 6000
# The directory's own events, and the engine's view of the cloud's liveness.
EXPLAINING = re.compile(r"^(CMEV_(SYNCDIR|SYNCDIRFAIL|UNEXPINST|UPD_\w+|NODESLEFT\w|GETNODEDIR\w*|CLENGSYNCDIR|"
                        r"NODEADDED|NODEREMOVED|NODECHANGED|NODEADDERR|NODEREMERR|VOTES\w+|JOIN\w*|LEFTCLOUD|"
                        r"LEAVE\w*|REJOIN\w*|STARTING|SHUTDOWN|BECOME\w*|UNTRUSTED)|HBEV_(NOQUORUM|QUORUM))$")


class Node:
    def __init__(self, k):
        self.k = k
        self.member = False   # the cloud lists it, as far as the soak knows
        self.running = False  # its engine runs and holds the quorum
        self.cut = False


@dataclass(frozen=True)
class Operation:
    """A row of the operation table: `candidates` lists what the operation can act on now (nodes,
    or the variants it can run), `run` takes one of them. `fault` marks an operation that
    injects a fault: once it is cleared, the reachable nodes must agree again."""
    name: str
    weight: int
    fault: bool
    candidates: object
    run: object


@dataclass(frozen=True)
class KillStep:
    """A step of an update at which a node is killed: `held` (the coordinator or a subordinate)
    has its fault library arm `fault`, which holds the update there for HOLD_MS; the soak kills
    `victim` once node `held`'s trace shows the library firing at `label` for a message tag
    matching `tags`, or, without a label, once the subordinate applied the change."""
    name: str
    victim: str
    held: str
    fault: tuple
    label: str = ""
    tags: str = ""


HOLD = str(HOLD_MS)
KILL_STEPS = (
    KillStep("coordinator, its prepare held back", "coordinator", "coordinator",
             ("CLIENT_XMIT", "1", HOLD), "CLIENT XMIT", "4060"),
    KillStep("coordinator, waiting for a held-back answer", "coordinator", "subordinate",
             ("MAIN_XMIT", "1", HOLD, "0x08"), "MAIN XMIT", "4061"),
    KillStep("coordinator, committed, its notice held back", "coordinator", "coordinator",
             ("MAIN_XMIT", "1", HOLD, "0x04"), "MAIN XMIT", "405[0-2]"),
    KillStep("coordinator, between two copies of its notice", "coordinator", "coordinator",
             ("MAIN_XMIT", "2", HOLD, "0x04")),
    KillStep("subordinate, the prepare held back", "subordinate", "subordinate",
             ("MAIN_RECV", "1", HOLD, "0x08"), "MAIN RECV", "4060"),
    KillStep("subordinate, its answer held back", "subordinate", "subordinate",
             ("MAIN_XMIT", "1", HOLD, "0x08"), "MAIN XMIT", "4061"),
    KillStep("subordinate, the notice held back", "subordinate", "subordinate",
             ("MAIN_RECV", "1", HOLD, "0x04"), "MAIN RECV", "405[0-2]"),
)
# Lost datagrams: the notices of a change, or the answers to its prepare.
LOSS_MASKS = ("0x04", "0x08")
# Repeated datagrams: notices, answers to prepares, or those and every reply to a client.
REPEAT_MASKS = ("0x04", "0x08", "0x0e")
PARTITIONS = ("cut", "split", "engines split")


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


class SoakTest(cluster.ClusterTestCase):
    NODES = NODES

    def setUp(self):
        super().setUp()
        self.seed = int(os.environ.get("TREVEL_SOAK_SEED") or time.time_ns() % 1_000_000)
        self.ops = int(os.environ.get("TREVEL_SOAK_OPS") or 20)
        self.rng = random.Random(self.seed)
        self.nodes = {k: Node(k) for k in range(1, NODES + 1)}
        self.log = []
        self.counts = collections.Counter()   # operations of each kind
        self.faults = collections.Counter()   # faults injected, by description
        self.agreements = []                  # (operation, seconds to agree once its fault was cleared)
        self.cleared_at = None                # when the last fault was cleared
        self.measured = None                  # the clearing whose agreement was measured last
        self.diverged = None                  # what never agreed, and how
        print(f"soak: seed {self.seed}, {self.ops} operations")
        self.disks = {k: SmallDisk(self.cluster, k) for k in self.nodes}
        for disk in self.disks.values():
            self.addCleanup(disk.unmount)
            disk.mount(DISK_SIZE)
        for k in self.nodes:
            self.cluster.trevel(k, "reg", "set", CONMAN_PARAMS, "LoadTcl", "REG_DWORD", "1")
            self.cluster.trevel(k, "reg", "set", CONMAN_PARAMS, "Tracing", "REG_DWORD", "1")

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
        """Starts node k; True once it runs and its engine holds the quorum. A start the cloud
        refuses ends by itself; one that waits for a cloud it cannot reach is stopped."""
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

    def wait_apart(self, groups):
        """The running nodes of each group count every running node of the other groups down."""
        running = set(self.reachable())
        for group in groups:
            for k in sorted(group & running):
                for j in sorted(running - group):
                    try:
                        wait_for(lambda: not re.search(rf"^node NODE{j} .* up$", self.cluster.engine_status(k), re.M),
                                 f"node {k} seeing node {j} down", deadline=15, interval=0.2)
                    except AssertionError:
                        self.note(f"  node {k} still counts node {j} up")

    def wait_quorum(self, nodes, held=True, deadline=30):
        """Nodes `nodes` hold the quorum (or, with held false, have lost it); notes those that
        do not within the deadline, and the soak goes on."""
        for k in nodes:
            try:
                wait_for(lambda: self.holds_quorum(self.cluster.engine_status(k)) == held,
                         f"node {k} {'holding' if held else 'losing'} the quorum", deadline=deadline, interval=0.2)
            except AssertionError:
                self.note(f"  node {k} {'does not hold' if held else 'still holds'} the quorum")

    def reachable(self, excluding=None):
        return [n.k for n in self.nodes.values() if n.running and not n.cut and n.k != excluding]

    # --- the fault library and the network ------------------------------------------------------

    def arm(self, k, *words):
        """`trevel faults WORDS` in node k, once its library has read them: a call made after
        them has its result. A node whose cairnd does not run has only its file written."""
        c = self.cluster
        c.trevel(k, "faults", *words)
        if c.program_pid(k, "cairnd") is None:
            return
        call = c.trevel(k, "faults", "call", "TclFail1", "armed").strip()
        wait_for(lambda: c.program_pid(k, "cairnd") is None or
                 f"\n{call} " in "\n" + c.trevel(k, "faults", "show").split("results:\n", 1)[-1],
                 f"node {k}'s fault library reading its faults")

    def clear_faults(self):
        """Disarms every node's fault library; the moment counts as a fault cleared."""
        for k in self.nodes:
            self.arm(k, "clear")
        self.cleared_at = time.monotonic()

    def fired(self, k, label, tags):
        """How often node k's fault library has fired at `label` for a message tag matching
        `tags` since cairnd started, as its trace shows."""
        script = (f'cat "$TREVEL_ROOT"/log/*.trc 2>/dev/null | '
                  f'grep -a -o -E "Inserting {label} fault, message tag {tags}" | wc -l')
        run = self.cluster.exec(k, "sh", "-c", script, check=False)
        return int(run.stdout.strip() or 0)

    def registry_instance(self, k):
        value = self.cluster.reg_query(k, PARAMETERS, "DirectoryInstance")
        return int(value[1], 16) if value else None

    def partition(self, side, others, heartbeats_only=False):
        """The bridge drops what the nodes of `side` and of `others` send each other (only the
        engines' heartbeats with `heartbeats_only`)."""
        for group, rest in ((side, others), (others, side)):
            for k in group:
                if heartbeats_only:
                    self.cluster.deafen(k, heartbeats_of=sorted(rest))
                else:
                    self.cluster.deafen(k, *sorted(rest))

    def heal(self):
        for k in self.nodes:
            self.cluster.hear_again(k)

    # --- what the soak knows of the cloud -------------------------------------------------------

    def cloud_view(self):
        """The engine copy of the first reachable running node: {name: (clid, anchor, votes)}."""
        for k in self.reachable():
            return engine_copy(self.cluster.engine_status(k))[1]
        return {}

    def anchor_votes(self, view):
        return {int(name[4:]): v for name, (_, anchor, v) in view.items() if anchor and name[4:].isdigit()}

    def reachable_anchors(self, view):
        return [k for k in self.anchor_votes(view) if k in self.reachable()]

    def spare_anchors(self, view):
        """The reachable anchors of `view` that may go while the rest keep the quorum."""
        votes = self.anchor_votes(view)
        total = sum(votes.values())
        up = sum(v for k, v in votes.items() if k in self.reachable())
        return {k for k, v in votes.items() if k in self.reachable() and 2 * (up - v) > total}

    def members(self):
        return [n for n in self.nodes.values() if n.member]

    def free(self):
        """Nodes that are neither members nor running: a join's candidates."""
        return [n for n in self.nodes.values() if not n.member and not n.running]

    def takeable(self, view=None):
        """Running nodes that may go: non-anchors, and anchors the rest can do without."""
        view = self.cloud_view() if view is None else view
        anchors = {name for name, (_, anchor, _) in view.items() if anchor}
        spare = self.spare_anchors(view)
        return [self.nodes[k] for k in self.reachable() if k in spare or f"NODE{k}" not in anchors]

    def leavable(self, view=None):
        return self.takeable(view) if len(self.members()) > 2 else []

    # --- the changes, each telling its outcome (no note and no seed: they also run two at once) -

    def join(self, n, anchor):
        self.cluster.trevel(n.k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))
        n.member = self.try_start(n.k)
        return f"join node {n.k}{' as an anchor' if anchor else ''}: {'joined' if n.member else 'refused'}"

    def leave(self, n):
        before = len(self.cluster.events(n.k))
        self.force_stop(n.k, "leave")
        left = any(e.name == "CMEV_LEFTCLOUD" for e in self.cluster.events(n.k)[before:])
        n.member = not left
        return f"leave node {n.k}: {'left' if left else 'stopped, still a member'}"

    def anchor_change(self, n, become):
        self.force_stop(n.k, "stop", become)
        running = self.try_start(n.k)
        return f"anchor change of node {n.k} ({become}): {'running' if running else 'did not start'}"

    def plan_change(self, kinds=("join", "leave", "anchor"), excluding=()):
        """A change the cloud can make now, drawn by the seed: (verb, node, argument), or None."""
        view = self.cloud_view()
        plans = []
        if "join" in kinds:
            plans += [("join", n) for n in self.free() if n.k not in excluding]
        if "leave" in kinds:
            plans += [("leave", n) for n in self.leavable(view) if n.k not in excluding]
        if "leave workstation" in kinds:
            anchors = {name for name, (_, anchor, _) in view.items() if anchor}
            plans += [("leave", n) for n in self.leavable(view)
                      if n.k not in excluding and f"NODE{n.k}" not in anchors]
        if "anchor" in kinds:
            plans += [("anchor", n) for n in self.takeable(view) if n.k not in excluding]
        if not plans:
            return None
        verb, n = self.rng.choice(plans)
        if verb == "join":
            return verb, n, self.rng.random() < 0.5
        if verb == "anchor":
            return verb, n, "--anchor" if self.rng.random() < 0.5 else "--no-anchor"
        return verb, n, None

    def change(self, plan):
        verb, n, argument = plan
        if verb == "join":
            return self.join(n, argument)
        if verb == "leave":
            return self.leave(n)
        return self.anchor_change(n, argument)

    # --- the operations -----------------------------------------------------------------------

    def operations(self):
        """The operation table. Each row's candidates are what it can act on now; a row with
        none is not chosen, and each candidate counts `weight` times. While every running node
        is cut off nothing else can reach the cloud, so a cable goes back first."""
        cut = [n for n in self.nodes.values() if n.cut]
        if cut and not self.reachable():
            return [Operation("restore", 1, False, lambda: cut, self.op_restore)]
        view = self.cloud_view()
        takeable = self.takeable(view)
        return [
            Operation("join", 3, False, self.free, self.op_join),
            Operation("restart", 3, False, lambda: [n for n in self.members() if not n.running], self.op_restart),
            Operation("leave", 1, False, lambda: self.leavable(view), self.op_leave),
            Operation("stop", 1, False, lambda: takeable, self.op_stop),
            Operation("anchor change", 1, False, lambda: takeable, self.op_anchor),
            Operation("cut", 2, False, lambda: takeable if len(cut) < 2 else [], self.op_cut),
            Operation("restore", 2, False, lambda: cut, self.op_restore),
            Operation("kill during an update", 2, True, lambda: self.kill_steps(view), self.op_kill),
            Operation("lost datagrams", 2, True, lambda: self.changeable(LOSS_MASKS), self.op_lost),
            Operation("repeated datagrams", 1, True, lambda: self.changeable(REPEAT_MASKS), self.op_repeated),
            Operation("majority partition", 1, True, lambda: self.partitions(view), self.op_partition),
            Operation("two updates at once", 2, True, self.update_pairs, self.op_two_updates),
            Operation("full disk", 2, True, lambda: self.full_disks(view), self.op_full_disk),
        ]

    def choose(self):
        pairs = [(op, c) for op in self.operations() for c in op.candidates() for _ in range(op.weight)]
        return self.rng.choice(pairs)

    def op_join(self, n):
        self.note(self.join(n, self.rng.random() < 0.5))

    def op_leave(self, n):
        self.note(self.leave(n))
        self.wait_seen_down(n.k)

    def op_stop(self, n):
        self.force_stop(n.k)
        self.note(f"stop node {n.k}")
        self.wait_seen_down(n.k)

    def op_restart(self, n):
        running = self.try_start(n.k)
        self.note(f"restart node {n.k}: {'running' if running else 'did not start'}")

    def op_anchor(self, n):
        self.note(self.anchor_change(n, "--anchor" if self.rng.random() < 0.5 else "--no-anchor"))

    def op_cut(self, n):
        self.cluster.cut(n.k)
        n.cut = True
        self.note(f"cut node {n.k}")
        self.wait_seen_down(n.k)

    def op_restore(self, n):
        self.cluster.restore(n.k)
        n.cut = False
        self.cleared_at = time.monotonic()
        self.note(f"restore node {n.k}")
        if n.running:
            self.wait_quorum([n.k])

    # A kill -9 at a step of an update.

    def kill_steps(self, view):
        """The steps at which a node can be killed now: an anchor to kill that the others can do
        without, another anchor for the other role, and a change to make."""
        spare = self.spare_anchors(view)
        if not spare or len(self.reachable_anchors(view)) < 2:
            return []
        if not self.free() and not [n for n in self.leavable(view) if f"NODE{n.k}" not in
                                    {m for m, (_, a, _) in view.items() if a}]:
            return []
        return list(KILL_STEPS)

    def op_kill(self, step):
        view = self.cloud_view()
        anchors = self.reachable_anchors(view)
        victim = self.rng.choice(sorted(self.spare_anchors(view)))
        other = self.rng.choice([k for k in anchors if k != victim])
        coordinator, subordinate = (victim, other) if step.victim == "coordinator" else (other, victim)
        plan = self.plan_change(("join", "leave workstation"), excluding=(coordinator, subordinate))
        if plan is None:
            self.note(f"kill ({step.name}): no change to make")
            return
        held = coordinator if step.held == "coordinator" else subordinate
        # Client requests reach the coordinator alone, so that it coordinates the change (a
        # subordinate whose receiving holds the update loses its replies to clients instead).
        for k in anchors:
            if k != coordinator:
                code = "MAIN_XMIT" if k == held and step.fault[0] == "MAIN_RECV" else "MAIN_RECV"
                self.arm(k, "set", code, "0", "0", "0x02")
        self.arm(held, "set", *step.fault)
        before = self.fired(held, step.label, step.tags) if step.label else self.registry_instance(subordinate)

        def moment():
            if step.label:
                return self.fired(held, step.label, step.tags) > before
            instance = self.registry_instance(subordinate)
            return instance is not None and before is not None and instance > before
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            update = pool.submit(self.change, plan)
            try:
                reached = wait_for(lambda: "step" if moment() else ("over" if update.done() else None),
                                   f"the update reaching the step ({step.name})", deadline=cluster.START_DEADLINE,
                                   interval=0.1)
            except AssertionError:
                reached = "late"
            if reached == "step":
                self.cluster.kill(victim)
                self.nodes[victim].running = False
            self.clear_faults()
            outcome = update.result()
        if reached != "step":
            self.faults[f"held back, the update ending before the step ({step.name})"] += 1
            self.note(f"kill ({step.name}): the update did not reach the step ({reached}): {outcome}")
            return
        self.faults[f"kill -9 of the {step.name}"] += 1
        self.note(f"kill node {victim} ({step.name}; coordinator {coordinator}, subordinate {subordinate}) "
                  f"during: {outcome}")
        self.wait_seen_down(victim)
        # While the killed node is away, the requester may ask again (through another anchor)
        # or the cloud make another change; it comes back at once, after that, or later.
        after = self.rng.choice(("restart", "restart", "ask again", "another change", "stay down"))
        if after == "ask again":
            verb, n, _ = plan
            if verb == "join" and not n.running:
                self.note(f"  while node {victim} is away, again: {self.change(plan)}")
            elif verb == "leave" and n.member and not n.running and self.try_start(n.k):
                self.note(f"  while node {victim} is away, node {n.k} back and again: {self.change(plan)}")
        elif after == "another change":
            again = self.plan_change()
            if again is not None:
                self.note(f"  while node {victim} is away: {self.change(again)}")
        if after != "stay down":
            running = self.try_start(victim)
            self.cleared_at = time.monotonic()
            self.note(f"  restart node {victim}: {'running' if running else 'did not start'}")

    # Lost and repeated datagrams during one change.

    def changeable(self, masks):
        return list(masks) if self.free() or self.takeable() else []

    def with_armed_xmit(self, count, mask, what):
        plan = self.plan_change()
        if plan is None:
            self.note(f"{what}: no change to make")
            return
        for k in self.reachable():
            self.arm(k, "set", "MAIN_XMIT", str(count), "0", mask)
        self.faults[f"MAIN_XMIT count {count} mask {mask}"] += 1
        outcome = self.change(plan)
        self.clear_faults()
        self.note(f"{what} (MAIN_XMIT count {count} mask {mask}) during: {outcome}")
        if plan[0] == "leave":
            self.wait_seen_down(plan[1].k)

    def op_lost(self, mask):
        self.with_armed_xmit(0, mask, "lost datagrams")

    def op_repeated(self, mask):
        self.with_armed_xmit(self.rng.choice((2, 3)), mask, "repeated datagrams")

    # A majority of the anchors away from the rest.

    def partitions(self, view):
        if any(n.cut for n in self.nodes.values()) or not self.reachable_anchors(view):
            return []
        votes = self.anchor_votes(view)
        if 2 * sum(votes[k] for k in self.reachable_anchors(view)) <= sum(votes.values()):
            return []
        return list(PARTITIONS)

    def op_partition(self, variant):
        view = self.cloud_view()
        votes = self.anchor_votes(view)
        order = self.reachable_anchors(view)
        self.rng.shuffle(order)
        majority = []
        while 2 * sum(votes[k] for k in majority) <= sum(votes.values()):
            majority.append(order.pop())
        side = set(majority)
        joiner = None
        if variant != "cut" and self.free() and self.rng.random() < 0.5:
            joiner = self.rng.choice(self.free())
            side.add(joiner.k)
        others = set(self.nodes) - side
        self.faults[f"{variant} of a majority of the anchors"] += 1
        if variant == "cut":
            for k in majority:
                self.cluster.cut(k)
        else:
            self.partition(side, others, heartbeats_only=variant == "engines split")
        self.note(f"{variant}: anchors {sorted(majority)} away from nodes {sorted(others)}")
        # Each side counts the other down and the rest loses its quorum; so does each cut
        # anchor, alone, unless its votes are a majority by themselves.
        self.wait_apart([{k} for k in majority] + [others] if variant == "cut" else [side, others])
        losing = [k for k in self.reachable() if k not in side]
        if variant == "cut":
            losing += [k for k in majority if 2 * votes[k] <= sum(votes.values())]
        self.wait_quorum(losing, held=False)
        if joiner is not None:
            self.note(f"  on the majority's side: {self.join(joiner, self.rng.random() < 0.5)}")
        if variant == "cut":
            for k in majority:
                self.cluster.restore(k)
        else:
            self.heal()
        self.cleared_at = time.monotonic()
        self.note(f"  {variant} over")
        self.wait_quorum(self.reachable())

    # Two updates at once.

    def update_pairs(self):
        pairs = []
        if len(self.free()) >= 2:
            pairs.append("two joins")
        if self.free() and self.leavable():
            pairs.append("a join and a leave")
        return pairs

    def op_two_updates(self, kind):
        first = self.plan_change(("join",))
        second = self.plan_change(("join",) if kind == "two joins" else ("leave",), excluding=(first[1].k,))
        if second is None:
            self.note(f"two updates at once ({kind}): no second change to make")
            return
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            outcomes = list(pool.map(self.change, (first, second)))
        self.note(f"two updates at once: {'; '.join(outcomes)}")
        for verb, n, _ in (first, second):
            if verb == "leave":
                self.wait_seen_down(n.k)

    # A change while one anchor's disk is full.

    def full_disks(self, view):
        """One candidate, so that the row weighs the same however many anchors there are."""
        anchors = self.reachable_anchors(view)
        return [anchors] if anchors and (self.free() or self.takeable(view)) else []

    def op_full_disk(self, anchors):
        k = self.rng.choice(anchors)
        plan = self.plan_change(excluding=(k,))
        if plan is None:
            self.note(f"full disk on node {k}: no change to make")
            return
        self.disks[k].fill()
        self.faults["full disk on one anchor"] += 1
        try:
            outcome = self.change(plan)
        finally:
            self.disks[k].free()
            self.cleared_at = time.monotonic()
        self.note(f"full disk on node {k} during: {outcome}")
        if plan[0] == "leave":
            self.wait_seen_down(plan[1].k)

    # --- agreement ----------------------------------------------------------------------------

    def views(self):
        """Every running node's engine copy and registry directory (None for a non-anchor). A
        node whose cairnd ended by itself no longer counts as running."""
        for k in self.reachable():
            if self.cluster.program_pid(k, "cairnd") is None:
                self.nodes[k].running = False
                self.note(f"  node {k}: cairnd ended by itself")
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

    def agree(self, what, deadline=AGREEMENT_DEADLINE):
        """Waits until every reachable node holds one directory; the views, and the seconds it
        took from the moment the last fault was cleared (None when no fault was cleared since
        the last agreement). A divergence fails the soak with the
        operations that led there, each node's view and the events that explain it."""
        problems = []
        views = {}

        def identical():
            nonlocal problems, views
            views = self.views()
            problems = self.divergence(views)
            return views if not problems else None
        try:
            views = wait_for(identical, f"every anchor and engine identical {what}", deadline=deadline, interval=1)
        except AssertionError:
            self.diverged = f"{what}: {self.verdict(views)}"
            print(f"soak: seed {self.seed}: DIVERGENCE {self.diverged}")
            print("\n".join(self.log))
            print("\n".join(problems))
            self.explain()
            raise
        seconds = None
        if self.cleared_at is not None and self.cleared_at != self.measured:
            seconds, self.measured = time.monotonic() - self.cleared_at, self.cleared_at
        (instance, nodes), _ = next(iter(views.values()))
        # What the cloud lists is what the soak knows from now on, for nodes that are not running
        # (a change whose outcome its requester never heard may have been made).
        for n in self.nodes.values():
            if not n.running:
                n.member = f"NODE{n.k}" in nodes
        return views, seconds

    @staticmethod
    def verdict(views):
        """In a few words, how the registry directories differ: one instance holding different
        entries (a split that no synchronisation repairs), or nodes behind the others."""
        by_instance = collections.defaultdict(dict)
        for k, (_, registry) in views.items():
            if registry is not None:
                instance, entries = registry
                by_instance[instance][k] = sorted((name, sorted(e.items())) for name, e in entries.items())
        for instance, held in sorted(by_instance.items(), key=lambda i: repr(i[0])):
            kinds = collections.defaultdict(list)
            for k, entries in held.items():
                kinds[repr(entries)].append(k)
            if len(kinds) > 1:
                return f"instance {instance} holds different directories on nodes " + \
                    " and ".join(",".join(map(str, ks)) for ks in kinds.values())
        if len(by_instance) > 1:
            return "nodes behind: " + "; ".join(f"instance {i} on nodes {','.join(map(str, sorted(held)))}"
                                               for i, held in sorted(by_instance.items(), key=lambda i: repr(i[0])))
        return "the engines differ from the registries"

    def explain(self):
        for k in self.nodes:
            events = [e for e in self.cluster.events(k) if EXPLAINING.match(e.name)]
            print(f"--- node {k}: directory events")
            for e in events:
                print(f"  {e.time} {e.name}: {e.text}")

    # --- the end: the network whole, every member up, one directory everywhere ----------------

    def make_whole(self):
        # The operations cleared their faults already; these are for a soak stopped half way.
        self.heal()
        for k in self.nodes:
            self.arm(k, "clear")
        for n in self.nodes.values():
            if n.cut:
                self.op_restore(n)
        for n in self.nodes.values():
            if n.member and not n.running:
                self.op_restart(n)

    def final_change(self, nodes):
        """A change the whole cloud must make: a join of a node that is no member, else a leave
        of a member the others can do without; it must show in every directory."""
        if self.free():
            n = self.free()[0]
            outcome, listed = self.join(n, False), True
        else:
            view = self.cloud_view()
            anchors = {name for name, (_, anchor, _) in view.items() if anchor}
            spare = [n for n in self.takeable(view) if f"NODE{n.k}" not in anchors] or self.takeable(view)
            n = spare[0]
            outcome, listed = self.leave(n), False
        self.note(f"a change afterwards: {outcome}")
        self.assertEqual(n.member, listed, outcome)
        if not listed:
            self.wait_seen_down(n.k)
        views, _ = self.agree("after the change")
        (_, after), _ = next(iter(views.values()))
        self.assertEqual(f"NODE{n.k}" in after, listed, f"{outcome}, yet the directory lists {sorted(after)}")
        self.assertEqual(sorted(after), sorted(nodes | {f"NODE{n.k}"} if listed else nodes - {f"NODE{n.k}"}))
        return views

    def summary(self):
        times = [s for _, s in self.agreements]
        lines = [f"soak: seed {self.seed}: summary",
                 "  operations: " + ", ".join(f"{name} {count}" for name, count in sorted(self.counts.items())),
                 "  faults: " + (", ".join(f"{name} {count}" for name, count in sorted(self.faults.items())) or "none")]
        if times:
            lines.append(f"  agreement once a fault was cleared: {len(times)} times, median {statistics.median(times):.1f} s, "
                         f"max {max(times):.1f} s (after {max(self.agreements, key=lambda a: a[1])[0]})")
        if self.diverged:
            lines.append(f"  after the last fault: no agreement within {AGREEMENT_DEADLINE} s ({self.diverged})")
        elif times:
            lines.append(f"  after the last fault ({self.agreements[-1][0]}): {times[-1]:.1f} s")
        print("\n".join(lines), flush=True)

    def test_random_operations_end_in_one_directory(self):
        self.addCleanup(self.summary)
        self.cluster.trevel(1, "setup", "create", CLOUD)
        self.assertTrue(self.try_start(1), "node 1 creating the cloud")
        self.nodes[1].member = True
        self.note("node 1 created the cloud")
        for k in range(2, NODES + 1):
            self.op_join(self.nodes[k])
        for _ in range(self.ops):
            operation, candidate = self.choose()
            self.counts[operation.name] += 1
            operation.run(candidate)
            if operation.fault:
                _, seconds = self.agree(f"after {operation.name}")
                if seconds is not None:
                    self.agreements.append((operation.name, seconds))
                    self.note(f"  agreement {seconds:.1f} s after the fault was cleared")
        self.make_whole()
        self.note("every fault cleared, network whole, every member started")
        views, seconds = self.agree("at the end")
        if seconds is not None:
            self.agreements.append(("at the end", seconds))
        (instance, nodes), _ = next(iter(views.values()))
        print(f"soak: seed {self.seed}: {self.ops} operations; nodes {sorted(views)} agree at instance "
              f"{instance} on {sorted(nodes)}")
        self.final_change(set(nodes))


if __name__ == "__main__":
    cluster.main()
