#!/usr/bin/env python3
"""Two machines set up with `trevel setup` alone, without the harness's bindings of cairnd and
the engine to eth0: each engine's heartbeat follows the address cairnd takes, so the second node
joins as an anchor and both engines hold the quorum."""

import cluster
from cluster import ENGINE_KEY, ClusterTestCase, wait_for


class DefaultsTest(ClusterTestCase):
    NODES = 2

    def test_two_nodes_with_default_settings_form_a_cloud_with_quorum(self):
        c = self.cluster
        for k in (1, 2):
            c.trevel(k, "reg", "delete", ENGINE_KEY + "\\ConmanParams", "LocalAddress")
            c.trevel(k, "reg", "delete", ENGINE_KEY + "\\VortanParams", "HeartbeatInterface")
        c.trevel(1, "setup", "create", "defaults")
        c.trevel(2, "setup", "join", "defaults", "--anchor")

        c.start(1)
        wait_for(lambda: "phase: run" in c.engine_status(1), "node 1 running in the cloud it created")
        c.start(2)
        for k in (1, 2):
            with self.subTest(node=k):
                wait_for(lambda: "phase: run" in c.engine_status(k), f"node {k} running")
                wait_for(lambda: "quorum: held" in c.engine_status(k), f"node {k}'s engine has quorum")
        self.assertIn("CMEV_JOINEDA", c.event_names(2))


if __name__ == "__main__":
    cluster.main()
