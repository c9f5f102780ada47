#!/usr/bin/env python3
"""The systemd units as they are installed (`cmake --install` under a scratch root, prefix /usr):
`systemd-analyze verify` finds nothing to say about any of them, run offline against that root
with the host's own targets beside them; `systemd-analyze security --offline=true` rates every
service's exposure at most 4.0 ("OK" or better); and the units `harrowd -Service` writes for itself
are the installed ones, but for the program's path, the machine root and the socket's address.

Usage: units_test.py BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = "."
UNIT_DIR = os.path.join("usr", "lib", "systemd", "system")
SERVICES = ["vortand", "cairnd", "harrowd"]
UNITS = [f"{name}.service" for name in SERVICES] + ["harrowd.socket"]
# systemd-analyze's scale: up to 4.0 is "OK", above it "MEDIUM", "EXPOSED" and "UNSAFE".
HIGHEST_EXPOSURE = 4.0
EXPOSURE = re.compile(r"Overall exposure level for \S+: (\d+\.\d+)")


class UnitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.analyze = shutil.which("systemd-analyze")
        if cls.analyze is None:
            raise unittest.SkipTest("no systemd-analyze on this machine")
        cls.scratch = tempfile.mkdtemp(prefix="trevel-units-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=cls.scratch))
        # The targets the units are ordered against and wanted by, from the host's systemd.
        for target in glob.glob("/usr/lib/systemd/system/*.target") + glob.glob("/lib/systemd/system/*.target"):
            copy = os.path.join(cls.scratch, UNIT_DIR, os.path.basename(target))
            if not os.path.exists(copy):
                shutil.copy(target, copy)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def installed(self, unit):
        with open(os.path.join(self.scratch, UNIT_DIR, unit), encoding="utf-8") as text:
            return text.read()

    def test_every_unit_verifies(self):
        units = ["/" + os.path.join(UNIT_DIR, unit) for unit in UNITS]
        run = subprocess.run([self.analyze, "verify", f"--root={self.scratch}", *units], capture_output=True,
                             text=True)
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    def test_every_service_is_exposed_no_more_than_ok(self):
        for name in SERVICES:
            with self.subTest(service=name):
                run = subprocess.run([self.analyze, "security", "--offline=true", f"--root={self.scratch}",
                                      f"{name}.service"], capture_output=True, text=True)
                found = EXPOSURE.search(run.stdout + run.stderr)
                self.assertIsNotNone(found, run.stdout + run.stderr)
                print(f"{name}.service: exposure {found.group(1)}")
                self.assertLessEqual(float(found.group(1)), HIGHEST_EXPOSURE, run.stdout)

    def test_harrowd_writes_the_installed_units(self):
        machine = os.path.join(self.scratch, "machine")
        written = os.path.join(self.scratch, "written")
        program = os.path.join(self.scratch, "usr", "sbin", "harrowd")
        run = subprocess.run([program, "-Service"], capture_output=True, text=True,
                             env=dict(os.environ, TREVEL_ROOT=machine, TREVEL_SYSTEMD_DIR=written))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(os.path.join(written, "harrowd.service"), encoding="utf-8") as text:
            service = text.read()
        expected = self.installed("harrowd.service").replace("/usr/sbin/harrowd", program)
        self.assertEqual(service, expected.replace("/var/lib/trevel", machine))
        with open(os.path.join(written, "harrowd.socket"), encoding="utf-8") as text:
            socket = text.read()
        # The node's own address, when it has one, before the port the package listens on.
        listen = re.search(r"^ListenStream=(.*)$", socket, re.M).group(1)
        self.assertRegex(listen, r"^(\d+\.\d+\.\d+\.\d+:)?7320$")
        self.assertEqual(socket.replace(listen, "7320"), self.installed("harrowd.socket"))


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
