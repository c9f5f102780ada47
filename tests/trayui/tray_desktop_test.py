#!/usr/bin/env python3
"""harrowui on a real X display (Xvfb) with a real tray host (trayer), beside a real harrowd.

The program starts before any tray host and docks when trayer appears; an error event written
with `trevel events write` turns the icon to report ready (seen in the screen's pixels and in the
program's log); Reset Icon, chosen from the icon's menu with a real right click, turns it back;
the settings sheet, opened from the same menu over a stored list of parts of names ("CMEV_;HBEV_"),
moves two events to the ignore list and OK stores those two after the parts it kept; a second copy
raises the open sheet and exits; over the same parts, a sheet where only the report box is ticked
stores the box and keeps the list as it was. Without a server the program tries five times and
ends with its message. In a cloud of two nodes (scripts/cluster; as root, skipped otherwise), a
drive scan announced on node 2 raises the alert box of the program on node 1: its caption is
"Sentrel Alert", its icon the exclamation, and OK closes it. Screenshots of the menu, the sheets
and the alert box land in SHOTS_DIR.

Usage: tray_desktop_test.py HARROWUI HARROWD TREVEL SHOTS_DIR
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cluster"))
import cluster  # noqa: E402  (the harness's helpers, beside the cluster tests)

HARROWUI = HARROWD = TREVEL = SHOTS = None
DEADLINE = 30.0
# Two presses of one button on one spot within 0.4 s (Qt's interval where no desktop settings give
# one) are a double click to the program, and a right double click opens no menu. A hand that wants
# a second menu clicks again later than that, and so does this test.
CLICK_SPACING = 0.5


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Machine:
    """A machine root and a user session of its own: registry, runtime folder, environment."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="trayui-")
        self.root = os.path.join(self.dir, "root")
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(self.root)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "QT_", "DISPLAY"))}
        # No session bus: the icon goes through the XEmbed tray that trayer hosts.
        self.env.update(TREVEL_ROOT=self.root, XDG_RUNTIME_DIR=runtime, HOME=self.dir,
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.processes = []

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=60)

    def start(self, *args, log=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        process = subprocess.Popen(list(args), env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        if log:
            out.close()
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Log:
    """The log of one harrowui, read as it grows."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as text:
            return [line.rstrip("\n") for line in text]

    def count(self, line):
        return self.lines().count("harrowui: " + line)

    def wait_match(self, pattern):
        wanted = re.compile("harrowui: " + pattern)
        wait_for(lambda: any(wanted.match(line) for line in self.lines()),
                 f"/{pattern}/ in the log:\n" + "\n".join(self.lines()))

    def wait(self, line, times=1):
        wait_for(lambda: self.count(line) >= times, f"'{line}' x{times} in the log:\n" + "\n".join(self.lines()))


class NoServerTest(unittest.TestCase):
    def test_without_a_server_it_tries_five_times_and_ends_with_the_message(self):
        machine = Machine()
        self.addCleanup(machine.close)
        machine.env["QT_QPA_PLATFORM"] = "offscreen"
        log = Log(os.path.join(machine.dir, "ui.log"))
        ui = machine.start(HARROWUI, "--connect-spacing-ms", "200", log=log.path)
        log.wait("Error 80040154 hooking up to the Sentrel Server")
        attempts = [line for line in log.lines() if re.match(r"harrowui: attempt \d to reach", line)]
        self.assertEqual([a.split()[2] for a in attempts], ["1", "2", "3", "4", "5"])
        self.assertIsNone(ui.poll(), "the message is shown until it is closed")
        ui.send_signal(signal.SIGTERM)
        self.assertEqual(ui.wait(10), 0)


class Display:
    """An Xvfb display of its own (Xvfb picks a free number) and the X tools pointed at it."""

    def __init__(self, machine):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24",
                                        "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        machine.processes.insert(0, self.server)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        machine.env["DISPLAY"] = self.name
        machine.env["QT_QPA_PLATFORM"] = "xcb"
        self.machine = machine

    def xdotool(self, *args):
        return self.machine.run("xdotool", *args).stdout.split()

    def type_into(self, window, *keys):
        """Types into `window` as a hand on the keyboard does (the X server's own input), giving it
        the focus first. Key events sent to one window carry modifiers of their own, and after a
        Ctrl+Tab sent that way the sheet took a Return as no press of its OK."""
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", key)

    def geometry(self, window):
        fields = dict(line.split("=") for line in self.machine.run(
            "xdotool", "getwindowgeometry", "--shell", window).stdout.split())
        return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])

    def pixels(self, x, y, width, height):
        """The screen's pixels in a rectangle, as (r, g, b) tuples."""
        shot = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                               "-depth", "8", "ppm:-"], env=self.machine.env, capture_output=True, timeout=30).stdout
        fields = shot.split(maxsplit=4)
        data = fields[4]
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def screenshot(self, path):
        subprocess.run(["import", "-silent", "-window", "root", path], env=self.machine.env, check=True, timeout=30)


def yellow(p):
    return p[0] > 200 and p[1] > 200 and p[2] < 80


def red(p):
    return p[0] > 200 and p[1] < 80 and p[2] < 80


def deep_blue(p):
    return p[2] > 200 and p[0] < 80 and p[1] < 80


def black(p):
    return max(p) < 40


def orange(p):
    return p[0] > 200 and 80 < p[1] < 170 and p[2] < 60


def blue(p):
    return p[2] > 180 and p[0] < 80 and 80 < p[1] < 150


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.machine = Machine()
        self.addCleanup(self.machine.close)
        self.display = Display(self.machine)
        registered = self.machine.run(HARROWD, "-RegServer")
        self.assertEqual(registered.returncode, 0, registered.stderr)
        self.log = Log(os.path.join(self.machine.dir, "ui.log"))
        self.last_click = 0.0

    def icon_window(self):
        windows = self.display.xdotool("search", "--onlyvisible", "--classname", "harrowui")
        return windows[0] if len(windows) == 1 else None

    def icon_shows(self, colour):
        x, y, width, height = self.display.geometry(wait_for(self.icon_window, "the docked icon"))
        pixels = self.display.pixels(x, y, width, height)
        wanted = sum(1 for p in pixels if colour(p))
        other = sum(1 for p in pixels if (blue if colour is orange else orange)(p))
        return wanted > len(pixels) // 20 and other == 0

    def open_menu(self):
        """Right-clicks the icon, as a single click even when the last one was a moment ago."""
        x, y, width, height = self.display.geometry(self.icon_window())
        time.sleep(max(0.0, self.last_click + CLICK_SPACING - time.monotonic()))
        self.display.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
        self.last_click = time.monotonic()
        # The menu is a window of the program's own beside the icon's.
        try:
            wait_for(lambda: len(self.display.xdotool("search", "--onlyvisible", "--classname", "harrowui")) >= 2,
                     "the icon's menu")
        except AssertionError as failure:
            windows = self.machine.run("xwininfo", "-root", "-tree").stdout
            raise AssertionError(f"{failure}; the program's log:\n" + "\n".join(self.log.lines()) +
                                 f"\nthe windows:\n{windows}") from None

    def choose(self, key):
        self.open_menu()
        self.display.xdotool("key", key)

    def traced(self, start):
        try:
            with open(os.path.join(self.machine.root, "log", "harrowd.txt"), errors="replace") as trace:
                return any(line.startswith(start) for line in trace)
        except FileNotFoundError:
            return False

    def settings(self):
        shown = self.machine.run(TREVEL, "diag", "filter", "show", "--json")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        return json.loads(shown.stdout)

    def open_sheet(self, times):
        self.choose("p")
        self.log.wait("dialog Sentrel Properties open", times)
        return wait_for(lambda: self.display.xdotool("search", "--onlyvisible", "--name", "Sentrel Properties"),
                        "the sheet")[0]

    def test_the_icon_follows_the_server_and_the_sheet_sets_the_ignore_list(self):
        ui = self.machine.start(HARROWUI, log=self.log.path)
        self.log.wait("no tray host yet; waiting for one")
        self.log.wait("connected to the Sentrel Server")
        self.machine.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                           "--height", "32", "--SetDockType", "true", "--tint", "0xffffff", "--transparent", "false")
        self.log.wait("icon docked in the tray")
        wait_for(lambda: self.icon_shows(blue), "the normal icon on the screen")

        # The server reads the events written after its reader has started.
        wait_for(lambda: self.traced("Waiting to read events"), "harrowd's event reader")
        written = self.machine.run(TREVEL, "events", "write", "--type", "error", "CMEV_UNXERR")
        self.assertEqual(written.returncode, 0, written.stderr)
        self.log.wait("icon report-ready")
        wait_for(lambda: self.icon_shows(orange), "the report-ready icon on the screen")

        normal = self.log.count("icon normal")
        self.open_menu()
        self.display.screenshot(os.path.join(SHOTS, "tray_menu.png"))
        self.display.xdotool("key", "r")
        self.log.wait("icon normal", normal + 1)
        wait_for(lambda: self.icon_shows(blue), "the normal icon again")

        # Parts of names, which the sheet has no items for, stay in the list it stores.
        ignored = self.machine.run(TREVEL, "diag", "filter", "set", "--ignore", "CMEV_;HBEV_")
        self.assertEqual(ignored.returncode, 0, ignored.stderr)
        sheet = self.open_sheet(1)
        # Error's mnemonic puts the focus in the severity group; the next stop is the list of events
        # to process, whose first two events are selected and moved by ">>", the stop after it.
        self.display.type_into(sheet, "alt+e", "Tab", "Home", "shift+Down", "Tab", "space")
        second = self.machine.start(HARROWUI, log=os.path.join(self.machine.dir, "second.log"))
        self.assertEqual(second.wait(30), 0)
        self.log.wait("dialog Sentrel Properties raised")
        self.display.screenshot(os.path.join(SHOTS, "sheet.png"))

        # Back in the severity group, Return is the sheet's OK.
        self.display.type_into(sheet, "alt+e", "Return")
        self.log.wait("dialog Sentrel Properties closed")
        self.assertEqual(self.settings()["ignore"], "CMEV_;HBEV_;CMEV_STARTING;CMEV_SHUTDOWN")

        # The event page is seen but not changed: the list goes back as it was stored.
        ignored = self.machine.run(TREVEL, "diag", "filter", "set", "--ignore", "CMEV_;HBEV_", "--all-nodes", "off")
        self.assertEqual(ignored.returncode, 0, ignored.stderr)
        sheet = self.open_sheet(2)
        # The sheet opens with the focus on its tabs: Ctrl+Tab shows the report page, whose box is
        # the next stop; Return is OK.
        self.display.type_into(sheet, "ctrl+Tab", "Tab", "space")
        self.display.screenshot(os.path.join(SHOTS, "sheet_report.png"))
        self.display.type_into(sheet, "Return")
        self.log.wait("dialog Sentrel Properties closed", 2)
        self.assertEqual(self.settings(), {"severity": 1, "ignore": "CMEV_;HBEV_", "all_nodes": True})
        self.assertIsNone(ui.poll())


