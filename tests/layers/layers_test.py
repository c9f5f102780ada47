#!/usr/bin/env python3
"""The layers of the code base, as the folders and the linker must keep them.

Every folder includes headers only from itself and from the folders below it, in the order of
LAYERS; the programs on top may include any layer but never each other, except that the command
line speaks the stand-ins' own protocols, the diagnostics server's type library and packs
cabinets with its writer, the diagnostics server calls the trace library and the product API and
asks the stand-in engine for its status (for the Sentrel page, as the command line does), and
the tray program speaks the diagnostics server's type library and console. The command line, the
stand-in drivers and the tray program carry none of the daemon's classes.

Usage: layers_test.py SOURCE_DIR [PROGRAM ...]
"""
import os
import re
import subprocess
import sys
import unittest

# Bottom first. A folder may include its own headers and those of every folder before it.
LAYERS = ["platform", "common", "service", "node", "wire", "client",
          "messaging", "engine", "cloud", "update", "cairnd"]
# On top of every layer; each may include the layers, and the pairs named here from each other.
TOP = ["standins/vortan", "standins/pavfs", "standins/tcl", "standins/scrivel", "standins/trevelapi", "tools",
       "diagserver", "trayui"]
TOP_MAY_INCLUDE = {("tools", "standins/vortan"), ("tools", "standins/tcl"),
                   ("tools", "diagserver"), ("diagserver", "standins/scrivel"),
                   ("diagserver", "standins/trevelapi"), ("diagserver", "standins/vortan"),
                   ("trayui", "diagserver")}

# Classes of the daemon that a program without it must not carry.
DAEMON_CLASSES = ["DRequestProcessor", "DUpdateProcessor", "DConmanSvc", "DShutdownThd",
                  "DSynchThd", "DExtNodeDir", "DFaultHooks", "DReceiveThd", "DRequestThd",
                  "DPickNodeThd", "DVortanIf"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_DIR = "."
PROGRAMS = []


def folder_of(path):
    """The layer or top folder that holds `path`, or None for tests, bench and generated files."""
    for name in TOP + LAYERS:
        if path == name or path.startswith(name + "/"):
            return name
    return None


def may_include(source, target):
    if source == target:
        return True
    if source in LAYERS:
        return target in LAYERS and LAYERS.index(target) < LAYERS.index(source)
    return target in LAYERS or (source, target) in TOP_MAY_INCLUDE


def layer_violations(root):
    found = []
    for folder in LAYERS + TOP:
        top = os.path.join(root, folder)
        for directory, _, files in os.walk(top):
            for name in files:
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.join(directory, name)
                source = folder_of(os.path.relpath(path, root))
                with open(path, encoding="utf-8") as text:
                    for included in INCLUDE.findall(text.read()):
                        target = folder_of(included)
                        if target is not None and not may_include(source, target):
                            found.append(f"{os.path.relpath(path, root)} includes {included}")
    return found


def daemon_symbols(program):
    names = subprocess.run(["nm", "-C", program], check=True, capture_output=True,
                           text=True).stdout
    return sorted({cls for cls in DAEMON_CLASSES if re.search(rf"\b{cls}::", names)})


class LayersTest(unittest.TestCase):
    def test_no_folder_includes_a_higher_one(self):
        self.assertEqual(layer_violations(SOURCE_DIR), [])

    def test_a_higher_include_is_found(self):
        self.assertFalse(may_include("messaging", "cloud"))
        self.assertFalse(may_include("node", "wire"))
        self.assertFalse(may_include("standins/vortan", "tools"))
        self.assertTrue(may_include("cloud", "messaging"))
        self.assertTrue(may_include("tools", "client"))

    def test_programs_without_the_daemon_carry_none_of_it(self):
        self.assertTrue(PROGRAMS, "no program named")
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                self.assertEqual(daemon_symbols(program), [])


if __name__ == "__main__":
    SOURCE_DIR = sys.argv[1]
    PROGRAMS = sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
