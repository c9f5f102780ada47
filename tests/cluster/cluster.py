"""Cluster tests: real clouds in network namespaces, driven through scripts/cluster.

A test case derives from ClusterTestCase, which gives it a fresh cluster of NODES nodes in
setUp and tears it down (every process, every namespace) after the test whatever its outcome,
collecting every node's event log and program output into the test's log folder first. The
helper verbs wrap the harness's verbs; wait_for waits on a condition with a deadline.

Run a test file directly (python3 tests/cluster/smoke_test.py) or through ctest (label
"cluster"); without root or `ip netns` it exits 77, which ctest reports as skipped.
Environment: TREVEL_BUILD, the build tree whose programs run (set by ctest); TREVEL_CLUSTER_LOGS,
where each test's logs go (default: /tmp/trevel-cluster-logs).
"""

import itertools
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
SCRIPT = TOP / "scripts" / "cluster"
ENGINE_KEY = "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine"
SKIPPED = 77

# How long the harness may take for one verb, and the default deadline of wait_for, in seconds.
VERB_TIMEOUT = 120
DEFAULT_DEADLINE = 30


def unavailable_reason():
    """Why cluster tests cannot run on this host, or None when they can."""
    if os.geteuid() != 0:
        return "cluster tests need root (network namespaces); run them as root"
    if shutil.which("ip") is None or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "'ip netns' is unavailable (iproute2 and network namespaces are needed)"
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is missing"
    return None


def wait_for(condition, what, deadline=DEFAULT_DEADLINE, interval=0.05):
    """Polls condition() until it gives a true value, which it returns; fails the test at the
    deadline, naming what it waited for."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"waited {deadline}s for {what}")
        time.sleep(interval)


@dataclass
class Event:
    number: int
    time: str
    type: str     # Information, Warning, Error, ...
    source: str
    name: str     # CMEV_..., or the identifier in hex when the table does not know it
    text: str


_EVENT_HEAD = re.compile(r"^(\d+)  (\S+ \S+|\?)  (\S+)\s+(.*\S)  (\S+)$")


def parse_events(listing):
    """The events of a `trevel events` listing: a head line per record, its text indented."""
    events = []
    for line in listing.splitlines():
        head = _EVENT_HEAD.match(line)
        if head:
            number, when, kind, source, name = head.groups()
            events.append(Event(int(number), when, kind, source, name, ""))
        elif line.startswith("    ") and events:
            events[-1].text += ("\n" if events[-1].text else "") + line[4:]
    return events


_REG_VALUE = re.compile(r"^    (.+?)    (REG_\S+)    (.*)$")


def parse_reg_value(listing, name):
    """(type, data) of value `name` in a `trevel reg query` listing, None when it is not there."""
    for line in listing.splitlines():
        value = _REG_VALUE.match(line)
        if value and value.group(1).lower() == name.lower():
            return value.group(2), value.group(3)
    return None


class HarnessError(AssertionError):
    """A verb of scripts/cluster failed; the message carries what it printed."""


class Cluster:
    """One cluster of `nodes` nodes named `name` (1-8 characters of a-z 0-9). Nodes are numbered
    from 1; node k has the address 192.0.2.k and the host name NODEk."""

    def __init__(self, name, nodes, logs):
        self.name = name
        self.nodes = nodes
        self.logs = logs

    # --- the harness's verbs ------------------------------------------------------------------

    def harness(self, verb, *args, check=True, timeout=VERB_TIMEOUT):
        """Runs `scripts/cluster VERB NAME ARGS`; its completed process (text)."""
        run = subprocess.run([str(SCRIPT), verb, self.name, *map(str, args)], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=timeout)
        if check and run.returncode != 0:
            raise HarnessError(f"cluster {verb} {' '.join(map(str, args))} exited {run.returncode}:\n"
                               f"{run.stdout}{run.stderr}")
        return run

    def create(self):
        self.harness("create", self.nodes)

    def start(self, k="all"):
        self.harness("start", k)

    def stop(self, k="all", *ctl):
        """Stops cairnd with `trevel ctl CTL` (default: stop), waits for it, then its engine."""
        self.harness("stop", k, *ctl)

    def kill(self, k="all", program=None):
        """SIGKILL to cairnd and vortand of node k, or to `program` only."""
        self.harness("kill", k, *([program] if program else []))

    def cut(self, k):
        self.harness("cut", k)

    def restore(self, k):
        self.harness("restore", k)

    def exec(self, k, *args, check=True, timeout=VERB_TIMEOUT):
        """Runs a command in node k (its namespaces, host name, machine root, the build's
        programs on PATH); its completed process (text)."""
        return self.harness("exec", k, *args, check=check, timeout=timeout)

    def popen(self, k, *args):
        """Starts a command in node k without waiting for it (the caller waits or kills it)."""
        return subprocess.Popen([str(SCRIPT), "exec", self.name, str(k), *map(str, args)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def root(self, k):
        return self.harness("root", k).stdout.strip()

    def status(self):
        return self.harness("status").stdout

    def destroy(self):
        """Ends every process, collects the logs into self.logs, removes the namespaces and the
        cluster folder; safe to repeat."""
        self.harness("destroy", "--out", self.logs)

    # --- what a node shows --------------------------------------------------------------------

    def trevel(self, k, *args):
        """`trevel ARGS` in node k; what it printed. Fails the test when it exits non-zero."""
        return self.exec(k, "trevel", *args).stdout

    def reg_query(self, k, key, name):
        """(type, data) of a value in node k's registry as `trevel reg query` shows it (DWORDs
        as 0x%08x, binary as hex), None when the key or value is missing."""
        run = self.exec(k, "trevel", "reg", "query", key, name, check=False)
        return parse_reg_value(run.stdout, name) if run.returncode == 0 else None

    def events(self, k):
        """Every event in node k's event log, in record order."""
        return parse_events(self.trevel(k, "events"))

    def event_names(self, k):
        return [e.name for e in self.events(k)]

    def engine_status(self, k):
        """`trevel engine status` of node k as its lines, "" when the engine does not answer."""
        run = self.exec(k, "trevel", "engine", "status", check=False)
        return run.stdout if run.returncode == 0 else ""

    def host_name(self, k):
        return self.exec(k, "cat", "/proc/sys/kernel/hostname").stdout.strip()

    def namespaces(self):
        """The cluster's network namespaces that exist now."""
        listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        pattern = re.compile(rf"^{re.escape(self.name)}-(br|\d+)$")
        return [w.split()[0] for w in listing.splitlines() if w and pattern.match(w.split()[0])]

    def pids(self, k):
        """Every process inside node k's network namespace."""
        run = subprocess.run(["ip", "netns", "pids", f"{self.name}-{k}"], capture_output=True, text=True)
        return {int(p) for p in run.stdout.split()}

    def program_pid(self, k, program):
        """The process id of cairnd or vortand in node k, None when it does not run."""
        for pid in self.pids(k):
            if process_name(pid) == program:
                return pid
        return None


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


