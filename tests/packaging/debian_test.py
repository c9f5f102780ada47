#!/usr/bin/env python3
"""The Debian packages in a clean Debian 12 root. scripts/package builds them (it also checks that
debian/changelog has the project's version and that lintian finds no error or warning); a minimal
bookworm root is made with debootstrap from the Debian package registry this host's apt uses; apt
installs trevel and trevel-tray into it, fetching their dependencies. The steps, each building on
the ones before:

1. installed: every packaged file is in place unchanged; the system user and group trevel; the
   machine root /var/lib/trevel theirs with its modes (0750, run/ 0750, log/ 0750, registry.db
   0640); harrowd's classes registered as a service; harrowd's socket and service enabled, cairnd
   and vortand not; `trevel --version` names the version and `trevel status` runs and says that no
   cloud is set up (exit 1); the tray program starts and shows its usage.
2. removed: the programs, units and registration are gone, the machine root's data and the
   autostart entry (a configuration file) stay.
3. purged (with the dependencies apt installed): the machine root and the autostart entry are gone,
   no unit is enabled, and the root holds what it held before the installation, but for the
   account files' backups, apt's and adduser's records; the user and group stay.

Nothing is started in the root: a policy-rc.d denies every start, no systemd runs there, and each
command runs in a process namespace of its own, so nothing outlives it. Only the fetches from the
registry run with the host's network; every other command runs in a network namespace of its own.
What was fetched is kept in a cache folder outside the build tree (TREVEL_TEST_CACHE, default
/var/cache/trevel-test): the base root as a tarball with its package lists, made again after a week
or when this host's sources change, and the packages apt fetched, so that a later run fetches
nothing.

Usage: debian_test.py SOURCE_DIR BUILD_DIR (as root; otherwise it exits 77, which ctest reports as
skipped)
"""
import fcntl
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time
import unittest
from pathlib import Path

SKIPPED = 77
SUITE = "bookworm"
CACHE = Path(os.environ.get("TREVEL_TEST_CACHE", "/var/cache/trevel-test"))
# A base root older than this is made again, so that its package lists follow the registry.
BASE_MAX_AGE_S = 7 * 24 * 3600
PACKAGES = ("trevel", "trevel-tray")
# Words that name the system, in the names of enabled units.
NAMES = re.compile(r"trevel|harrowd|harrowui|cairnd|vortand", re.IGNORECASE)
# What the comparison of the root before the installation and after the purge leaves out: the
# package manager's records, caches and logs, and the scratch folders.
UNTRACKED = {"proc", "tmp", "var/lib/dpkg", "var/cache/apt", "var/log"}
# What may be new after the purge: the backups adduser makes of the account files it changed, its
# lock, and apt's record of the dependencies it installed automatically.
LEFT_BY_THE_TOOLS = {"etc/passwd-", "etc/group-", "etc/shadow-", "etc/gshadow-", "run/adduser",
                     "var/lib/apt/extended_states"}
APP_ID = "{B3881E41-61CD-11D1-9C64-00A0C903108C}"
AST_CLSID = "{A9EE148D-FAD9-11D0-88D4-00A02498B1D4}"
ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LC_ALL": "C.UTF-8",
       "DEBIAN_FRONTEND": "noninteractive"}
APT = ["apt-get", "-y", "-q", "--no-install-recommends", "-o", "Dpkg::Use-Pty=0"]

SOURCE = Path(".")
BUILD = Path(".")


def unavailable_reason():
    """Why the test cannot run on this host, or None when it can."""
    if os.geteuid() != 0:
        return "the package test needs root (debootstrap, chroot); run it as root"
    for program in ("debootstrap", "dpkg-buildpackage", "lintian", "unshare", "chroot"):
        if shutil.which(program) is None:
            return f"{program} is missing (scripts/install-deps installs it)"
    if not host_sources():
        return f"this host's apt has no {SUITE} main entry to take the package registry from"
    return None


def deb822_stanzas(text):
    stanza = {}
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza = {}
        elif line[0].isspace():
            continue
        elif ":" in line:
            key, value = line.split(":", 1)
            stanza[key.strip().lower()] = value.split()


def debian_signed(signed_by):
    """Whether an entry's Signed-By, if it has one, names Debian's archive keyring."""
    return not signed_by or any("debian-archive-keyring" in key for key in signed_by)


