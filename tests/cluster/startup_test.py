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

import os
import re
import unittest
from pathlib import Path

import cluster
from cluster import ENGINE_KEY, Cluster, wait_for

CLOUD = "Alpha"
PARAMETERS = ENGINE_KEY + "\\Parameters"
NODE_DIRECTORY = ENGINE_KEY + "\\NodeDirectory"
# Joins and rejoins answer within seconds; a create waits out four unanswered transmissions.
START_DEADLINE = 40

_ENGINE_NODE = re.compile(r"^node (\S+) clid (\S+) anchor (\d) votes (\d+) (up|down)$")
_REG_LINE = re.compile(r"^    (\S+)    (REG_\S+)    (.*)$")


def engine_copy(status):
    """(instance, {name: (clid, anchor, votes)}) of a `trevel engine status` listing."""
    instance = None
    nodes = {}
    for line in status.splitlines():
        if line.startswith("directory instance: "):
            instance = int(line.split(": ")[1])
        node = _ENGINE_NODE.match(line)
        if node:
            name, clid, anchor, votes, _ = node.groups()
            nodes[name] = (clid, anchor == "1", int(votes))
    return instance, nodes


def reg_values(listing):
    """{name: (type, data)} of the values a `trevel reg query KEY` listing shows for KEY."""
    values = {}
    for line in listing.splitlines():
        value = _REG_LINE.match(line)
        if value:
            values[value.group(1)] = (value.group(2), value.group(3))
    return values


