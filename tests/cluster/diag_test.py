#!/usr/bin/env python3
"""The diagnostics server across the cloud: node 1 creates "Diag" and node 2 joins it; node 2's
harrowd runs as a service, and node 1 reaches its AST object by node name and by address, sets
its State and reads it back, and writes, reads, lists and deletes node 2's registry through it
once node 2 allows other nodes to write its product tree (never its class keys or RootDirectory).
Node 3, which shares the cloud's identifier but holds a key of its own, not the cloud's, is
refused by node 2's server at the handshake, for the State and the registry alike, and the server
logs the refusal. Once node 2's server is stopped, a call to it fails at once instead of hanging."""

import os
import signal
import subprocess
import unittest

import cluster
from cluster import ENGINE_KEY

CLOUD = "Diag"
REMOTE_KEY = ENGINE_KEY + "\\RemoteRegistry"
APP_ID = "{B3881E41-61CD-11D1-9C64-00A0C903108C}"
AST_CLSID = "{A9EE148D-FAD9-11D0-88D4-00A02498B1D4}"


class DiagTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "diag"
    server = None

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None and cls.server.poll() is None:
            cls.server.kill()
            cls.server.communicate()
        super().tearDownClass()

    def register(self, k, token="-RegServer"):
        units = os.path.join(self.c.root(k), "systemd")
        self.c.exec(k, "env", f"TREVEL_SYSTEMD_DIR={units}", "harrowd", token)

    def diag(self, k, *args, check=True):
        return self.c.exec(k, "trevel", "diag", *args, check=check)

    def reg(self, k, node, *args, check=True):
        return self.c.exec(k, "trevel", "reg", "--node", node, *args, check=check)

    def test_1_a_cloud_of_two_with_a_server_on_node_2(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2)
        self.c.agreement([1, 2], [1, 2])
        for k in (1, 2, 3):
            self.register(k, "-Service" if k == 2 else "-RegServer")
        units = os.path.join(self.c.root(2), "systemd")
        type(self).server = self.c.popen(2, "env", f"TREVEL_SYSTEMD_DIR={units}", "INVOCATION_ID=diag-test",
                                         "harrowd")
        endpoint = os.path.join(self.c.root(2), "run", "com-" + APP_ID)
        cluster.wait_for(lambda: os.path.exists(endpoint), "node 2's server listening")

    def test_2_a_member_reaches_node_2_by_name_and_by_address(self):
        self.assertEqual(self.diag(1, "--node", "NODE2", "state", "ReportReady").stdout, "ReportReady\n")
        self.assertEqual(self.diag(1, "--node", self.c.address(2), "state").stdout, "ReportReady\n")
        self.assertEqual(self.diag(2, "state").stdout, "ReportReady\n", "node 2's own server holds the State")

    def test_2b_a_member_reads_and_writes_node_2s_registry_by_name(self):
        refused = self.reg(1, "NODE2", "set", REMOTE_KEY, "Count", "REG_DWORD", "7", check=False)
        self.assertNotEqual(refused.returncode, 0, "node 2's registry is read-only to others by default")
        self.assertIn("access denied", refused.stderr)
        self.c.trevel(2, "reg", "set", "HKCR\\AppID\\" + APP_ID, "RemoteRegistryWrite", "REG_DWORD", "1")
        for key, name in ((f"HKCR\\CLSID\\{AST_CLSID}\\LocalServer32", "Planted"),
                          ("HKLM\\Software\\Tarvo\\Trevel\\Configuration", "RootDirectory")):
            before = self.c.reg_query(2, key, name)
            refused = self.reg(1, "NODE2", "set", key, name, "REG_SZ", "/tmp/planted", check=False)
            self.assertNotEqual(refused.returncode, 0, key)
            self.assertEqual(self.c.reg_query(2, key, name), before, key)
        self.reg(1, "NODE2", "set", REMOTE_KEY + "\\Sub", "Greeting", "REG_SZ", "from node 1")
        self.reg(1, "NODE2", "set", REMOTE_KEY, "Count", "REG_DWORD", "7")
        self.assertEqual(self.c.reg_query(2, REMOTE_KEY + "\\Sub", "Greeting"), ("REG_SZ", "from node 1"),
                         "not written to node 2's own registry")
        self.assertIsNone(self.c.reg_query(1, REMOTE_KEY, "Count"), "written to node 1's registry")
        listed = self.reg(1, "NODE2", "query", REMOTE_KEY).stdout
        self.assertIn("Count    REG_DWORD    0x00000007", listed)
        self.assertIn(REMOTE_KEY + "\\Sub", listed)
        self.reg(1, "NODE2", "delete", REMOTE_KEY, "--tree")
        missing = self.reg(1, "NODE2", "query", REMOTE_KEY, check=False)
        self.assertEqual(missing.returncode, 1, missing.stdout + missing.stderr)
        self.assertIsNone(self.c.reg_query(2, REMOTE_KEY + "\\Sub", "Greeting"))

    def test_3_a_host_of_no_member_is_refused_and_logged(self):
        cloud_id = self.c.reg_query(1, ENGINE_KEY + "\\Parameters", "CloudId")
        self.assertIsNotNone(cloud_id)
        self.c.trevel(3, "reg", "set", ENGINE_KEY + "\\Parameters", "CloudId", "REG_BINARY", cloud_id[1])
        self.c.trevel(3, "key", "generate")
        refused = self.diag(3, "--node", self.c.address(2), "state", check=False)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        for args in (("set", REMOTE_KEY, "Intruder", "REG_SZ", "node 3"), ("query", ENGINE_KEY)):
            refused = self.reg(3, self.c.address(2), *args, check=False)
            self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
            self.assertIn("cannot be reached", refused.stderr)
        self.assertIsNone(self.c.reg_query(2, REMOTE_KEY, "Intruder"))

    def test_4_a_stopped_server_fails_calls_at_once(self):
        server = type(self).server
        server.send_signal(signal.SIGTERM)
        _, stderr = server.communicate(timeout=30)
        self.assertEqual(server.returncode, 0)
        self.assertIn(f"refused {self.c.address(3)}: handshake with the cloud key failed", stderr)
        gone = self.diag(1, "--node", "NODE2", "state", check=False)
        self.assertEqual(gone.returncode, 1)
        gone = self.reg(1, "NODE2", "query", ENGINE_KEY, check=False)
        self.assertEqual(gone.returncode, 1, gone.stdout + gone.stderr)


if __name__ == "__main__":
    cluster.main()
