#!/usr/bin/env python3
"""Directory updates of a running cloud under trouble, step after step on one cloud of seven
namespaces: node 1 creates "Alpha" and node 2 joins as an anchor; damaged and foreign datagrams
sent at node 1 (to its service socket and to the group) are reported once each and dropped, and a
join afterwards works; two joins through the two anchors at once collide, the anchor with the
higher identifier gives way at once (it aborts, serves the other's update, then takes its own
join up again), and both joins succeed without a time-out or a failed update; a subordinate
whose coordinator is killed after its prepare returns to idle once its engine reports the
coordinator down, with no directory changed.

A joining node finds the anchor that answers first; these steps steer each joiner to one anchor
by having the bridge drop what the other anchors send it (Cluster.deafen). Whether an anchor is
idle is asked with a LEAVE of a node nobody has: an idle anchor takes it and answers
CLSTATUS_NOTMEMBER, a subordinate holds it back for a second in case its update ends and then
answers CLSTATUS_NODEDIR_BUSY; neither changes the directory."""

import random
import struct
import time

import cluster
import wire
from cluster import wait_for

CLOUD = "Alpha"
BUSY = wire.CLSTATUS_NODEDIR_BUSY
IDLE = wire.CLSTATUS_NOTMEMBER
CMTIMEOUT_TEXT = "The configuration manager did not answer in time."