class StartupTest(unittest.TestCase):
    NODES = 6
    failed = False

    @classmethod
    def setUpClass(cls):
        logs = Path(os.environ.get("TREVEL_CLUSTER_LOGS", "/tmp/trevel-cluster-logs"))
        cls.c = Cluster(cluster.unique_name(), cls.NODES, str(logs / "startup"))
        try:
            cls.c.create()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.c.destroy()
        for path in sorted(Path(cls.c.logs).glob("*")):
            lines = path.read_text(errors="replace").splitlines()
            print(f"--- {path} ({len(lines)} lines{', the last 100' if len(lines) > 100 else ''})")
            print("\n".join(lines[-100:]))

    def setUp(self):
        if StartupTest.failed:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        outcome = super().run(result)
        if result is not None and (result.failures or result.errors):
            StartupTest.failed = True
        return outcome

    # --- verbs --------------------------------------------------------------------------------

    def count(self, k, name):
        return sum(1 for e in self.c.events(k) if e.name == name)

    def start_running(self, k):
        """Starts node k and waits until it runs: a new CMEV_STARTING and its engine in phase run."""
        before = self.count(k, "CMEV_STARTING")
        self.c.start(k)
        wait_for(lambda: self.count(k, "CMEV_STARTING") > before and "phase: run" in self.c.engine_status(k),
                 f"node {k} running", deadline=START_DEADLINE)

    def start_failing(self, k):
        """Starts node k, whose configuration manager is expected to end at start-up; the events
        of that start."""
        before = len(self.c.events(k))
        self.c.harness("start", k, check=False)
        wait_for(lambda: self.c.program_pid(k, "cairnd") is None, f"cairnd of node {k} ended",
                 deadline=START_DEADLINE)
        return self.c.events(k)[before:]

    def stop(self, k):
        self.c.stop(k)
        # The other engines must see it gone before an update would ask it to take part.
        for j in self.running_nodes(excluding=k):
            wait_for(lambda: not re.search(rf"^node NODE{k} .* up$", self.c.engine_status(j), re.M),
                     f"node {j} seeing node {k} down", deadline=15)

    def running_nodes(self, excluding=None):
        return [k for k in range(1, self.NODES + 1)
                if k != excluding and self.c.program_pid(k, "cairnd") is not None]

    def reg(self, k, key, name):
        return self.c.reg_query(k, key, name)

    def registry_directory(self, k):
        """(instance, {name: {value: data}}) of node k's registry directory; None without one."""
        listing = self.c.exec(k, "trevel", "reg", "query", NODE_DIRECTORY, check=False)
        if listing.returncode != 0:
            return None
        entries = {}
        for line in listing.stdout.splitlines()[1:]:
            name = line.rsplit("\\", 1)[1]
            values = reg_values(self.c.trevel(k, "reg", "query", NODE_DIRECTORY + "\\" + name))
            entries[name] = {v: data for v, (_, data) in values.items()}
        instance = self.reg(k, PARAMETERS, "DirectoryInstance")
        return (int(instance[1], 16) if instance else None), entries

    def cloud_view(self):
        """{name: (clid, address, anchor)} as `trevel cloud list` shows the cloud from node 1."""
        view = {}
        for line in self.c.trevel(1, "cloud", "list", CLOUD).splitlines()[2:]:
            name, clid, _, address, anchor = line.split()[:5]
            view[name] = (clid, address, anchor == "yes")
        return view

    def agreement(self, anchors, nodes):
        """The directory every anchor's registry and every engine hold once they agree:
        (instance, {name: (clid, anchor, votes)}); fails the test if they never do."""
        def agreed():
            copies = {k: engine_copy(self.c.engine_status(k)) for k in nodes}
            registries = {k: self.registry_directory(k) for k in anchors}
            if len(set(map(repr, copies.values()))) != 1 or len(set(map(repr, registries.values()))) != 1:
                return None
            instance, engine_nodes = next(iter(copies.values()))
            stored_instance, entries = next(iter(registries.values()))
            stored = {name: (int(e["Anchor"], 16) == 1, int(e.get("Votes", "0x0"), 16) & 0x7FFF)
                      for name, e in entries.items()}
            if stored_instance != instance or stored != {n: (a, v) for n, (_, a, v) in engine_nodes.items()}:
                return None
            return instance, engine_nodes
        return wait_for(agreed, f"the registries of nodes {anchors} and the engines of nodes {nodes} agreeing",
                        deadline=20)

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
        instance, nodes = self.agreement([1], [1])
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
        instance, nodes = self.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.assertEqual(nodes, {"NODE1": ("0.0", True, 1), "NODE2": ("0.1", True, 1), "NODE3": ("0.2", False, 0),
                                 "NODE4": ("0.3", True, 1), "NODE5": ("0.4", False, 0)})
        self.assertEqual(instance, 5, "one change per join")
        self.assertIsNone(self.registry_directory(3), "a non-anchor keeps no registry directory")
        view = self.cloud_view()
        self.assertEqual({n: (clid, anchor) for n, (clid, _, anchor) in view.items()},
                         {n: (clid, anchor) for n, (clid, anchor, _) in nodes.items()})
        self.assertEqual(view["NODE4"][1], "192.0.2.4:7317")

    def test_4_nodes_rejoin_after_a_plain_stop(self):
        before = self.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        for k in (3, 2):
            with self.subTest(node=k):
                self.stop(k)
                self.start_running(k)
                events = self.c.event_names(k)
                self.assertFalse([n for n in events[events.index("CMEV_SHUTDOWN"):]
                                  if n.startswith("CMEV_JOIN") or n == "CMEV_CLCREATED"])
        self.assertEqual(self.agreement([1, 2, 4], [1, 2, 3, 4, 5]), before, "a rejoin changes nothing")

    def test_5_an_anchor_whose_address_changed_records_it(self):
        instance, _ = self.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.stop(2)
        self.c.harness("address", 2, "192.0.2.12")
        self.start_running(2)
        new_address = [e for e in self.c.events(2) if e.name == "CMEV_NEWADDR"]
        self.assertEqual(len(new_address), 1)
        self.assertIn("192.0.2.12:7317", new_address[0].text)
        after, nodes = self.agreement([1, 2, 4], [1, 2, 3, 4, 5])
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
        _, nodes = self.agreement([1, 2, 4], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE3"], ("0.2", False, 0))

    def test_7_a_non_anchor_started_with_0x300_becomes_an_anchor(self):
        self.stop(5)
        self.c.trevel(5, "reg", "set", PARAMETERS, "StartupMode", "REG_DWORD", "0x300")
        self.start_running(5)
        self.assertIn("CMEV_BECOMEANCHOR", self.c.event_names(5))
        self.assertEqual(self.reg(5, PARAMETERS, "StartupMode"), ("REG_DWORD", "0x00000000"))
        _, nodes = self.agreement([1, 2, 4, 5], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE5"], ("0.4", True, 1))

    def test_8_a_node_the_cloud_still_lists_leaves_and_joins_again(self):
        self.stop(3)
        self.c.trevel(3, "setup", "join", CLOUD, "--anchor")
        self.start_running(3)
        names = self.c.event_names(3)
        self.assertIn("CMEV_REJOINING", names)
        self.assertGreater(names.index("CMEV_JOINEDA"), names.index("CMEV_REJOINING"))
        _, nodes = self.agreement([1, 2, 3, 4, 5], [1, 2, 3, 4, 5])
        self.assertEqual(nodes["NODE3"], ("0.2", True, 1), "the member number it left is free again")


if __name__ == "__main__":
    cluster.main()
