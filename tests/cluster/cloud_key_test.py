#!/usr/bin/env python3
"""The cloud key across a cloud of three nodes with harrowd as their service: the key made when
node 1 creates "Keys" and carried to the joining nodes lets a report gather every node and
`trevel reg --node` reach another node's registry. Node 3, a member that holds the cloud's
identifier, takes a key of its own: it is left out of node 1's report, whose trace says why, its
server refuses node 1 and logs it, and it cannot reach node 1's registry. A rotation begun on
node 1 keeps every node reachable from either side while the new key is carried to the others,
and once it is finished everywhere; no server is restarted for any of it."""

import os
import re
import unittest

import cluster
from cluster import ENGINE_KEY

CLOUD = "Keys"
HEADER = re.compile(r"^\*\*\*\*Starting DumpData on (\S+):\*\*\*\*$", re.MULTILINE)
EVERY_NODE = ["NODE1", "NODE2", "NODE3"]


class CloudKeyTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "cloud_key"

    def read(self, k, *path):
        name = os.path.join(self.c.root(k), *path)
        if not os.path.exists(name):
            return ""
        with open(name, encoding="utf-8", errors="replace") as text:
            return text.read()

    def report_from(self, k):
        """The nodes of a report over every node made on node k, by their headers."""
        before = self.read(k, "log", "AST", "TechReport", "Events.txt")
        self.c.exec(k, "trevel", "diag", "report", "--all", timeout=300)
        return sorted(HEADER.findall(self.read(k, "log", "AST", "TechReport", "Events.txt")[len(before):]))

    def servers(self):
        return [self.c.program_pid(k, "harrowd") for k in (1, 2, 3)]

    def fingerprints(self, k):
        return re.findall(r"^(?:current|previous) +([0-9a-f]{64})", self.c.trevel(k, "key", "show-fingerprint"),
                          re.MULTILINE)

    def test_1_a_cloud_of_three_whose_key_was_carried_to_each_node(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        for k in (2, 3):
            self.c.trevel(k, "setup", "join", CLOUD, "--anchor")
            self.start_running(k, with_harrowd=True)
        self.c.agreement([1, 2, 3], [1, 2, 3])
        self.assertEqual(self.fingerprints(2), self.fingerprints(1))
        self.assertEqual(self.fingerprints(3), self.fingerprints(1))
        type(self).pids = self.servers()

    def test_2_a_report_gathers_every_node_and_another_nodes_registry_is_reached(self):
        self.assertEqual(self.report_from(1), EVERY_NODE)
        listed = self.c.exec(1, "trevel", "reg", "--node", "NODE2", "query", ENGINE_KEY + "\\Parameters",
                             "CloudName").stdout
        self.assertIn(CLOUD, listed)

    def test_3_a_member_with_another_key_is_left_out_and_says_why(self):
        self.c.trevel(3, "key", "generate")
        cluster.wait_for(lambda: "the cloud keys changed" in self.read(3, "log", "harrowd.txt"),
                         "node 3's server ending the connections made with the cloud's key")
        self.assertEqual(self.report_from(1), ["NODE1", "NODE2"])
        self.assertIn("Host NODE3 is left out of the report: it does not hold this node's cloud key",
                      self.read(1, "log", "harrowd.txt"))
        cluster.wait_for(lambda: f"refused {self.c.address(1)}: handshake with the cloud key failed"
                         in self.read(3, "log", "harrowd.txt"), "node 3's server logging the refusal")
        refused = self.c.exec(3, "trevel", "reg", "--node", "NODE1", "query", ENGINE_KEY + "\\Parameters",
                              check=False)
        self.assertNotEqual(refused.returncode, 0, refused.stdout)

    def test_4_a_rotation_keeps_every_node_reachable_until_it_is_finished(self):
        cloud_key = os.path.join(self.c.root(1), "keys", "cloud.key")
        self.c.trevel(3, "key", "import", cloud_key)
        self.c.trevel(3, "key", "rotate", "--finish")
        self.assertEqual(self.report_from(1), EVERY_NODE)

        self.c.trevel(1, "key", "rotate")
        new, old = self.fingerprints(1)
        self.assertEqual(self.fingerprints(2), [old])
        self.assertEqual(self.report_from(1), EVERY_NODE, "the rotated node cannot reach the others")
        self.assertEqual(self.report_from(2), EVERY_NODE, "the others cannot reach the rotated node")
        self.c.trevel(2, "key", "import", cloud_key)
        self.assertEqual(self.report_from(3), EVERY_NODE, "a node not yet given the new key is cut off")
        self.c.trevel(3, "key", "import", cloud_key)
        for k in (1, 2, 3):
            self.c.trevel(k, "key", "rotate", "--finish")
            self.assertEqual(self.fingerprints(k), [new])
        self.assertEqual(self.report_from(1), EVERY_NODE)
        self.assertEqual(self.servers(), type(self).pids, "a server was restarted")


if __name__ == "__main__":
    cluster.main()
