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
import signal
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
SCRIPT = TOP / "scripts" / "cluster"
WIRE = Path(__file__).resolve().parent / "wire.py"
ENGINE_KEY = "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine"
PARAMETERS = ENGINE_KEY + "\\Parameters"
NODE_DIRECTORY = ENGINE_KEY + "\\NodeDirectory"
SKIPPED = 77
# The engines' heartbeat port (VortanParams "HeartbeatPort" as the harness leaves it).
HEARTBEAT_PORT = 7359

# How long the harness may take for one verb, and the default deadline of wait_for, in seconds.
VERB_TIMEOUT = 120
DEFAULT_DEADLINE = 30
# Joins and rejoins answer within seconds; a create waits out four unanswered transmissions.
START_DEADLINE = 40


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


_REG_LINE = re.compile(r"^    (\S+)    (REG_\S+)    (.*)$")


def reg_values(listing):
    """{name: (type, data)} of the values a `trevel reg query KEY` listing shows for KEY."""
    values = {}
    for line in listing.splitlines():
        value = _REG_LINE.match(line)
        if value:
            values[value.group(1)] = (value.group(2), value.group(3))
    return values


_ENGINE_NODE = re.compile(r"^node (\S+) clid (\S+) anchor (\d) votes (\d+) (up|down)$")


def engine_copy(status):
    """(instance, {name: (clid, anchor, votes)}) of a `trevel engine status` listing."""
    instance = None
    nodes = {}
    for line in status.splitlines():
        if line.startswith("directory instance: "):
            instance = int(line.split(": ")[1])
        node = _ENGINE_NODE.match(line)
        if node:
            name, clid, anchor, votes, _ = node.groups()
            nodes[name] = (clid, anchor == "1", int(votes))
    return instance, nodes


def disagreement(seen):
    """Each engine's and each registry's instance and where its entries differ from the union of
    all of them: what a failed agreement shows."""
    lines = []
    copies, registries = seen.get("copies", {}), seen.get("registries", {})
    every = {}
    for _, nodes in copies.values():
        every.update(nodes)
    for k, (instance, nodes) in copies.items():
        missing = sorted(set(every) - set(nodes))
        other = sorted(n for n in nodes if nodes[n] != every[n])
        lines.append(f"  engine of node {k}: instance {instance}, {len(nodes)} nodes"
                     f"{', missing ' + ' '.join(missing) if missing else ''}{', other facts of ' + ' '.join(other) if other else ''}")
    for k, directory in registries.items():
        instance, entries = directory if directory else (None, {})
        missing = sorted(set(every) - set(entries))
        lines.append(f"  registry of node {k}: instance {instance}, {len(entries)} entries"
                     f"{', missing ' + ' '.join(missing) if missing else ''}")
    return "\n".join(lines)


def engine_sees_down(status, name):
    """True when a `trevel engine status` listing shows node `name` down."""
    return re.search(rf"^node {re.escape(name)} .* down$", status, re.M) is not None


class HarnessError(AssertionError):
    """A verb of scripts/cluster failed; the message carries what it printed."""