def process_runs(pid):
    """True while the process exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZXx"


_names = itertools.count()


def unique_name():
    """A cluster name no other test process uses now: 'c', this process's id and a counter, in
    base 36 (at most 8 characters)."""
    def base36(n):
        digits = "0123456789abcdefghijklmnopqrstuvwxyz"
        text = ""
        while True:
            n, d = divmod(n, 36)
            text = digits[d] + text
            if n == 0:
                return text
    name = "c" + base36(os.getpid()) + base36(next(_names))
    assert len(name) <= 8, name
    return name


class ClusterTestCase(unittest.TestCase):
    """A test with a fresh cluster of NODES nodes in self.cluster, torn down after the test."""

    NODES = 2

    def setUp(self):
        logs_base = Path(os.environ.get("TREVEL_CLUSTER_LOGS", "/tmp/trevel-cluster-logs"))
        logs = logs_base / f"{type(self).__name__}.{self._testMethodName}"
        shutil.rmtree(logs, ignore_errors=True)
        self.cluster = Cluster(unique_name(), self.NODES, str(logs))
        # Registered first, so that even a create that fails half way is cleaned up.
        self.addCleanup(self.tear_down_cluster)
        self.cluster.create()

    def tear_down_cluster(self):
        """Destroys the cluster and prints what it collected: ctest shows it when the test fails,
        where the log folder of a CI run is out of reach."""
        self.cluster.destroy()
        for path in sorted(Path(self.cluster.logs).glob("*")):
            lines = path.read_text(errors="replace").splitlines()
            print(f"--- {path} ({len(lines)} lines{', the last 100' if len(lines) > 100 else ''})")
            print("\n".join(lines[-100:]))


def main():
    """Runs the calling test file's tests; exits 77 (skipped) with the reason when cluster tests
    cannot run here."""
    reason = unavailable_reason()
    if reason:
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    if not os.environ.get("TREVEL_BUILD"):
        os.environ["TREVEL_BUILD"] = str(TOP / "build")
    unittest.main(verbosity=2)
