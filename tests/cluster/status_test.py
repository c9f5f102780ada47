#!/usr/bin/env python3
"""`trevel status` and the --json of the commands on a cloud of three nodes, "Status": two anchors
and a member (which keeps no directory of its own, so its status asks the anchors for the
addresses), each node with its diagnostics server. Every node's status shows quorum with every
vote up and the members as the directory holds them (names, identifiers, addresses, anchors and
votes, read back from the anchors' registries); the JSON of `cloud list`, `cloud facts`, `engine
status`, `events` and `diag filter show` is parsed back and checked against the same directory
and against the text commands; the last report and the server's State, and a server that does
not run is said not to, and is not started. Once the other two nodes are cut off, node 1's status
says quorum is lost and exits 1."""

import json
import os
import re

import cluster

CLOUD = "Status"
NAMES = {1: "NODE1", 2: "NODE2", 3: "NODE3"}
ANCHORS = [1, 2]
NODES = [1, 2, 3]


def clid_text(hex_bytes):
    """A Clid value as `trevel reg query` shows it (4 bytes, LSB first) in the X.Y form."""
    value = int.from_bytes(bytes.fromhex(hex_bytes), "little")
    levels = [(value >> shift) & 0xFF for shift in (24, 16, 8, 0)]
    while len(levels) > 2 and levels[0] == 0:
        levels.pop(0)
    return ".".join(map(str, levels))


def address_text(hex_bytes):
    """A NetAddr value (the 18-byte address form) as ip:port."""
    form = bytes.fromhex(hex_bytes)
    return ".".join(map(str, form[6:10])) + ":" + str(int.from_bytes(form[4:6], "big"))


class StatusTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "status"

    def status(self, k, *args):
        run = self.c.exec(k, "trevel", "status", *args, check=False)
        self.assertIn(run.returncode, (0, 1), run.stdout + run.stderr)
        return run

    def json_of(self, k, *args):
        """What `trevel ARGS` printed, parsed as JSON; fails unless it exited 0."""
        return json.loads(self.c.trevel(k, *args))

    def directory(self):
        """{name: {clid, address, anchor, votes}} of node 1's registry directory."""
        _, entries = self.c.registry_directory(1)
        return {name: {"clid": clid_text(e["Clid"]), "address": address_text(e["NetAddr"]),
                       "anchor": int(e["Anchor"], 16) == 1, "votes": int(e.get("Votes", "0x0"), 16) & 0x7FFF}
                for name, e in entries.items()}

    def test_1_two_anchors_and_a_member_with_their_servers(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2, with_harrowd=True)
        self.c.trevel(3, "setup", "join", CLOUD)
        self.start_running(3, with_harrowd=True)
        self.c.agreement(ANCHORS, NODES)

    def test_2_every_node_s_status_shows_the_directory_with_quorum(self):
        instance, _ = self.c.agreement(ANCHORS, NODES)
        directory = self.directory()
        self.assertEqual(sorted(directory), sorted(NAMES.values()))
        for k in NODES:
            with self.subTest(node=k):
                run = cluster.wait_for(lambda: (r := self.status(k, "--json")).returncode == 0 and r,
                                       f"node {k} healthy")
                status = json.loads(run.stdout)
                self.assertEqual(status["cloud"], CLOUD)
                self.assertTrue(status["healthy"])
                self.assertEqual(status["engine"], "run")
                own = directory[NAMES[k]]
                self.assertEqual(status["this_node"], {"name": NAMES[k], "clid": own["clid"],
                                                       "role": "anchor" if k in ANCHORS else "member",
                                                       "votes": own["votes"]})
                self.assertEqual(own["anchor"], k in ANCHORS)
                if k not in ANCHORS:  # its addresses came from the anchors
                    self.assertIsNone(self.c.registry_directory(k))
                votes = sum(d["votes"] for d in directory.values())
                self.assertEqual(status["quorum"], {"held": True, "votes_up": votes, "votes_total": votes})
                self.assertEqual(status["directory_instance"], instance)
                members = {m.pop("name"): m for m in status["members"]}
                self.assertEqual({n: {**d, "up": True} for n, d in directory.items()}, members)
                self.assertEqual(directory[NAMES[k]]["address"].split(":")[0], self.c.address(k))
                self.assertEqual(status["diagnostics"]["running"], True)
                self.assertEqual(status["diagnostics"]["state"], "NoError")
                text = self.status(k)
                self.assertEqual(text.returncode, 0, text.stdout)
                self.assertIn(f"Cloud:               {CLOUD}\n", text.stdout)
                self.assertIn(f"Quorum:              held, {votes} of {votes} votes up\n", text.stdout)
                self.assertIn("Diagnostics server:  State NoError\n", text.stdout)
                for name, d in directory.items():
                    anchor = "yes" if d["anchor"] else "no"
                    self.assertRegex(text.stdout, rf"(?m)^{name} +{re.escape(d['clid'])} +{re.escape(d['address'])} "
                                                  rf"+{anchor} +{d['votes']}  up$")

    def test_3_the_cloud_s_answers_as_json_are_the_directory(self):
        directory = self.directory()
        listing = self.json_of(3, "cloud", "--json", "list", CLOUD)
        self.assertEqual(listing["cloud"], CLOUD)
        instance, _ = self.c.agreement(ANCHORS, NODES)
        self.assertEqual(listing["directory_instance"], instance)
        nodes = {n["name"]: n for n in listing["nodes"]}
        self.assertEqual(sorted(nodes), sorted(directory))
        for name, d in directory.items():
            self.assertEqual({key: nodes[name][key] for key in d}, d)
        facts = self.json_of(3, "cloud", "--json", "facts", CLOUD, "NODE2")
        self.assertEqual(facts, nodes["NODE2"])

    def test_4_the_engine_s_json_is_its_status(self):
        _, copies = self.c.agreement(ANCHORS, NODES)
        for k in NODES:
            engine = self.json_of(k, "engine", "status", "--json")
            self.assertEqual(engine["phase"], "run")
            self.assertEqual(engine["quorum"], "held")
            self.assertEqual(engine["this_node"]["name"], NAMES[k])
            self.assertEqual({n["name"]: (n["clid"], n["anchor"], n["votes"]) for n in engine["nodes"]}, copies)

    def test_5_events_and_filter_as_json(self):
        self.c.trevel(2, "diag", "filter", "set", "--severity", "2", "--ignore", "CMEV_A;CMEV_B")
        self.assertEqual(self.json_of(2, "diag", "filter", "show", "--json"),
                         {"severity": 2, "ignore": "CMEV_A;CMEV_B", "all_nodes": False})
        listed = self.c.events(2)
        events = self.json_of(2, "events", "--json", "--since", "1")
        # Events may come between the two listings; the first ones are the same.
        self.assertGreaterEqual(len(events), len(listed))
        for text, record in zip(listed, events):
            self.assertEqual((text.number, text.type, text.source, text.name),
                             (record["number"], record["type"], record["source"], record["event"]))
            message, _, data = text.text.partition("\n[data: ")
            self.assertEqual(message, record["message"])
            if ": " in data:  # short data is listed byte by byte
                self.assertEqual(data.partition(": ")[2].rstrip("]"), " ".join(re.findall("..", record["data"])))
        self.assertIn("CMEV_STARTING", [e["event"] for e in events])

    def test_6_the_last_report_and_the_server_s_state(self):
        self.c.trevel(1, "diag", "report")
        self.c.trevel(1, "diag", "state", "ReportReady")
        status = json.loads(self.status(1, "--json").stdout)
        diagnostics = status["diagnostics"]
        self.assertEqual(diagnostics["state"], "ReportReady")
        folder = os.path.join(self.c.root(1), "log", "AST", "TechReport")
        cabinets = diagnostics["last_report"]["cabinets"]
        self.assertEqual([c["name"] for c in cabinets], sorted(n for n in os.listdir(folder) if n.endswith(".cab")))
        for cabinet in cabinets:
            self.assertEqual(cabinet["bytes"], os.path.getsize(os.path.join(folder, cabinet["name"])))
        self.assertIn(f"Last report:         {diagnostics['last_report']['time']}, 1 cabinet", self.status(1).stdout)

    def test_7_a_server_that_does_not_run_is_not_started(self):
        self.c.kill(3, "harrowd")
        cluster.wait_for(lambda: self.c.program_pid(3, "harrowd") is None, "harrowd of node 3 gone")
        status = json.loads(self.status(3, "--json").stdout)
        self.assertEqual(status["diagnostics"], {"running": False, "state": None, "last_report": None})
        self.assertIn("Diagnostics server:  not running\n", self.status(3).stdout)
        self.assertIsNone(self.c.program_pid(3, "harrowd"))

    def test_8_a_node_whose_cloud_lost_quorum_exits_one(self):
        self.c.cut(2)
        self.c.cut(3)
        def lost():
            run = self.status(1, "--json")
            status = json.loads(run.stdout)
            return run.returncode == 1 and sum(m["up"] for m in status["members"]) == 1 and status
        # Quorum goes with the other anchor; the member may be heard a little longer.
        status = cluster.wait_for(lost, "node 1 without quorum, hearing neither node")
        self.assertFalse(status["healthy"])
        self.assertEqual(status["quorum"], {"held": False, "votes_up": 1, "votes_total": 2})
        self.assertEqual({m["name"]: m["up"] for m in status["members"]},
                         {"NODE1": True, "NODE2": False, "NODE3": False})
        text = self.status(1)
        self.assertEqual(text.returncode, 1, text.stdout)
        self.assertIn("Quorum:              not held, 1 of 2 votes up\n", text.stdout)
        self.assertRegex(text.stdout, r"(?m)^NODE2 +\S+ +\S+ +yes +1  down$")


if __name__ == "__main__":
    cluster.main()
