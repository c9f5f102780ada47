#!/usr/bin/env python3
"""Start-up of whole nodes in one cloud of six namespaces, step after step on the same cloud:
node 1 creates "Alpha" on an empty network; node 6 then fails to create it again; four nodes join
one after another (anchors and non-anchors); nodes rejoin after a plain stop, after a change of
address, after a rename (refused) and a change of letter case (accepted); a non-anchor started
with 0x300 becomes an anchor; a node set up to join again while the cloud still lists it leaves
and joins. After every step every anchor's registry directory and every engine's copy agree at
the same instance.

Each step builds on the ones before (a cloud is slow to make: its creator waits for an answer
that never comes); when one fails, the later ones are skipped."""

import cluster
from cluster import NODE_DIRECTORY, PARAMETERS, reg_values, wait_for

CLOUD = "Alpha"


class StartupTest(cluster.SharedClusterTestCase):
    NODES = 6
    LOGS = "startup"

    # --- verbs --------------------------------------------------------------------------------

    def reg(self, k, key, name):
        return self.c.reg_query(k, key, name)

    def cloud_view(self):
        """{name: (clid, address, anchor)} as `trevel cloud list` shows the cloud from node 1."""
        view = {}
        for line in self.c.trevel(1, "cloud", "list", CLOUD).splitlines()[2:]:
            name, clid, _, address, anchor = line.split()[:5]
            view[name] = (clid, address, anchor == "yes")
        return view

    # --- the steps ----------------------------------------------------------------------------

    def test_1_creates_the_cloud_on_an_empty_network(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.assertIn("CMEV_CLCREATED", self.c.event_names(1))
        self.assertEqual(self.reg(1, PARAMETERS, "StartupMode"), ("REG_DWORD", "0x00000000"))
        cloud_id = self.reg(1, PARAMETERS, "CloudId")
        self.assertEqual(cloud_id[0], "REG_BINARY")
        self.assertRegex(cloud_id[1], r"^[0-9A-F]{16}$")
        self.assertNotEqual(cloud_id[1], "0" * 16)
        instance, nodes = self.c.agreement([1], [1])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1)}, "the only anchor, with one vote")
        self.assertEqual(instance, 1)

    def test_2_creating_it_again_fails_while_it_answers(self):
        self.c.trevel(6, "setup", "create", CLOUD)
        events = self.start_failing(6)
        exists = [e for e in events if e.name == "CMEV_CLOUDEXISTS"]
        self.assertEqual(len(exists), 1, [e.name for e in events])
        self.assertIn("192.0.2.1:", exists[0].text)
        self.assertEqual(self.reg(6, PARAMETERS, "StartupMode"), ("REG_DWORD", "0x00000003"))
        self.assertIsNone(self.reg(6, PARAMETERS, "CloudId"))
        self.c.stop(6)

    def test_3_nodes_join_one_after_another(self):
        for k, anchor in ((2, True), (3, False), (4, True), (5, False)):
            with self.subTest(node=k):
                self.c.trevel(k, "setup", "join", CLOUD, *(["--anchor"] if anchor else []))
                mode = self.reg(k, PARAMETERS, "StartupMode")
                self.assertEqual(mode, ("REG_DWORD", "0x00000102" if anchor else "0x00000002"))
                self.start_running(k)
                self.assertIn("CMEV_JOINEDA" if anchor else "CMEV_JOINEDN", self.c.event_names(k))
                self.assertEqual(self.reg(k, PARAMETERS, "StartupMode"), ("REG_DWORD", "0x00000000"))
                self.assertEqual(self.reg(k, PARAMETERS, "CloudId"), self.reg(1, PARAMETERS, "CloudId"))
        instance, nodes = self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1), "NODE3": ("0.2", False, 0),
                                 "NODE4": ("0.3", True, 1), "NODE5": ("0.4", False, 0)})
        self.assertEqual(instance, 5, "one change per join")
        self.assertIsNone(self.c.registry_directory(3), "a non-anchor keeps no registry directory")
        view = self.cloud_view()
        self.assertEqual({n: (clid, anchor) for n, (clid, _, anchor) in view.items()},
                         {n: (clid, anchor) for n, (clid, anchor, _) in nodes.items()})
        self.assertEqual(view["NODE4"][1], "192.0.2.4:7317")

    def test_4_nodes_rejoin_after_a_plain_stop(self):
        before = self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        for k in (3, 2):
            with self.subTest(node=k):
                self.stop(k)
                self.start_running(k)
                events = self.c.event_names(k)
                self.assertFalse([n for n in events[events.index("CMEV_SHUTDOWN"):]
                                  if n.startswith("CMEV_JOIN") or n == "CMEV_CLCREATED"])
        self.assertEqual(self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5]), before, "a rejoin changes nothing")

    def test_5_an_anchor_whose_address_changed_records_it(self):
        instance, _ = self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.stop(2)
        self.c.harness("address", 2, "192.0.2.12")
        self.start_running(2)
        new_address = [e for e in self.c.events(2) if e.name == "CMEV_NEWADDR"]
        self.assertEqual(len(new_address), 1)
        self.assertIn("192.0.2.12:7317", new_address[0].text)
        after, nodes = self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.assertEqual(after, instance + 1)
        self.assertEqual(nodes["NODE2"], ("0.1", True, 1))
        for k in (1, 2, 4):
            entry = reg_values(self.c.trevel(k, "reg", "query", NODE_DIRECTORY + "\\NODE2"))
            self.assertEqual(entry["NetAddr"][1][:20], "060002001C95C000020C", f"node {k}'s entry of NODE2")
        self.assertEqual(self.cloud_view()["NODE2"][1], "192.0.2.12:7317")

    def test_6_a_renamed_computer_is_refused_and_a_change_of_case_is_not(self):
        self.stop(3)
        self.c.harness("hostname", 3, "OTHER3")
        events = self.start_failing(3)
        renamed = [e for e in events if e.name == "CMEV_NAMECHANGE"]
        self.assertEqual(len(renamed), 1, [e.name for e in events])
        self.assertIn("NODE3", renamed[0].text)
        self.assertIn("OTHER3", renamed[0].text)
        self.assertNotIn("CMEV_STARTING", [e.name for e in events])

        self.c.harness("hostname", 3, "Node3")
        self.c.trevel(3, "reg", "set", PARAMETERS, "NodeName", "REG_SZ", "node3")
        self.start_running(3)
        _, nodes = self.c.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE3"], ("0.2", False, 0))

    def test_7_a_non_anchor_started_with_0x300_becomes_an_anchor(self):
        self.stop(5)
        self.c.trevel(5, "reg", "set", PARAMETERS, "StartupMode", "REG_DWORD", "0x300")
        self.start_running(5)
        self.assertIn("CMEV_BECOMEANCHOR", self.c.event_names(5))
        self.assertEqual(self.reg(5, PARAMETERS, "StartupMode"), ("REG_DWORD", "0x00000000"))
        _, nodes = self.c.agreement([1, 2, 4, 5], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE5"], ("0.4", True, 1))

    def test_8_a_node_the_cloud_still_lists_leaves_and_joins_again(self):
        self.stop(3)
        self.c.trevel(3, "setup", "join", CLOUD, "--anchor")
        self.start_running(3)
        names = self.c.event_names(3)
        self.assertIn("CMEV_REJOINING", names)
        self.assertGreater(names.index("CMEV_JOINEDA"), names.index("CMEV_REJOINING"))
        _, nodes = self.c.agreement([1, 2, 3, 4, 5], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE3"], ("0.2", True, 1), "the member number it left is free again")


if __name__ == "__main__":
    cluster.main()
