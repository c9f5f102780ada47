#!/usr/bin/env python3
"""The diagnostics server across the cloud: node 1 creates "Diag" and node 2 joins it; node 2's
harrowd runs as a service, and node 1 reaches its AST object by node name and by address, sets
its State and reads it back. Node 3, which shares the cloud's identifier but is no member, is
refused by node 2's server, which logs the refusal. Once node 2's server is stopped, a call to it
fails at once instead of hanging."""

import os
import signal
import subprocess
import unittest

import cluster
from cluster import ENGINE_KEY

CLOUD = "Diag"
APP_ID = "{B3881E41-61CD-11D1-9C64-00A0C903108C}"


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

    def test_3_a_host_of_no_member_is_refused_and_logged(self):
        cloud_id = self.c.reg_query(1, ENGINE_KEY + "\\Parameters", "CloudId")
        self.assertIsNotNone(cloud_id)
        self.c.trevel(3, "reg", "set", ENGINE_KEY + "\\Parameters", "CloudId", "REG_BINARY", cloud_id[1])
        refused = self.diag(3, "--node", self.c.address(2), "state", check=False)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)

    def test_4_a_stopped_server_fails_calls_at_once(self):
        server = type(self).server
        server.send_signal(signal.SIGTERM)
        _, stderr = server.communicate(timeout=30)
        self.assertEqual(server.returncode, 0)
        self.assertIn(f"refused {self.c.address(3)}: not the address of a member", stderr)
        gone = self.diag(1, "--node", "NODE2", "state", check=False)
        self.assertEqual(gone.returncode, 1)


if __name__ == "__main__":
    cluster.main()
