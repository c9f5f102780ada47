#!/usr/bin/env python3
"""The configuration manager's datagrams, built and read byte by byte, for tests and benchmarks
that talk to a node from outside its programs: well-formed requests and damaged ones.

A datagram is a 2-byte tag and a 2-byte length of what follows, then elements of the same form;
every integer is little-endian, strings are UTF-16LE.

As a program it runs inside a node (through `scripts/cluster exec`), so that what it sends stays
inside the cluster's namespaces:

  wire.py send IP PORT [--from IP] [--reply-timeout S] HEX..
      each HEX datagram, in order, from a socket of its own (another source port); with
      --reply-timeout, the first answer each socket gets, as HEX, or "-" when none came
  wire.py rate IP PORT SECONDS CLOUD NODE
      GET_FACTS of NODE, one at a time, for SECONDS; prints "answers N"
  wire.py updates IP PORT COUNT CLOUD NODE
      COUNT times a JOIN of NODE (a workstation, not an anchor) and then its LEAVE, each asked
      again until it is answered with status 0; prints "join US.." and "leave US..", the
      microseconds from each successful request to its answer
  wire.py join IP PORT CLOUD NAME..
      a JOIN of each NAME as a workstation, each asked again until it is answered with status 0
"""

import socket
import struct
import sys
import time

VERSION = 0x0103
NULL_CLID = 0xFFFFFFFF
GROUP = "231.1.1.1"
GROUP_PORT = 7358

ELEM_CLOUD_NAME = 1
ELEM_NODE_NAME = 5
ELEM_NODE_FACTS = 8
ELEM_STATUS = 11
ELEM_NODE_TYPE = 12
ELEM_SEQUENCE = 15
ELEM_TARGETS = 18
ELEM_VERSION = 19
ELEM_SENDER = 20
ELEM_BUFFER_SIZE = 21
ELEM_UPDATE_COMMAND = 22
ELEM_CLOUD_ID = 33

CMMSG_FIND_ANCHOR = 0x4032
CMMSG_LIST_NAMES = 0x4038
CMMSG_JOIN = 0x403A
CMMSG_LEAVE = 0x403C
CMMSG_GET_FACTS = 0x403E
CMMSG_NODE_REMOVED = 0x4051
CMMSG_UPDATE_PREPARE = 0x4060

COMMAND_REMOVE_NODE = 2

CLSTATUS_ACCESS_DENIED = 0xE666001F
CLSTATUS_NOTMEMBER = 0xE666004A
CLSTATUS_CMTIMEOUT = 0xE666004D
CLSTATUS_NODEDIR_BUSY = 0xE666007C


def element(tag, value):
    return struct.pack("<HH", tag, len(value)) + value


def u16(tag, value):
    return element(tag, struct.pack("<H", value))


def u32(tag, value):
    return element(tag, struct.pack("<I", value))


def text(tag, value):
    return element(tag, value.encode("utf-16-le"))


def message(tag, body):
    return struct.pack("<HH", tag, len(body)) + body


def leading(cloud, sequence, sender=NULL_CLID, version=VERSION):
    """The elements every message of the protocol begins with: version, sender, sequence and the
    cloud name."""
    return (u16(ELEM_VERSION, version) + u32(ELEM_SENDER, sender) + u32(ELEM_SEQUENCE, sequence)
            + text(ELEM_CLOUD_NAME, cloud))


def request(tag, cloud, sequence, *, sender=NULL_CLID, version=VERSION, node=None, cloud_id=None,
            extra=b"", buffer=1000):
    """A request as the client engine builds it: the leading elements, node name, cloud
    identifier (8 bytes) and the answer buffer's size (1000 bytes unless `buffer` says)."""
    body = leading(cloud, sequence, sender, version)
    if node is not None:
        body += text(ELEM_NODE_NAME, node)
    if cloud_id is not None:
        body += element(ELEM_CLOUD_ID, cloud_id)
    return message(tag, body + extra + u16(ELEM_BUFFER_SIZE, buffer))


def elements(datagram):
    """(tag, {element tag: first value}) of a well-formed datagram."""
    tag, length = struct.unpack_from("<HH", datagram)
    if length + 4 != len(datagram):
        raise ValueError(f"length field {length} for {len(datagram)} bytes")
    values = {}
    at = 4
    while at < len(datagram):
        elem, size = struct.unpack_from("<HH", datagram, at)
        if at + 4 + size > len(datagram):
            raise ValueError(f"element {elem} runs past the end")
        values.setdefault(elem, datagram[at + 4:at + 4 + size])
        at += 4 + size
    return tag, values


