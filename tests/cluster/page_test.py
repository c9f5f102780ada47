#!/usr/bin/env python3
"""The Sentrel page (log/AST/AST.htm) of a cloud of three nodes, "Page": two anchors and a member,
each with harrowd as its service. Every node's server writes its page in the report's file mode
with the cloud's quorum and every member; after a report over every node that an event triggered,
node 1's page, rendered by Debian's chromium (headless, in node 1's network namespace, so that it
can reach nothing outside the cloud's private LAN), shows every member, a link to the report's
cabinet and to Events.txt, and the last event, with the markup in the event's insert and in the
filter's ignore list shown as text. A server that stops says so on its page. Node names are host names, which the harness keeps to letters,
digits and '-', so the markup travels in the event log and the registry instead. The screenshot
goes to TREVEL_PAGE_SCREENSHOT (ctest: the test's build folder)."""

import html.parser
import os
import shutil
import signal
import tempfile

import cluster

CLOUD = "Page"
NAMES = ["NODE1", "NODE2", "NODE3"]
MARKUP = "<b>X</b>&amp;"
SCREENSHOT = os.environ.get("TREVEL_PAGE_SCREENSHOT", "/tmp/trevel-sentrel-page.png")
# Chromium as root needs --no-sandbox; the others keep it from any background traffic and from
# the profile of any user.
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-extensions", "--disable-default-apps", "--disable-breakpad",
                  "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                  "--metrics-recording-only", "--host-resolver-rules=MAP * ~NOTFOUND", "--hide-scrollbars"]


class PageText(html.parser.HTMLParser):
    """The rendered page's elements and texts: the tags seen, the links, and each table row's cells
    (their text) by the table's heading."""

    def __init__(self):
        super().__init__()
        self.tags = set()
        self.links = []
        self.tables = {}  # first heading -> rows of cell texts
        self._heading = None
        self._row = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "a":
            self.links.append(dict(attrs).get("href"))
        elif tag == "table":
            self._heading = None
        elif tag == "tr":
            self._row = []
        elif tag in ("td", "th"):
            self._cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._row is not None:
            self._row.append(self._cell.strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            if self._heading is None:
                self._heading = self._row[0] if self._row else ""
                self.tables[self._heading] = []
            else:
                self.tables[self._heading].append(self._row)
            self._row = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


class PageTest(cluster.SharedClusterTestCase):
    NODES = 3
    LOGS = "page"

    def page_path(self, k):
        return os.path.join(self.c.root(k), "log", "AST", "AST.htm")

    def page(self, k):
        try:
            with open(self.page_path(k), encoding="utf-8") as page:
                return page.read()
        except FileNotFoundError:
            return ""

    def chromium(self, *args):
        """Chromium in node 1 on its page, with a profile of its own; what it printed."""
        profile = tempfile.mkdtemp(prefix="trevel-page-chromium-")
        try:
            run = self.c.exec(1, "chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *args,
                              "file://" + self.page_path(1), check=False, timeout=90)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        return run.stdout

    def rendered(self):
        parsed = PageText()
        parsed.feed(self.chromium("--dump-dom"))
        return parsed

    def test_1_two_anchors_and_a_member_with_their_servers(self):
        self.assertIsNotNone(shutil.which("chromium"), "chromium is missing (scripts/install-deps installs it)")
        self.c.trevel(1, "setup", "create", CLOUD)
        self.start_running(1, with_harrowd=True)
        self.c.trevel(2, "setup", "join", CLOUD, "--anchor")
        self.start_running(2, with_harrowd=True)
        self.c.trevel(3, "setup", "join", CLOUD)
        self.start_running(3, with_harrowd=True)
        self.c.agreement([1, 2], [1, 2, 3])

    def test_2_every_server_writes_its_page_with_the_cloud(self):
        for k in (1, 2, 3):
            with self.subTest(node=k):
                cluster.wait_for(lambda: all(f">{n}<" in self.page(k) for n in NAMES) and ">held<" in self.page(k)
                                 and self.page(k).count(">up<") == 3, f"node {k}'s page with every member up")
                page = os.stat(self.page_path(k))
                self.assertEqual(page.st_mode & 0o777, 0o640)
                self.assertEqual(page.st_gid, os.stat(self.c.root(k)).st_gid)
                self.assertIn("<dt>Role</dt><dd>" + ("member" if k == 3 else "anchor with 1 vote"), self.page(k))

    def test_3_after_a_report_the_browser_shows_members_cabinet_and_last_event_as_text(self):
        self.c.trevel(1, "diag", "filter", "set", "--all-nodes", "on", "--ignore", MARKUP)
        self.c.trevel(1, "events", "write", "CMEV_CANTLOAD", MARKUP)
        folder = os.path.join(self.c.root(1), "log", "AST", "TechReport")
        cabinets = cluster.wait_for(lambda: [n for n in os.listdir(folder) if n.endswith(".cab")]
                                    if os.path.isdir(folder) else None, "the report's cabinet", deadline=120)
        cluster.wait_for(lambda: cabinets[0] in self.page(1) and "ReportReady" in self.page(1),
                         "the report on node 1's page")
        last = self.c.events(1)[-1]

        def shown():
            page = self.rendered()
            events = page.tables.get("#", [])
            return events and events[0][0] == str(last.number) and page
        page = cluster.wait_for(shown, f"event {last.number} first on the rendered page")
        members = [row[0].replace("this node", "").strip() for row in page.tables["Name"]]
        self.assertEqual(sorted(members), NAMES)
        self.assertIn(f"TechReport/{cabinets[0]}", page.links)
        self.assertIn("TechReport/Events.txt", page.links)
        self.assertNotIn("b", page.tags)  # the markup made no element
        cantload = next(row for row in page.tables["#"] if row[4] == "CMEV_CANTLOAD")
        self.assertEqual(cantload[2], "Error")
        self.assertIn(MARKUP, cantload[5])
        dom = self.chromium("--dump-dom")
        self.assertIn(MARKUP.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"), dom)

        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        if os.path.exists(SCREENSHOT):
            os.remove(SCREENSHOT)
        self.chromium(f"--screenshot={SCREENSHOT}", "--window-size=1200,1500")
        with open(SCREENSHOT, "rb") as shot:
            self.assertEqual(shot.read(8), b"\x89PNG\r\n\x1a\n")

    def test_4_a_server_that_stops_says_so_on_its_page(self):
        self.c.signal(2, "harrowd", signal.SIGTERM)
        cluster.wait_for(lambda: self.c.program_pid(2, "harrowd") is None, "harrowd of node 2 gone")
        self.assertIn("<dt>State</dt><dd><span class=\"pill dim\">stopped</span>", self.page(2))


if __name__ == "__main__":
    cluster.main()
