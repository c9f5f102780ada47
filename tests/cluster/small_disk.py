"""A small disk for a node of a cluster: a tmpfs over its machine root, which a test fills up while
the node runs and frees again, keeping room in the node's event log for the records it writes
while its disk is full (as in the field, where the full node's event store still took
records)."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

# Room kept in the event log for the records written while the disk is full.
EVENT_ROOM = "1MiB"


class SmallDisk:
    """A tmpfs over node k's machine root, holding the files the root had; mounted while the
    node's programs are stopped. The host sees it as the node does: the harness runs the node's
    programs in the host's mount namespace."""

    def __init__(self, c, k):
        self.c = c
        self.k = k
        self.root = Path(c.root(k))
        self.mounted = False

    def mount(self, size):
        with tempfile.TemporaryDirectory() as saved:
            copy_tree(self.root, saved)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(self.root)],
                           check=True)
            self.mounted = True
            copy_tree(saved, self.root)

    def fill(self):
        """Reserves room for the event log's next records, then writes a filler file until the
        disk has no room left."""
        subprocess.run(["fallocate", "--keep-size", "--length", EVENT_ROOM, str(self.root / "log" / "Vortan.evt")],
                       check=True)
        fd = os.open(self.filler(), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            for chunk in (1 << 16, 1 << 12, 1):
                while self.write_some(fd, bytes(chunk)):
                    pass
        finally:
            os.close(fd)

    @staticmethod
    def write_some(fd, data):
        try:
            return os.write(fd, data) == len(data)
        except OSError:
            return False

    def free(self):
        self.filler().unlink()

    def filler(self):
        return self.root / "filler"

    def unmount(self):
        """Ends the node's programs and puts the root's files back on the disk below, where the
        cluster's teardown collects them."""
        if not self.mounted:
            return
        self.c.kill(self.k)
        with tempfile.TemporaryDirectory() as saved:
            copy_tree(self.root, saved, skip={"filler"})
            subprocess.run(["umount", "--lazy", str(self.root)], check=True)
            self.mounted = False
            for entry in self.root.iterdir():
                if entry.is_dir() and not entry.is_symlink():
                    shutil.rmtree(entry)
                else:
                    entry.unlink()
            copy_tree(saved, self.root)


def copy_tree(source, destination, skip=()):
    """Every entry of `source` into `destination`, as it is (sockets and modes included)."""
    for entry in os.listdir(source):
        if entry not in skip:
            subprocess.run(["cp", "-a", os.path.join(source, entry), str(destination)], check=True)