@unittest.skipIf(cluster.unavailable_reason(), cluster.unavailable_reason())
class AlertDesktopTest(cluster.ClusterTestCase):
    """The program of node 1 in a cloud of two nodes that share a pooled drive, on a display of
    its own, beside node 1's harrowd run as the node's service."""

    CLOUD = "Alert"
    DRIVE = "P"

    def setUp(self):
        super().setUp()
        # Added after the cluster's tear-down, so that it runs before it.
        self.machine = Machine()
        self.addCleanup(self.machine.close)
        self.display = Display(self.machine)
        self.machine.env["TREVEL_ROOT"] = self.cluster.root(1)
        self.log = Log(os.path.join(self.machine.dir, "ui.log"))

    def start_cloud(self):
        """Both nodes run and reach the pooled drive through their drivers; node 1's server
        watches the drive."""
        c = self.cluster
        c.harness("drive", self.DRIVE)
        c.trevel(1, "setup", "create", self.CLOUD)
        c.start(1)
        c.trevel(2, "setup", "join", self.CLOUD, "--anchor")
        c.start(2)
        c.agreement([1, 2], [1, 2], deadline=60)
        for k in (1, 2):
            out = os.path.join(os.path.dirname(c.root(k)), "pavfsd.out")
            self.machine.start(str(cluster.SCRIPT), "exec", c.name, str(k), "pavfsd", log=out)
            device = os.path.join(c.root(k), "run", "PavfsIFS")
            wait_for(lambda: os.path.exists(device), f"node {k}'s file system driver")
        c.start(1, with_harrowd=True)
        wait_for(lambda: "Drive scan watcher: watching" in self.trace(1), "node 1's drive scan watcher", deadline=60)

    def trace(self, k):
        """Node k's server trace; empty until the server has made it."""
        try:
            with open(os.path.join(self.cluster.root(k), "log", "harrowd.txt"), errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""

    def alert_boxes(self):
        return self.display.xdotool("search", "--onlyvisible", "--name", "^Sentrel Alert$")

    def window_names(self, window):
        shown = self.machine.run("xprop", "-id", window, "WM_NAME", "_NET_WM_NAME", "WM_CLASS")
        return shown.stdout

    def test_a_scan_announced_on_node_2_shows_the_alert_box_on_node_1(self):
        self.start_cloud()
        self.machine.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                           "--height", "32", "--SetDockType", "true", "--tint", "0xffffff", "--transparent", "false")
        ui = self.machine.start(str(cluster.SCRIPT), "exec", self.cluster.name, "1", HARROWUI, log=self.log.path)
        self.log.wait("icon docked in the tray")
        self.log.wait("listening for the server's alerts")

        self.cluster.trevel(2, "scan", "announce", "--delay", "600")
        self.log.wait_match(r"alert: User \S+ on NODE2  initiated a scan of the trevel drive at ")
        box = wait_for(self.alert_boxes, "the alert box on the display")
        self.assertEqual(len(box), 1, self.window_names(box[0]))
        names = self.window_names(box[0])
        for name in ("WM_NAME", "_NET_WM_NAME"):
            self.assertRegex(names, rf'(?m)^{name}\(\w+\) = "Sentrel Alert"$')
        self.assertRegex(names, r'(?m)^WM_CLASS\(\w+\) = "harrowui", ')
        try:
            wait_for(lambda: self.shows_the_exclamation(box[0]), "the exclamation icon in the box")
        finally:
            self.display.screenshot(os.path.join(SHOTS, "alert.png"))

        self.display.type_into(box[0], "Return")
        wait_for(lambda: not self.alert_boxes(), "the alert box closed")
        self.assertIsNone(ui.poll())

    def shows_the_exclamation(self, window):
        """Qt's warning icon, a yellow triangle with a black mark, at the box's left; none of the
        red or deep blue of its other icons."""
        x, y, width, height = self.display.geometry(window)
        pixels = self.display.pixels(x, y, min(width, 80), min(height, 80))
        return (sum(map(yellow, pixels)) > 200 and sum(map(black, pixels)) > 40
                and not any(map(red, pixels)) and not any(map(deep_blue, pixels)))


if __name__ == "__main__":
    HARROWUI, HARROWD, TREVEL, SHOTS = sys.argv[1:5]
    # The cloud runs the programs of the build that HARROWUI is in (BUILD/trayui/harrowui).
    os.environ.setdefault("TREVEL_BUILD", os.path.dirname(os.path.dirname(os.path.abspath(HARROWUI))))
    os.makedirs(SHOTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