def status_of(datagram):
    _, values = elements(datagram)
    return struct.unpack("<I", values[ELEM_STATUS])[0] if ELEM_STATUS in values else None


# --- run inside a node ----------------------------------------------------------------------------

def _socket(source_ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if source_ip:
        s.bind((source_ip, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source_ip))
    return s


def send(args):
    ip, port = args[0], int(args[1])
    rest = args[2:]
    source_ip, timeout = None, None
    while rest and rest[0].startswith("--"):
        if rest[0] == "--from":
            source_ip = rest[1]
        elif rest[0] == "--reply-timeout":
            timeout = float(rest[1])
        else:
            raise SystemExit(f"wire.py: unknown option {rest[0]}")
        rest = rest[2:]
    sockets = []
    for hex_datagram in rest:
        s = _socket(source_ip)
        s.sendto(bytes.fromhex(hex_datagram), (ip, port))
        sockets.append(s)
    for s in sockets:
        if timeout is None:
            continue
        s.settimeout(timeout)
        try:
            print(s.recv(65535).hex())
        except socket.timeout:
            print("-")


def rate(args):
    ip, port, seconds, cloud, node = args[0], int(args[1]), float(args[2]), args[3], args[4]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1.0)
    answers = 0
    sequence = 1
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s.sendto(request(CMMSG_GET_FACTS, cloud, sequence, node=node), (ip, port))
        try:
            while True:
                got = s.recv(65535)
                _, values = elements(got)
                if struct.unpack("<I", values.get(ELEM_SEQUENCE, b"\0\0\0\0"))[0] == sequence:
                    answers += 1
                    break
        except socket.timeout:
            pass
        sequence += 1
    print(f"answers {answers}")


NODE_TYPE_WORKSTATION = 8


def _answered(s, datagram, address, sequence):
    """Sends `datagram` and waits up to 10 s for the answer carrying `sequence`; its status, or
    None when none came."""
    s.sendto(datagram, address)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        s.settimeout(max(deadline - time.monotonic(), 0.001))
        try:
            got = s.recv(65535)
        except socket.timeout:
            return None
        _, values = elements(got)
        if struct.unpack("<I", values.get(ELEM_SEQUENCE, b"\0\0\0\0"))[0] == sequence:
            return status_of(got)
    return None


def _until_done(s, address, cloud, tag, node, sequence):
    """Asks for `tag` of `node` (a JOIN as a workstation) until it is answered with status 0: a
    busy anchor, or none that answered, is asked again. The last sequence used and the
    microseconds of the exchange that succeeded."""
    extra = u16(ELEM_NODE_TYPE, NODE_TYPE_WORKSTATION) if tag == CMMSG_JOIN else b""
    for _attempt in range(50):
        sequence += 1
        start = time.perf_counter()
        status = _answered(s, request(tag, cloud, sequence, node=node, extra=extra), address, sequence)
        if status == 0:
            return sequence, round((time.perf_counter() - start) * 1e6)
        time.sleep(0.2)  # the anchor is still finishing another update
    raise SystemExit(f"wire.py: {tag:#x} of {node} never succeeded (last status {status})")


def updates(args):
    ip, port, count, cloud, node = args[0], int(args[1]), int(args[2]), args[3], args[4]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sequence = 1
    took = {CMMSG_JOIN: [], CMMSG_LEAVE: []}
    for _ in range(count):
        for tag in (CMMSG_JOIN, CMMSG_LEAVE):
            sequence, us = _until_done(s, (ip, port), cloud, tag, node, sequence)
            took[tag].append(us)
    print("join " + " ".join(map(str, took[CMMSG_JOIN])))
    print("leave " + " ".join(map(str, took[CMMSG_LEAVE])))


def join(args):
    ip, port, cloud, names = args[0], int(args[1]), args[2], args[3:]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sequence = 1
    for name in names:
        sequence, _ = _until_done(s, (ip, port), cloud, CMMSG_JOIN, name, sequence)
    print(f"joined {len(names)}")


if __name__ == "__main__":
    verbs = {"send": send, "rate": rate, "updates": updates, "join": join}
    if len(sys.argv) < 2 or sys.argv[1] not in verbs:
        raise SystemExit(__doc__)
    verbs[sys.argv[1]](sys.argv[2:])
