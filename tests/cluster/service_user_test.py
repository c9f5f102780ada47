#!/usr/bin/env python3
"""The services as their systemd units run them: three nodes of the cloud "Served" whose vortand,
cairnd and harrowd run as the services' user with the capabilities, bounding set and
no-new-privileges their units in packaging/systemd give them (the harness reads the same files),
in machine roots that user owns. The cloud forms, and a report over every node gathers each node's
part; on node 1 it runs the crash-dump script through gdb on a real core, which gdb reads as the
services' user without reaching the machine root."""

import os
import pwd
import re
import subprocess
import unittest

import cluster

CLOUD = "Served"
UNITS = cluster.TOP / "packaging" / "systemd"
PROGRAMS = ("vortand", "cairnd", "harrowd")
HEADER = re.compile(r"^\*\*\*\*Starting DumpData on (\S+):\*\*\*\*$", re.MULTILINE)


def unit_settings(program):
    """{setting: value} of the [Service] section of PROGRAM's unit; the last line of a setting
    wins, as in systemd."""
    settings = {}
    for line in (UNITS / f"{program}.service.in").read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings[key] = value
    return settings


def capability_numbers():
    """{CAP_NAME: bit} from the kernel's header."""
    header = "/usr/include/linux/capability.h"
    with open(header, encoding="utf-8") as text:
        return {name: int(bit) for name, bit in re.findall(r"^#define (CAP_[A-Z_]+)\s+(\d+)\s*$", text.read(), re.M)}


def capability_mask(names):
    bits = capability_numbers()
    mask = 0
    for name in names.split():
        mask |= 1 << bits[name.upper()]
    return mask


def process_status(pid):
    """{field: value} of /proc/PID/status."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as text:
        return dict(line.split(":\t", 1) for line in text.read().splitlines() if ":\t" in line)


class ServiceUserTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "service_user"
    SERVICE_USER = True

    @property
    def user(self):
        return pwd.getpwnam(unit_settings("cairnd")["User"])

    def test_1_three_nodes_form_the_cloud(self):
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        for k in (2, 3):
            self.c.trevel(k, "setup", "join", CLOUD, "--anchor")
            self.start_running(k, with_harrowd=True)
        self.c.agreement([1, 2, 3], [1, 2, 3])

    def test_2_every_program_runs_with_its_units_identity_and_capabilities_only(self):
        for program in PROGRAMS:
            unit = unit_settings(program)
            ambient = capability_mask(unit["AmbientCapabilities"])
            expected = {"Uid": [self.user.pw_uid] * 4, "Gid": [self.user.pw_gid] * 4, "CapInh": ambient,
                        "CapPrm": ambient, "CapEff": ambient, "CapAmb": ambient,
                        "CapBnd": capability_mask(unit["CapabilityBoundingSet"]),
                        "NoNewPrivs": int(unit["NoNewPrivileges"] == "yes")}
            for k in range(1, self.NODES + 1):
                with self.subTest(program=program, node=k):
                    pid = self.c.program_pid(k, program)
                    self.assertIsNotNone(pid)
                    status = process_status(pid)
                    seen = {"Uid": [int(i) for i in status["Uid"].split()],
                            "Gid": [int(i) for i in status["Gid"].split()],
                            "NoNewPrivs": int(status["NoNewPrivs"])}
                    seen.update({field: int(status[field], 16)
                                 for field in ("CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd")})
                    self.assertEqual(seen, expected)
        for k in range(1, self.NODES + 1):
            root = os.stat(self.c.root(k))
            self.assertEqual((root.st_uid, root.st_gid, oct(root.st_mode & 0o777)),
                             (self.user.pw_uid, self.user.pw_gid, "0o750"))

    def test_3_a_report_over_every_node_runs_the_crash_script_through_gdb(self):
        root = self.c.root(1)
        self.give_node_1_a_core(os.path.join(root, "dumps"))
        script = os.path.join(root, "log", "AST", "Dump.script")
        self.make_owned(os.path.dirname(script))
        with open(script, "w", encoding="utf-8") as text:
            text.write("backtrace\ninfo registers rip\n")
        os.chown(script, self.user.pw_uid, self.user.pw_gid)
        self.c.exec(1, "trevel", "diag", "report", "--all", timeout=300)
        events = os.path.join(root, "log", "AST", "TechReport", "Events.txt")
        with open(events, encoding="utf-8") as text:
            report = text.read()
        self.assertEqual(sorted(HEADER.findall(report)), ["NODE1", "NODE2", "NODE3"], report)
        self.assertEqual(os.stat(events).st_uid, self.user.pw_uid, "not written by the service")
        # gdb read the core: its frames and the registers of the dumped process.
        self.assertRegex(report, r"Dump Script:\nbacktrace.*\n(.*\n)*#0  0x[0-9a-f]+ in ")
        self.assertRegex(report, r"info registers rip.*\n(.*\n)*rip +0x[0-9a-f]+")

    def make_owned(self, folder):
        """`folder` and its missing parents below the machine root, the services' user's."""
        os.makedirs(folder, exist_ok=True)
        while not os.path.samefile(folder, self.c.root(1)):
            os.chown(folder, self.user.pw_uid, self.user.pw_gid)
            folder = os.path.dirname(folder)

    def give_node_1_a_core(self, dumps):
        """A real core of a sleeping process in node 1's dumps folder, the services' user's."""
        self.make_owned(dumps)
        sleeper = subprocess.Popen(["sleep", "600"])
        try:
            made = subprocess.run(["gcore", "-o", os.path.join(dumps, "core.sleep"), str(sleeper.pid)],
                                  capture_output=True, text=True)
        finally:
            sleeper.kill()
            sleeper.wait()
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        core = os.path.join(dumps, f"core.sleep.{sleeper.pid}")
        os.chown(core, self.user.pw_uid, self.user.pw_gid)
        os.chmod(core, 0o600)


if __name__ == "__main__":
    cluster.main()