def host_sources():
    """The host's apt entries of Debian's archive for the suite and its updates, as (URI, suite,
    components), in the order apt reads them; the first names the mirror that debootstrap uses."""
    entries = []
    lists = [Path("/etc/apt/sources.list")] + sorted(Path("/etc/apt/sources.list.d").glob("*"))
    for path in lists:
        if not path.is_file():
            continue
        text = path.read_text(errors="replace")
        if path.suffix == ".sources":
            for s in deb822_stanzas(text):
                if ("deb" in s.get("types", []) and s.get("enabled", ["yes"]) != ["no"] and
                        debian_signed(s.get("signed-by"))):
                    entries += [(uri, suite, s.get("components", []))
                                for uri in s.get("uris", []) for suite in s.get("suites", [])]
        elif path.suffix == ".list" or path.name == "sources.list":
            for line in text.splitlines():
                line = line.split("#", 1)[0]
                options = " ".join(re.findall(r"\[([^]]*)\]", line))
                words = re.sub(r"\[[^]]*\]", "", line).split()
                signed_by = re.findall(r"signed-by=(\S+)", options)
                if len(words) >= 3 and words[0] == "deb" and debian_signed(signed_by):
                    entries.append((words[1], words[2], words[3:]))
    return [(uri.rstrip("/"), suite, components) for uri, suite, components in entries
            if (suite == SUITE or suite.startswith(SUITE + "-")) and "main" in components]


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"^project\(trevel VERSION ([0-9.]+)", text, re.MULTILINE).group(1)


TIMES = []


def note_time(what, started):
    TIMES.append(f"{what}: {time.monotonic() - started:.0f} s")