class UpdateTest(cluster.SharedClusterTestCase):
    NODES = 7
    LOGS = "update"

    # --- verbs --------------------------------------------------------------------------------

    def new_events(self, k, before):
        return self.c.events(k)[before:]

    def send(self, k, ip, port, *datagrams, reply_timeout=None):
        """Sends the datagrams from node k, in order, each from a socket of its own; the answers
        ("-" for none) when reply_timeout is given."""
        options = ["--from", self.c.address(k)]
        if reply_timeout is not None:
            options += ["--reply-timeout", str(reply_timeout)]
        return self.c.wire(k, "send", ip, str(port), *options, *(d.hex() for d in datagrams))

    def role_answer(self, k, port):
        """The status node k's anchor (its service socket at `port`) answers to a LEAVE of an
        unknown node, asked from node k itself: IDLE, BUSY, or None when it did not answer."""
        probe = wire.request(wire.CMMSG_LEAVE, CLOUD, random.randrange(1, 0xFFFFFFFF), node="NOBODY")
        answer = self.send(k, self.c.address(k), port, probe, reply_timeout=3)[0]
        return None if answer == "-" else wire.status_of(bytes.fromhex(answer))

    def wait_role(self, k, status, what, deadline):
        """Asks node k until it answers `status`; the time it took."""
        start = time.monotonic()
        port = self.c.service_port(k)
        wait_for(lambda: self.role_answer(k, port) == status, f"node {k} {what}", deadline=deadline,
                 interval=0.1)
        return time.monotonic() - start

    def join(self, k, anchor=False):
        self.c.trevel(k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))

    def ended(self, k, name, text, deadline):
        """Waits until node k's cairnd has ended; its event `name`, which must hold `text`."""
        wait_for(lambda: self.c.program_pid(k, "cairnd") is None, f"cairnd of node {k} ended", deadline=deadline)
        events = [e for e in self.c.events(k) if e.name == name]
        self.assertTrue(events, f"node {k}: no {name} in {self.c.event_names(k)}")
        self.assertIn(text, events[-1].text)
        return events[-1]

    def add_errors(self, k):
        return [e for e in self.c.events(k) if e.name == "CMEV_NODEADDERR"]

    # --- the steps ----------------------------------------------------------------------------

    def test_1_two_anchors_form_the_cloud(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.join(2, anchor=True)
        self.start_running(2)
        _, nodes = self.c.agreement([1, 2], [1, 2])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1)})

    def test_2_bad_datagrams_are_reported_once_and_dropped(self):
        port = self.c.service_port(1)
        before = {k: len(self.c.events(k)) for k in (1, 2)}
        cloud_id = bytes.fromhex(self.c.reg_query(1, cluster.PARAMETERS, "CloudId")[1])
        facts = lambda seq, **kw: wire.request(wire.CMMSG_GET_FACTS, CLOUD, seq, node="NODE1", **kw)
        names = lambda seq, **kw: wire.request(wire.CMMSG_LIST_NAMES, CLOUD, seq, **kw)
        find = lambda seq, **kw: wire.request(wire.CMMSG_FIND_ANCHOR, CLOUD, seq, **kw)
        # A bad datagram is reported unless it has the tag and the source address (the port does
        # not count) of the last one reported: each of these has another tag than the one before,
        # but the repeated first one.
        truncated = facts(1)[:-6]  # the length field promises six bytes more
        overrun = names(2)[:-1]  # the last element's value is a byte short
        overrun = overrun[:2] + struct.pack("<H", len(overrun) - 4) + overrun[4:]
        trailing = find(3) + b"\x07\x00\x09"  # three bytes after the last element
        trailing = trailing[:2] + struct.pack("<H", len(trailing) - 4) + trailing[4:]
        header_cut = bytes.fromhex("404000")
        newer_minor = facts(4, version=0x0104)
        other_major = facts(5, version=0x0203)
        other_cloud = facts(6, cloud_id=bytes(b ^ 0xFF for b in cloud_id))
        other_name = wire.request(wire.CMMSG_GET_FACTS, "Beta", 7, node="NODE1")

        answers = self.send(6, self.c.address(1), port, truncated, truncated, overrun, trailing, header_cut,
                            newer_minor, newer_minor, other_major, other_cloud, other_cloud, other_name,
                            reply_timeout=0.3)
        self.assertEqual(set(answers), {"-"}, "nothing that is dropped is answered")
        # To every node: two more bad ones, a version this node has not been seen to speak (the
        # second time not reported), and another cloud with this name.
        self.send(6, wire.GROUP, wire.GROUP_PORT, find(8)[:-1], facts(9)[:-1], find(10, version=0x0105),
                  find(11, version=0x0105), find(12, cloud_id=bytes(8)))

        source = self.c.address(6) + ":"
        for k, badmsg, version in ((1, 6, 2), (2, 2, 1)):
            with self.subTest(node=k):
                # The group's datagrams go to every node; the service socket's only to node 1.
                wait_for(lambda: sum(e.name == "CMEV_BADMSG" for e in self.new_events(k, before[k])) >= badmsg,
                         f"node {k} reporting the bad datagrams")
                events = self.new_events(k, before[k])
                reports = [e for e in events if e.name in ("CMEV_BADMSG", "CMEV_MSGVERSION", "CMEV_DUPCLOUD")]
                self.assertEqual([e.name for e in reports].count("CMEV_BADMSG"), badmsg)
                self.assertEqual([e.name for e in reports].count("CMEV_MSGVERSION"), version,
                                 "once per source address and version")
                self.assertEqual([e.name for e in reports].count("CMEV_DUPCLOUD"), 1, "once for the thread's life")
                for e in reports:
                    self.assertIn(source if e.name != "CMEV_DUPCLOUD" else CLOUD, e.text)
                version_reports = [e for e in reports if e.name == "CMEV_MSGVERSION"]
                self.assertIn("version 0x105 ", version_reports[-1].text)
                self.assertIn("speaks version 0x103", version_reports[-1].text)

        self.assertNotEqual(self.send(6, self.c.address(1), port, facts(13), reply_timeout=2), ["-"],
                            "node 1 still answers")
        self.join(6)
        self.start_running(6)
        self.assertIn("CMEV_JOINEDN", self.c.event_names(6))
        _, nodes = self.c.agreement([1, 2], [1, 2, 6])
        self.assertEqual(nodes["NODE6"], ("0.2", False, 0))

    def test_3_joins_through_two_anchors_at_once_collide_and_both_succeed(self):
        before_instance, _ = self.c.agreement([1, 2], [1, 2, 6])
        errors_before = {k: len(self.add_errors(k)) for k in (1, 2)}
        ports = {k: self.c.service_port(k) for k in (1, 2)}
        # Node 4 hears only node 1 and node 5 only node 2; their joins are held at the sender
        # until both anchors are stopped, then both wait in the anchors' service sockets, so that
        # each anchor takes its join before the other's prepare.
        self.join(4)
        self.join(5)
        for joiner, anchor, other in ((4, 1, 2), (5, 2, 1)):
            self.c.deafen(joiner, other)
            self.c.hold_unicast(joiner, anchor)
        starts = [self.c.start_async(k) for k in (4, 5)]
        wait_for(lambda: self.c.held_packets(4) > 0 and self.c.held_packets(5) > 0, "both joins sent",
                 deadline=cluster.START_DEADLINE)
        self.c.pause(1)
        self.c.pause(2)
        try:
            self.c.release_unicast(4)
            self.c.release_unicast(5)
            # The joiners send again every 2 s.
            wait_for(lambda: all(self.c.queued_bytes(k, ports[k]) > 0 for k in (1, 2)),
                     "a join waiting at each stopped anchor", deadline=6)
        finally:
            self.c.resume(1)
            self.c.resume(2)
        for start in starts:
            start.communicate(timeout=cluster.VERB_TIMEOUT)

        for joiner in (4, 5):
            self.assertIn("CMEV_JOINEDN", self.c.event_names(joiner), f"node {joiner} joined")
            self.assertNotIn("CMEV_JOINFAIL", self.c.event_names(joiner))
        # Node 1 (0.0) went on; node 2 (0.1) gave way and took its join up again afterwards.
        for k in (1, 2):
            self.assertEqual([e.text for e in self.add_errors(k)[errors_before[k]:]], [])
        for k in (1, 2):
            self.wait_role(k, IDLE, "idle again", deadline=cluster.DEFAULT_DEADLINE)
        instance, nodes = self.c.agreement([1, 2], [1, 2, 4, 5, 6])
        self.assertEqual(instance, before_instance + 2)
        self.assertEqual(len({clid for clid, _, _ in nodes.values()}), len(nodes), nodes)
        for joiner in (4, 5):
            self.c.hear_again(joiner)

    def test_4_a_subordinate_whose_coordinator_is_killed_returns_to_idle(self):
        # C = node 3, A = node 1, B = node 2.
        self.join(3, anchor=True)
        self.start_running(3)
        self.c.agreement([1, 2, 3], [1, 2, 3, 4, 5, 6])
        before_registry = {k: self.c.registry_directory(k) for k in (1, 2, 3)}
        # B's engine runs on, so B stays a live anchor whose accept C waits for.
        self.c.pause(2)
        try:
            self.join(7)
            self.c.deafen(7, 1)
            start = self.c.start_async(7)
            self.wait_role(1, BUSY, "preparing the join through node 3", deadline=cluster.START_DEADLINE)
            self.c.kill(3)
            killed = time.monotonic()
            # No abort came before the kill: node 1 still waits, until its watchdog lets it go,
            # which it does only once its engine reports node 3 down (on a loaded machine the
            # kill itself can take that long).
            if self.role_answer(1, self.c.service_port(1)) != BUSY:
                self.assertTrue(cluster.engine_sees_down(self.c.engine_status(1), "NODE3"),
                                "node 1 let go of its update while its coordinator still lived")
            wait_for(lambda: cluster.engine_sees_down(self.c.engine_status(1), "NODE3"),
                     "node 1's engine reporting node 3 down", deadline=30, interval=0.1)
            down = time.monotonic()
            idle_after = self.wait_role(1, IDLE, "idle again", deadline=15)
            print(f"\nnode 1: engine reported the coordinator down {down - killed:.1f} s after the kill; "
                  f"idle {idle_after:.1f} s after that")
            self.assertEqual({k: self.c.registry_directory(k) for k in (1, 2, 3)}, before_registry)
            start.communicate(timeout=cluster.VERB_TIMEOUT)
            self.ended(7, "CMEV_JOINFAIL", CMTIMEOUT_TEXT, deadline=30)
        finally:
            self.c.resume(2)
        # B serves the dead coordinator's prepare, and its own watchdog lets it go.
        self.wait_role(2, IDLE, "idle again", deadline=15)
        self.assertEqual({k: self.c.registry_directory(k) for k in (1, 2, 3)}, before_registry)

        # A later update through A.
        self.c.stop(7)
        self.c.hear_again(7)
        self.c.deafen(7, 2)
        self.start_running(7)
        self.assertIn("CMEV_JOINEDN", self.c.event_names(7))
        _, nodes = self.c.agreement([1, 2], [1, 2, 4, 5, 6, 7])
        self.assertIn("NODE7", nodes)


if __name__ == "__main__":
    cluster.main()
