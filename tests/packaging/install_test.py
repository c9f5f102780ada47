#!/usr/bin/env python3
"""An installation as a Linux service: `cmake --install` of the build tree into a scratch root
puts the programs, the message catalogues and the systemd units where they belong; the units
pass `systemd-analyze verify` (where systemd is there), cairnd's unit starts after vortand's and
both restart after a failure once a pause has passed; the installed command line finds its
catalogues beside itself; the tray's menu and autostart entries name the installed program and an
icon at every size; debian/changelog has the project's version.

Usage: install_test.py BUILD_DIR
"""
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = "."
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# The least pause before a failed program starts again: time for a cloud to settle an update, and
# few enough starts that the default start limit (5 in 10 s) never ends the restarts.
LEAST_RESTART_PAUSE_S = 10


def seconds(span):
    """A systemd time span of whole seconds ("15" or "15s") in seconds."""
    return int(span[:-1] if span.endswith("s") else span)


def read_unit(path):
    unit = configparser.ConfigParser(strict=False, interpolation=None)
    unit.optionxform = str
    unit.read(path)
    return unit


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="trevel-install-")
        cls.prefix = os.path.join(cls.scratch, "usr")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def unit(self, name):
        return self.installed("lib", "systemd", "system", name + ".service")

    def test_programs_catalogues_and_units_are_installed(self):
        for path in [("sbin", "cairnd"), ("sbin", "vortand"), ("sbin", "harrowd"), ("bin", "trevel"),
                     ("share", "trevel", "quell.mc"), ("share", "trevel", "system.mc"),
                     ("share", "trevel", "vortan_events.mc")]:
            with self.subTest(path="/".join(path)):
                self.assertTrue(os.path.isfile(self.installed(*path)))
        for program in ["cairnd", "vortand"]:
            with self.subTest(unit=program):
                service = read_unit(self.unit(program))["Service"]
                self.assertEqual(service["ExecStart"].split()[0],
                                 self.installed("sbin", program))

    def test_manual_pages_and_completion_are_installed(self):
        pages = [("man8", "trevel.8"), ("man8", "cairnd.8"), ("man8", "harrowd.8"), ("man8", "vortand.8"),
                 ("man1", "harrowui.1")]
        for path in [("share", "man", *page) for page in pages] + [("share", "bash-completion", "completions", "trevel")]:
            with self.subTest(path="/".join(path)):
                self.assertTrue(os.path.isfile(self.installed(*path)))

    def test_cairnd_starts_after_vortand(self):
        unit = read_unit(self.unit("cairnd"))["Unit"]
        self.assertIn("vortand.service", unit["After"].split())
        self.assertIn("vortand.service", unit["Requires"].split())

    def test_units_restart_after_a_failure_with_a_pause(self):
        for program in ["cairnd", "vortand"]:
            with self.subTest(unit=program):
                service = read_unit(self.unit(program))["Service"]
                self.assertEqual(service.get("Restart"), "on-failure")
                self.assertIn("RestartSec", service)
                self.assertGreaterEqual(seconds(service["RestartSec"]), LEAST_RESTART_PAUSE_S)

    def test_units_verify(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("no systemd-analyze on this machine")
        units = [self.unit("vortand"), self.unit("cairnd")]
        run = subprocess.run([analyze, "verify", *units], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    def test_the_tray_entries_name_the_installed_program_and_its_icon(self):
        self.assertTrue(os.path.isfile(self.installed("bin", "harrowui")))
        icons = self.installed("share", "icons", "hicolor")
        for entry in [("share", "applications", "harrowui.desktop"),
                      ("etc", "xdg", "autostart", "harrowui.desktop")]:
            with self.subTest(entry="/".join(entry)):
                desktop = read_unit(self.installed(*entry))["Desktop Entry"]
                self.assertEqual((desktop["Type"], desktop["Exec"]), ("Application", "harrowui"))
                for size in ["16x16", "22x22", "24x24", "32x32", "48x48", "64x64"]:
                    self.assertTrue(os.path.isfile(os.path.join(icons, size, "apps", desktop["Icon"] + ".png")))
                self.assertTrue(os.path.isfile(os.path.join(icons, "scalable", "apps", desktop["Icon"] + ".svg")))

    def test_the_package_version_is_the_project_version(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            project = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache.read(), re.MULTILINE).group(1)
        with open(os.path.join(SOURCE, "debian", "changelog")) as changelog:
            packaged = re.match(r"trevel \(([^)]+)\)", changelog.readline()).group(1)
        self.assertEqual(packaged, project)

    def test_the_installed_command_line_finds_its_catalogues(self):
        root = os.path.join(self.scratch, "machine")
        os.makedirs(root)
        env = dict(os.environ, TREVEL_ROOT=root)
        write = subprocess.run([self.installed("bin", "trevel"), "events"], env=env,
                               capture_output=True, text=True)
        self.assertEqual(write.returncode, 0, write.stderr)


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
