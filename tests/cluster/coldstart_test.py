#!/usr/bin/env python3
"""Sixty-one machines set up to join a cloud of three anchors all start within a moment, as a room
of new machines brought up together does, and each becomes a member with an identifier of its
own while every anchor's registry directory and every engine's copy come to agree: the burst
test's steps on a cloud of 64 (a restart of members already in the cloud is not this test's)."""

import burst_test
import cluster


class ColdStartTest(burst_test.BurstTest):
    JOINERS = tuple(range(4, 65))
    NODES = len(burst_test.BurstTest.ANCHORS) + len(JOINERS)
    LOGS = "coldstart"
    AGREEMENT_DEADLINE = 180


if __name__ == "__main__":
    cluster.main()