class DebianPackageTest(unittest.TestCase):
    """Steps on one root, made before the first step; they run in name order, and once one fails
    the later ones are skipped."""

    failed = False

    @classmethod
    def setUpClass(cls):
        cls.work = BUILD / "tests" / "packaging" / "debian"
        cls.work.mkdir(parents=True, exist_ok=True)
        cls.log = open(cls.work / "test.log", "w")
        cls.root = cls.work / "root"
        cls.sources = host_sources()
        cls.cache = CACHE / f"{SUITE}-{subprocess.check_output(['dpkg', '--print-architecture'], text=True).strip()}"
        cls.cache.mkdir(parents=True, exist_ok=True)
        # One run at a time uses the cache.
        cls.lock = open(cls.cache / "lock", "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        started = time.monotonic()
        cls.debs = cls.build_packages()
        note_time("packages built (scripts/package, with lintian)", started)
        started = time.monotonic()
        made = cls.make_base()
        note_time("base root " + ("made with debootstrap" if made else "taken from the cache"), started)
        started = time.monotonic()
        cls.unpack_base()
        note_time("base root unpacked", started)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.lock.close()
        cls.log.close()
        print("\n".join(TIMES), file=sys.stderr)

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        outcome = super().run(result)
        if result is not None and (result.failures or result.errors):
            type(self).failed = True
        return outcome

    # Commands.

    @classmethod
    def command(cls, argv, check=True, timeout=600, env=None):
        cls.log.write(f"$ {' '.join(map(str, argv))}\n")
        cls.log.flush()
        run = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=timeout, env=env)
        cls.log.write(run.stdout + run.stderr + f"[exit {run.returncode}]\n")
        cls.log.flush()
        if check and run.returncode != 0:
            raise AssertionError(f"{' '.join(map(str, argv))} exited {run.returncode}:\n"
                                 f"{run.stdout[-3000:]}{run.stderr[-3000:]}")
        return run

    @classmethod
    def in_root(cls, *argv, network=False, user=None, check=True, timeout=600, env=()):
        """argv run in the root with its own /proc, process namespace and, unless `network`, a
        network namespace of its own; as `user` (through setpriv) when given."""
        words = list(argv)
        if user:
            words = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups"] + words
        unshare = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork"]
        if not network:
            unshare.append("--net")
        script = 'mount -t proc proc "$0/proc" && exec chroot "$0" env "$@"'
        return cls.command(unshare + ["sh", "-c", script, str(cls.root), *env, *words],
                           check=check, timeout=timeout, env=ENV)

    # The packages and the root.

    @classmethod
    def build_packages(cls):
        out = BUILD / "package"
        cls.command([SOURCE / "scripts" / "package"], timeout=1800,
                    env=dict(os.environ, TREVEL_PACKAGE_BUILD=str(out)))
        version = project_version()
        debs = [next(out.glob(f"{name}_{version}_*.deb")) for name in PACKAGES]
        return debs

    @classmethod
    def sources_text(cls):
        return "".join(f"deb {uri} {suite} {' '.join(components)}\n" for uri, suite, components in cls.sources)

    @classmethod
    def make_base(cls):
        """Makes the base tarball unless the cache holds a recent one for the same sources; True
        when it was made."""
        tarball = cls.cache / "base.tar"
        sources = cls.sources_text()
        stamp = cls.cache / "base.sources"
        if (tarball.exists() and stamp.exists() and stamp.read_text() == sources and
                time.time() - tarball.stat().st_mtime < BASE_MAX_AGE_S):
            return False
        shutil.rmtree(cls.root, ignore_errors=True)
        mirror = cls.sources[0][0]
        (cls.cache / "debootstrap").mkdir(exist_ok=True)
        cls.command(["debootstrap", "--variant=minbase", f"--cache-dir={cls.cache / 'debootstrap'}",
                     SUITE, cls.root, mirror], timeout=1800)
        (cls.root / "etc/apt/sources.list").write_text(sources)
        cls.in_root("apt-get", "-q", "update", network=True)
        cls.in_root("apt-get", "clean")
        partial = tarball.with_suffix(".part")
        cls.command(["tar", "-cf", partial, "-C", cls.root, "--numeric-owner", "."])
        partial.rename(tarball)
        stamp.write_text(sources)
        return True

    @classmethod
    def unpack_base(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.root.mkdir()
        cls.command(["tar", "-xf", cls.cache / "base.tar", "-C", cls.root, "--numeric-owner"])
        # Every start of a service is denied (invoke-rc.d and deb-systemd-invoke ask this).
        policy = cls.root / "usr/sbin/policy-rc.d"
        policy.write_text("#!/bin/sh\nexit 101\n")
        policy.chmod(0o755)
        (cls.root / "tmp/debs").mkdir()
        for deb in cls.debs:
            shutil.copy(deb, cls.root / "tmp/debs")

    @classmethod
    def fetch_dependencies(cls):
        """apt's downloads of what the packages need, through the cache of earlier runs."""
        archives = cls.cache / "archives"
        archives.mkdir(exist_ok=True)
        inside = cls.root / "var/cache/apt/archives"
        for deb in archives.glob("*.deb"):
            shutil.copy(deb, inside)
        cls.in_root(*APT, "install", "--download-only", *cls.debs_inside(), network=True)
        for deb in inside.glob("*.deb"):
            if not (archives / deb.name).exists():
                shutil.copy(deb, archives)

    @classmethod
    def debs_inside(cls):
        return [f"/tmp/debs/{deb.name}" for deb in cls.debs]

    # What the root holds.

    def path(self, inside):
        return self.root / inside.lstrip("/")

    def status_of(self, package):
        run = self.in_root("dpkg-query", "-W", "-f=${db:Status-Abbrev}", package, check=False)
        return run.stdout.strip() if run.returncode == 0 else "not known"

    def account(self, database, name):
        run = self.in_root("getent", database, name, check=False)
        return run.stdout.strip().split(":") if run.returncode == 0 else None

    def registered_keys(self, name):
        """How many keys of the machine root's registry have this name (read without writing)."""
        db = self.path("/var/lib/trevel/registry.db")
        with sqlite3.connect(f"file:{db}?mode=ro&immutable=1", uri=True) as c:
            return c.execute("SELECT count(*) FROM keys WHERE name = ?", (name,)).fetchone()[0]

    @classmethod
    def paths(cls):
        """Every path in the root but for the package manager's records, caches and logs."""
        found = set()
        for folder, dirs, files in os.walk(cls.root):
            relative = os.path.relpath(folder, cls.root)
            dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(relative, d)) not in UNTRACKED]
            found |= {os.path.normpath(os.path.join(relative, f)) for f in dirs + files}
        return found

    def enabled_units(self):
        wants = self.path("/etc/systemd/system")
        return sorted(str(p.relative_to(wants)) for p in wants.glob("*.wants/*") if NAMES.search(p.name))

    # The steps.

    def test_1_installed(self):
        type(self).base_paths = self.paths()
        started = time.monotonic()
        self.fetch_dependencies()
        note_time("dependencies fetched", started)
        started = time.monotonic()
        # Offline: what is not in the archives already cannot be fetched.
        self.in_root(*APT, "install", *self.debs_inside())
        note_time("installed", started)
        started = time.monotonic()

        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual(self.status_of(package), "ii")
        verify = self.in_root("dpkg", "--verify", *PACKAGES, check=False)
        self.assertEqual((verify.returncode, verify.stdout), (0, ""), "packaged files changed or missing")
        for inside in ["/usr/bin/trevel", "/usr/sbin/cairnd", "/usr/sbin/vortand", "/usr/sbin/harrowd",
                       "/usr/share/trevel/quell.mc", "/usr/share/trevel/system.mc",
                       "/usr/share/trevel/vortan_events.mc", "/lib/systemd/system/cairnd.service",
                       "/lib/systemd/system/vortand.service", "/lib/systemd/system/harrowd.service",
                       "/lib/systemd/system/harrowd.socket", "/usr/bin/harrowui",
                       "/usr/share/applications/harrowui.desktop", "/etc/xdg/autostart/harrowui.desktop",
                       "/usr/share/icons/hicolor/48x48/apps/harrowui.png",
                       "/usr/share/icons/hicolor/scalable/apps/harrowui.svg",
                       "/usr/share/man/man8/trevel.8.gz", "/usr/share/man/man8/harrowd.8.gz",
                       "/usr/share/man/man1/harrowui.1.gz", "/usr/share/bash-completion/completions/trevel"]:
            with self.subTest(file=inside):
                self.assertTrue(self.path(inside).is_file())

        user = self.account("passwd", "trevel")
        group = self.account("group", "trevel")
        self.assertIsNotNone(user, "no user trevel")
        self.assertIsNotNone(group, "no group trevel")
        uid, gid = int(user[2]), int(group[2])
        self.assertLess(uid, 1000, "trevel is not a system user")
        self.assertEqual((int(user[3]), user[5], user[6]), (gid, "/var/lib/trevel", "/usr/sbin/nologin"))

        for inside, mode in [("/var/lib/trevel", 0o750), ("/var/lib/trevel/run", 0o750),
                             ("/var/lib/trevel/log", 0o750), ("/var/lib/trevel/registry.db", 0o640)]:
            with self.subTest(path=inside):
                st = self.path(inside).stat()
                self.assertEqual((oct(st.st_mode & 0o7777), st.st_uid, st.st_gid), (oct(mode), uid, gid))

        app = self.in_root("trevel", "reg", "query", f"HKCR\\AppID\\{APP_ID}", user="trevel")
        self.assertRegex(app.stdout, r"LocalService\s+REG_SZ\s+Trevel Sentrel Server")
        server = self.in_root("trevel", "reg", "query", f"HKCR\\CLSID\\{AST_CLSID}\\LocalServer32", user="trevel")
        self.assertRegex(server.stdout, r"\(Default\)\s+REG_SZ\s+/usr/sbin/harrowd\b")
        # The package's units are the ones in use: registering wrote none of harrowd's own.
        self.assertFalse(self.path("/etc/systemd/system/harrowd.service").exists())
        self.assertEqual(self.enabled_units(), ["multi-user.target.wants/harrowd.service",
                                                "sockets.target.wants/harrowd.socket"])

        version = self.in_root("trevel", "--version", check=False)
        self.assertEqual(version.returncode, 0, version.stdout + version.stderr)
        self.assertIn(project_version(), version.stdout)
        status = self.in_root("trevel", "status", check=False)
        self.assertEqual(status.returncode, 1, status.stdout + status.stderr)
        self.assertRegex(status.stdout, r"Cloud:\s+\(none set up\)")
        self.assertRegex(status.stdout, r"Engine:\s+not running")

        tray = self.in_root("harrowui", "--help", env=["QT_QPA_PLATFORM=offscreen"], check=False)
        self.assertEqual(tray.returncode, 0, tray.stdout + tray.stderr)
        self.assertIn("--connect-attempts", tray.stdout)
        note_time("installed packages checked", started)

    def test_2_removed(self):
        self.assertEqual(self.registered_keys(APP_ID), 1)
        started = time.monotonic()
        self.in_root(*APT, "remove", *PACKAGES)
        note_time("removed", started)
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual(self.status_of(package), "rc")
        for inside in ["/usr/bin/trevel", "/usr/sbin/harrowd", "/usr/bin/harrowui",
                       "/lib/systemd/system/harrowd.service", "/usr/share/trevel"]:
            with self.subTest(gone=inside):
                self.assertFalse(self.path(inside).exists())
        for inside in ["/var/lib/trevel/registry.db", "/etc/xdg/autostart/harrowui.desktop"]:
            with self.subTest(kept=inside):
                self.assertTrue(self.path(inside).exists())
        self.assertEqual(self.registered_keys(APP_ID), 0, "harrowd's registration is left")

    def test_3_purged(self):
        started = time.monotonic()
        self.in_root(*APT, "purge", *PACKAGES)
        self.in_root(*APT, "autoremove", "--purge")
        note_time("purged", started)
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertIn(self.status_of(package), ("not known", "un", "pn"))
        self.assertFalse(self.path("/var/lib/trevel").exists(), "the machine root is left")
        self.assertEqual(self.enabled_units(), [])
        now = self.paths()
        self.assertEqual(sorted(now - self.base_paths - LEFT_BY_THE_TOOLS), [], "left after the purge")
        self.assertEqual(sorted(self.base_paths - now), [], "removed from the base root")
        # Files elsewhere (a backup, say) may still belong to them.
        self.assertIsNotNone(self.account("passwd", "trevel"))
        self.assertIsNotNone(self.account("group", "trevel"))


if __name__ == "__main__":
    reason = unavailable_reason()
    if reason:
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    SOURCE, BUILD = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1], verbosity=2)
