#!/usr/bin/env python3
"""Every program's command line as a user meets it: -h and --help print the usage on stdout and
exit 0 (for trevel, on every command), --version prints the name and the project's version, a
bad option exits 2 with the reason on stderr, and none of them touches the machine root; the
manual pages render without a warning; the bash completion offers commands, options, values and
names.

Usage: command_line_test.py SOURCE_DIR MAN_DIR COMPLETION TREVEL CAIRND HARROWD VORTAND HARROWUI
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = MAN_DIR = COMPLETION = ""
PROGRAMS = {}

# Every command of trevel as `trevel --help` lists it, then the commands of commands.
COMMANDS = ["cab", "cloud", "ctl", "diag", "engine", "events", "faults", "key", "reg", "scan", "setup",
            "status", "trace"]
NESTED = ["diag filter", "events write"]
SUBCOMMANDS = ["cloud list", "key rotate", "diag filter set", "reg query", "ctl stop"]
MAN_PAGES = ["trevel.8", "cairnd.8", "harrowd.8", "vortand.8", "harrowui.1"]


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as text:
        return re.search(r"project\(trevel VERSION ([0-9.]+)", text.read()).group(1)


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="trevel-cli-")
        # A machine root that nothing here may make.
        self.root = os.path.join(self.scratch, "root")
        runtime = os.path.join(self.scratch, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, TREVEL_ROOT=self.root, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_program(self, name, *args):
        return subprocess.run([PROGRAMS[name], *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def test_help_version_and_bad_options(self):
        help_cases = [[name, flag] for name in PROGRAMS for flag in ("-h", "--help")]
        help_cases += [["trevel", *c.split(), "--help"] for c in COMMANDS + NESTED + SUBCOMMANDS]
        help_cases += [["trevel", "cloud", "-h"], ["trevel", "cloud", "--timeout", "5", "list", "-h"]]
        for name, *args in help_cases:
            with self.subTest(args=[name, *args]):
                run = self.run_program(name, *args)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertTrue(run.stdout.startswith("usage: " + name), run.stdout)
        version = project_version()
        for name in PROGRAMS:
            with self.subTest(version=name):
                run = self.run_program(name, "--version")
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, f"{name} (Trevel) {version}\n", ""))
        bad_cases = [[name, "--bogus"] for name in PROGRAMS]
        bad_cases += [["trevel"], ["trevel", "nosuch"], ["harrowui", "--connect-attempts", "many"]]
        bad_cases += [["trevel", *c.split(), "--bogus"] for c in COMMANDS + NESTED + SUBCOMMANDS]
        for name, *args in bad_cases:
            with self.subTest(args=[name, *args]):
                run = self.run_program(name, *args)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertTrue(run.stderr.startswith(name), run.stderr)
        self.assertFalse(os.path.exists(self.root))

    def test_trevel_lists_every_command(self):
        usage = self.run_program("trevel", "--help").stdout
        listed = re.findall(r"^  ([a-z]+)  ", usage.split("\nCommands:\n")[1].split("\n\n")[0], re.MULTILINE)
        self.assertEqual(listed, COMMANDS)

    def test_manual_pages_render_without_warnings(self):
        env = dict(os.environ, MANROFFSEQ="", MANWIDTH="80")
        for page in MAN_PAGES:
            with self.subTest(page=page):
                run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", os.path.join(MAN_DIR, page)],
                                     env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertIn("SYNOPSIS", run.stdout)
        with open(os.path.join(MAN_DIR, "trevel.8"), encoding="utf-8") as text:
            page = text.read()
        for command in COMMANDS + NESTED:
            self.assertIn(f'.SS "trevel {command}"\n', page)

    def complete(self, root, *words):
        """What the completion offers for the command line `words`, the last one being completed."""
        script = ('source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_trevel "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"; printf "%s\\n" "${COMPREPLY[@]}"')
        env = dict(self.env, TREVEL_ROOT=root,
                   PATH=os.path.dirname(PROGRAMS["trevel"]) + os.pathsep + os.environ["PATH"])
        run = subprocess.run(["bash", "-c", script, COMPLETION, "trevel", *words], env=env, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.stderr, "")
        return sorted(filter(None, run.stdout.split("\n")))

    def test_completion(self):
        # One machine root set up for a cloud, one whose directory names nodes (and that is set up for
        # none, so that no completion asks a cloud).
        parameters = r"HKLM\Software\Tarvo\Trevel\Components\Engine\Parameters"
        directory = r"HKLM\Software\Tarvo\Trevel\Components\Engine\NodeDirectory"
        roots = {"cloud": os.path.join(self.scratch, "cloud"), "nodes": os.path.join(self.scratch, "nodes")}
        self.env["TREVEL_ROOT"] = roots["cloud"]
        self.assertEqual(self.run_program("trevel", "reg", "set", parameters, "CloudName", "REG_SZ", "Alpha").returncode, 0)
        self.env["TREVEL_ROOT"] = roots["nodes"]
        # A name from another host is offered as it is, never run.
        ran = os.path.join(self.scratch, "ran")
        hostile = f"$(touch${{IFS}}{ran})"
        for node in ("NODE1", "NODE2", hostile):
            self.assertEqual(self.run_program("trevel", "reg", "set", directory + "\\" + node, "X", "REG_SZ", "1").returncode, 0)
        cases = [
            ("cloud", [""], COMMANDS),
            ("cloud", ["c"], ["cab", "cloud", "ctl"]),
            ("cloud", ["--v"], ["--version"]),
            ("cloud", ["key", ""], ["generate", "import", "rotate", "show-fingerprint"]),
            ("cloud", ["diag", "filter", ""], ["set", "show"]),
            ("cloud", ["diag", "filter", "set", "--"], ["--all-nodes", "--help", "--ignore", "--json", "--severity"]),
            ("cloud", ["diag", "filter", "set", "--all-nodes", ""], ["off", "on"]),
            ("cloud", ["events", "write", "--type", "w"], ["warning"]),
            ("cloud", ["ctl", "stop", "--a"], ["--anchor"]),
            ("cloud", ["cloud", "--timeout", "500", "list", ""], ["Alpha"]),
            ("nodes", ["diag", "--node", ""], ["NODE1", "NODE2", hostile]),
            ("nodes", ["diag", "--node", "N"], ["NODE1", "NODE2"]),
            ("cloud", ["nosuch", ""], []),
        ]
        for root, words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(roots[root], *words), sorted(expected))
        self.assertFalse(os.path.exists(ran), "a node name was run as a command")


if __name__ == "__main__":
    SOURCE_DIR, MAN_DIR, COMPLETION = sys.argv[1:4]
    PROGRAMS = dict(zip(["trevel", "cairnd", "harrowd", "vortand", "harrowui"], sys.argv[4:9]))
    unittest.main(argv=sys.argv[:1], verbosity=2)
