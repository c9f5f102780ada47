#!/usr/bin/env python3
"""Forged datagrams against a running cloud, from a host of the LAN that is no member's recorded
address: node 1 creates "Alpha", node 2 joins as an anchor and node 3 as a non-anchor; from node
4's namespace a leave of the live NODE2, a prepare in NODE2's name and a removal notice in NODE1's
name each change nothing (the leave is refused with CLSTATUS_ACCESS_DENIED, the prepare and the
notice are dropped and reported once with CMEV_UNTRUSTED), and node 4 joins afterwards as usual.
Then NODE3, moved to a new address while it is down, starts there and has its entry changed from
the new address, which the cloud believes because its engines hear nothing of NODE3."""

import random
import struct

import cluster
import wire

CLOUD = "Alpha"


class SpoofTest(cluster.SharedClusterTestCase):
    NODES = 4
    LOGS = "spoof"

    def send_from(self, k, ip, port, datagram, reply_timeout=None):
        """Sends `datagram` from node k's own address; its answer as bytes (None for none) when
        reply_timeout is given."""
        options = ["--from", self.c.address(k)]
        if reply_timeout is not None:
            options += ["--reply-timeout", str(reply_timeout)]
        answers = self.c.wire(k, "send", ip, str(port), *options, datagram.hex())
        if reply_timeout is None:
            return None
        return None if answers[0] == "-" else bytes.fromhex(answers[0])

    def facts_of(self, name, asked):
        """(the sender of node `asked`'s answer, the ELEM_NODE_FACTS bytes of `name`) as node
        `asked` answers a GET_FACTS from node 4."""
        request = wire.request(wire.CMMSG_GET_FACTS, CLOUD, random.randrange(1, 0xFFFFFFFF), node=name)
        answer = self.send_from(4, self.c.address(asked), self.c.service_port(asked), request, reply_timeout=2)
        self.assertIsNotNone(answer, f"node {asked} answers GET_FACTS of {name}")
        _, values = wire.elements(answer)
        return struct.unpack("<I", values[wire.ELEM_SENDER])[0], values[wire.ELEM_NODE_FACTS]

    def forged(self, tag, sender, extra):
        return wire.message(tag, wire.leading(CLOUD, random.randrange(1, 0xFFFFFFFF), sender) + extra)

    def test_1_a_cloud_of_two_anchors_and_a_member(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2)
        self.c.trevel(3, "setup", "join", CLOUD)
        self.start_running(3)
        self.c.agreement([1, 2], [1, 2, 3])

    def test_2_forgeries_from_another_host_change_nothing(self):
        instance, nodes = self.c.agreement([1, 2], [1, 2, 3])
        node1, _ = self.facts_of("NODE1", 1)
        node2, _ = self.facts_of("NODE2", 2)
        _, node3_facts = self.facts_of("NODE3", 1)

        leave = wire.request(wire.CMMSG_LEAVE, CLOUD, random.randrange(1, 0xFFFFFFFF), sender=node2, node="NODE2")
        answer = self.send_from(4, self.c.address(1), self.c.service_port(1), leave, reply_timeout=3)
        self.assertIsNotNone(answer, "the leave is answered")
        self.assertEqual(wire.status_of(answer), wire.CLSTATUS_ACCESS_DENIED)

        prepare = self.forged(wire.CMMSG_UPDATE_PREPARE, node2,
                              wire.element(wire.ELEM_TARGETS, struct.pack("<I", node1))
                              + wire.u16(wire.ELEM_UPDATE_COMMAND, wire.COMMAND_REMOVE_NODE)
                              + wire.element(wire.ELEM_NODE_FACTS, node3_facts))
        self.assertIsNone(self.send_from(4, self.c.address(1), self.c.service_port(1), prepare, reply_timeout=1),
                          "a prepare in NODE2's name from another address is not answered")
        notice = self.forged(wire.CMMSG_NODE_REMOVED, node1,
                             wire.element(wire.ELEM_CLOUD_ID, bytes.fromhex(self.c.reg_query(1, cluster.PARAMETERS, "CloudId")[1]))
                             + wire.element(wire.ELEM_NODE_FACTS, node3_facts))
        self.send_from(4, wire.GROUP, wire.GROUP_PORT, notice)

        cluster.wait_for(lambda: self.count(3, "CMEV_UNTRUSTED") == 1, "node 3 reporting the forged notice")
        self.assertEqual(self.count(1, "CMEV_UNTRUSTED"), 2, "the leave and the prepare, each by its own counter on the request thread")
        self.assertEqual(self.c.agreement([1, 2], [1, 2, 3]), (instance, nodes), "nothing changed")
        self.c.trevel(4, "setup", "join", CLOUD)
        self.start_running(4)
        _, nodes = self.c.agreement([1, 2], [1, 2, 3, 4])
        self.assertIn("NODE4", nodes)

    def address_of(self, name):
        """NODE `name`'s address as `trevel cloud list` shows it from node 1."""
        for line in self.c.trevel(1, "cloud", "list", CLOUD).splitlines()[2:]:
            fields = line.split()
            if fields[0] == name:
                return fields[3]
        return None

    def test_3_a_node_moved_while_down_records_its_new_address(self):
        instance, _ = self.c.agreement([1, 2], [1, 2, 3, 4])
        self.stop(3)
        self.c.harness("address", 3, "192.0.2.13")
        cluster.wait_for(lambda: cluster.engine_sees_down(self.c.engine_status(1), "NODE3"),
                         "node 1's engine seeing NODE3 down")
        self.start_running(3)
        cluster.wait_for(lambda: self.address_of("NODE3") == "192.0.2.13:7317", "NODE3 listed at its new address")
        after, nodes = self.c.agreement([1, 2], [1, 2, 3, 4])
        self.assertEqual(after, instance + 1)
        self.assertEqual(self.count(1, "CMEV_UNTRUSTED"), 2, "the change from the new address was believed")


if __name__ == "__main__":
    cluster.main()