class Cluster:
    """One cluster of `nodes` nodes named `name` (1-8 characters of a-z 0-9). Nodes are numbered
    from 1; node k has the address 192.0.2.k and the host name NODEk. With `service_user`, the
    nodes' programs run as the services' user with their units' capabilities (create
    --service-user)."""

    def __init__(self, name, nodes, logs, service_user=False):
        self.name = name
        self.nodes = nodes
        self.logs = logs
        self.service_user = service_user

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
        self.harness("create", self.nodes, *(["--service-user"] if self.service_user else []))

    def start(self, k="all", with_harrowd=False, begun=False):
        """Starts node k and returns once it is a member (its engine has had the run request);
        with `begun`, once its configuration manager is up (for a start that is to wait or
        fail)."""
        self.harness("start", k, *(["--with-harrowd"] if with_harrowd else []), *(["--begun"] if begun else []))

    def start_async(self, k):
        """Starts node k in the background (for a start that may end either way); the harness's
        process, which ends once the node is a member or its start failed."""
        return subprocess.Popen([str(SCRIPT), "start", self.name, str(k)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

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

    def signal(self, k, program, signum):
        """Sends `signum` (SIGSTOP, SIGCONT, ...) to cairnd or vortand of node k."""
        pid = self.program_pid(k, program)
        if pid is None:
            raise HarnessError(f"node {k}: {program} does not run")
        os.kill(pid, signum)

    def pause(self, k, program="cairnd"):
        self.signal(k, program, signal.SIGSTOP)

    def resume(self, k, program="cairnd"):
        self.signal(k, program, signal.SIGCONT)

    # --- the directory as the nodes hold it -----------------------------------------------------

    def registry_directory(self, k):
        """(instance, {name: {value: data}}) of node k's registry directory; None without one.
        One command in the node lists the key and every entry under it; an entry that goes
        between the listing and its reading means the directory changed meanwhile, and it is
        read again."""
        script = ('trevel reg query "$1" >/dev/null || exit 3; trevel reg query "$2" DirectoryInstance; '
                  'trevel reg query "$1" | tail -n +2 | while read -r key; do '
                  'trevel reg query "$key" 2>/dev/null || exit 4; done')
        run = self.exec(k, "sh", "-c", script, "sh", NODE_DIRECTORY, PARAMETERS, check=False)
        while run.returncode == 4:
            run = self.exec(k, "sh", "-c", script, "sh", NODE_DIRECTORY, PARAMETERS, check=False)
        if run.returncode == 3:
            return None
        if run.returncode != 0:
            raise HarnessError(f"node {k}: cannot read its registry directory:\n{run.stdout}{run.stderr}")
        instance = parse_reg_value(run.stdout, "DirectoryInstance")
        entries = {}
        current = None
        for line in run.stdout.splitlines():
            if line.startswith(NODE_DIRECTORY + "\\"):
                current = entries.setdefault(line.rsplit("\\", 1)[1], {})
            elif current is not None:
                current.update({v: data for v, (_, data) in reg_values(line).items()})
        return (int(instance[1], 16) if instance else None), entries

    def agreement(self, anchors, nodes, deadline=20):
        """The directory every anchor's registry and every engine hold once they agree:
        (instance, {name: (clid, anchor, votes)}); fails the test if they never do."""
        seen = {}

        def agreed():
            copies = {k: engine_copy(self.engine_status(k)) for k in nodes}
            registries = {k: self.registry_directory(k) for k in anchors}
            seen.update(copies=copies, registries=registries)
            if len(set(map(repr, copies.values()))) != 1 or len(set(map(repr, registries.values()))) != 1:
                return None
            instance, engine_nodes = next(iter(copies.values()))
            stored_instance, entries = next(iter(registries.values()))
            stored = {name: (int(e["Anchor"], 16) == 1, int(e.get("Votes", "0x0"), 16) & 0x7FFF)
                      for name, e in entries.items()}
            if stored_instance != instance or stored != {n: (a, v) for n, (_, a, v) in engine_nodes.items()}:
                return None
            return instance, engine_nodes
        try:
            return wait_for(agreed, f"the registries of nodes {anchors} and the engines of nodes {nodes} agreeing",
                            deadline=deadline, interval=0.5)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; last seen:\n{disagreement(seen)}") from None

    # --- datagrams from outside the programs ----------------------------------------------------

    def address(self, k):
        """Node k's address (where `address` has not moved it)."""
        return f"192.0.2.{k}"

    def service_port(self, k):
        """The port of node k's service socket (cairnd's unicast socket on the node's address)."""
        listing = self.exec(k, "ss", "-uanp").stdout
        match = re.search(rf"^\S+\s+\d+\s+\d+\s+{re.escape(self.address(k))}:(\d+)\s.*\"cairnd\"", listing, re.M)
        if not match:
            raise HarnessError(f"node {k}: no service socket of cairnd in\n{listing}")
        return int(match.group(1))

    def queued_bytes(self, k, port):
        """The bytes waiting in node k's socket bound to its address and `port`."""
        listing = self.exec(k, "ss", "-uan").stdout
        match = re.search(rf"^\S+\s+(\d+)\s+\d+\s+{re.escape(self.address(k))}:{port}\s", listing, re.M)
        return int(match.group(1)) if match else 0

    def wire(self, k, *args):
        """tests/cluster/wire.py ARGS run in node k; its lines."""
        return self.exec(k, "python3", str(WIRE), *args).stdout.splitlines()

    # --- the LAN's cables: packets dropped on their way ---------------------------------------

    def _tc(self, namespace, *args, check=True):
        return subprocess.run(["ip", "netns", "exec", namespace, "tc", *args], capture_output=True,
                              text=True, check=check)

    def _drop(self, namespace, device, *matches):
        """Every IPv4 packet leaving `device` that one of `matches` (u32 words) selects goes to a
        blackhole, which counts it; the rest passes."""
        tc = lambda *a: self._tc(namespace, *a)
        self._tc(namespace, "qdisc", "del", "dev", device, "root", check=False)
        tc("qdisc", "add", "dev", device, "root", "handle", "1:", "htb", "default", "1")
        tc("class", "add", "dev", device, "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit")
        tc("class", "add", "dev", device, "parent", "1:", "classid", "1:2", "htb", "rate", "10gbit")
        tc("qdisc", "add", "dev", device, "parent", "1:2", "handle", "20:", "blackhole")
        for prio, match in enumerate(matches, start=1):
            tc("filter", "add", "dev", device, "parent", "1:", "protocol", "ip", "prio", str(prio), "u32",
               *match.split(), "flowid", "1:2")

    def deafen(self, k, *sources, heartbeats_of=()):
        """Node k no longer hears nodes `sources`, nor the engine heartbeats of nodes
        `heartbeats_of`: the bridge drops them on their way to node k."""
        self._drop(f"{self.name}-br", f"v{k}",
                   *[f"match ip src {self.address(j)}/32" for j in sources],
                   *[f"match ip src {self.address(j)}/32 match ip dport {HEARTBEAT_PORT} 0xffff"
                     for j in heartbeats_of])

    def hear_again(self, k):
        self._tc(f"{self.name}-br", "qdisc", "del", "dev", f"v{k}", "root", check=False)

    def hold_unicast(self, k, destination):
        """What node k sends to node `destination`'s address is dropped at node k."""
        self._drop(f"{self.name}-{k}", "eth0", f"match ip dst {self.address(destination)}/32")

    def release_unicast(self, k):
        self._tc(f"{self.name}-{k}", "qdisc", "del", "dev", "eth0", "root", check=False)

    def held_packets(self, k):
        """The packets hold_unicast has dropped at node k."""
        listing = self._tc(f"{self.name}-{k}", "-s", "qdisc", "show", "dev", "eth0").stdout
        match = re.search(r"qdisc blackhole .*?dropped (\d+)", listing, re.S)
        return int(match.group(1)) if match else 0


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
    SERVICE_USER = False

    def setUp(self):
        logs_base = Path(os.environ.get("TREVEL_CLUSTER_LOGS", "/tmp/trevel-cluster-logs"))
        logs = logs_base / f"{type(self).__name__}.{self._testMethodName}"
        shutil.rmtree(logs, ignore_errors=True)
        self.cluster = Cluster(unique_name(), self.NODES, str(logs), self.SERVICE_USER)
        # Registered first, so that even a create that fails half way is cleaned up.
        self.addCleanup(self.tear_down_cluster)
        self.cluster.create()

    def tear_down_cluster(self):
        destroy_and_print(self.cluster)


def destroy_and_print(c):
    """Destroys the cluster and prints what it collected: ctest shows it when the test fails,
    where the log folder of a CI run is out of reach."""
    c.destroy()
    for path in sorted(Path(c.logs).glob("*")):
        lines = path.read_text(errors="replace").splitlines()
        print(f"--- {path} ({len(lines)} lines{', the last 100' if len(lines) > 100 else ''})")
        print("\n".join(lines[-100:]))


class SharedClusterTestCase(unittest.TestCase):
    """Steps on one cluster of NODES nodes in self.c, made before the first step and torn down
    after the last (a cloud is slow to make). The steps run in name order, each building on the
    ones before; once one fails, the later ones are skipped. LOGS names the log folder."""

    NODES = 2
    LOGS = "shared"
    SERVICE_USER = False
    failed = False

    @classmethod
    def setUpClass(cls):
        cls.failed = False
        logs = Path(os.environ.get("TREVEL_CLUSTER_LOGS", "/tmp/trevel-cluster-logs"))
        shutil.rmtree(logs / cls.LOGS, ignore_errors=True)
        cls.c = Cluster(unique_name(), cls.NODES, str(logs / cls.LOGS), cls.SERVICE_USER)
        try:
            cls.c.create()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        destroy_and_print(cls.c)

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        outcome = super().run(result)
        if result is not None and (result.failures or result.errors):
            type(self).failed = True
        return outcome

    # --- verbs --------------------------------------------------------------------------------

    def count(self, k, name):
        return sum(1 for e in self.c.events(k) if e.name == name)

    def start_running(self, k, with_harrowd=False):
        """Starts node k and waits until it runs: a new CMEV_STARTING and its engine in phase run.
        With harrowd, the node's diagnostics server runs too."""
        before = self.count(k, "CMEV_STARTING")
        self.c.start(k, with_harrowd)
        wait_for(lambda: self.count(k, "CMEV_STARTING") > before and "phase: run" in self.c.engine_status(k),
                 f"node {k} running", deadline=START_DEADLINE)

    def start_failing(self, k, deadline=START_DEADLINE):
        """Starts node k, whose configuration manager is expected to end at start-up within
        `deadline` seconds; the events of that start."""
        before = len(self.c.events(k))
        self.c.harness("start", k, "--begun", check=False)
        wait_for(lambda: self.c.program_pid(k, "cairnd") is None, f"cairnd of node {k} ended",
                 deadline=deadline)
        return self.c.events(k)[before:]

    def stop(self, k):
        self.c.stop(k)
        # The other engines must see it gone before an update would ask it to take part.
        self.wait_seen_down(k, self.running_nodes(excluding=k))

    def wait_seen_down(self, k, by):
        """The engines of nodes `by` count node k down."""
        for j in by:
            wait_for(lambda: engine_sees_down(self.c.engine_status(j), f"NODE{k}"),
                     f"node {j} seeing node {k} down", deadline=15)

    def running_nodes(self, excluding=None):
        return [k for k in range(1, self.NODES + 1)
                if k != excluding and self.c.program_pid(k, "cairnd") is not None]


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
