#!/usr/bin/env python3
"""Frames of a unicast PTP master for the port scenario test, built with
struct from the IEEE 1588-2008 layouts (not with the daemon's codecs).

Prints one frame per line: "<name> <sequenceId> <hex octets>". Round k
(k = 0 .. ROUNDS-1) is an Announce, a two-step Sync, its Follow_Up and a
Delay_Resp answering Delay_Req sequenceId k + 1.
"""
import struct
import sys

MASTER = bytes.fromhex("aafd91fffe822585")
MASTER_PORT = 1
SLAVE = bytes.fromhex("0211 22ff fe33 4455".replace(" ", ""))
SLAVE_PORT = 1
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 12

FLAG_TWO_STEP = 0x02
FLAG_UNICAST = 0x04
UTC_VALID, PTP_TIMESCALE, TIME_TRACEABLE = 0x04, 0x08, 0x10


def scaled(ns):
    return ns * 65536


def header(msg_type, length, seq, control, log_interval, flags0, flags1=0, correction=0):
    return struct.pack(">BBHBBBBq4s8sHHBb", msg_type & 0x0F, 2, length, 0, 0, flags0, flags1, correction,
                       b"\0" * 4, MASTER, MASTER_PORT, seq, control, log_interval)


def timestamp(seconds, nanoseconds):
    return struct.pack(">HIL", seconds >> 32, seconds & 0xFFFFFFFF, nanoseconds)


def announce(seq):
    body = timestamp(0, 0) + struct.pack(">hBBBBHB8sHB", 37, 0, 128, 248, 0xFE, 0xFFFF, 128, MASTER, 0, 0xA0)
    return header(0x0B, 64, seq, 5, 1, FLAG_UNICAST, UTC_VALID | PTP_TIMESCALE | TIME_TRACEABLE) + body


def sync(seq):
    return header(0x00, 44, seq, 0, 0x7F, FLAG_UNICAST | FLAG_TWO_STEP, correction=scaled(100)) + timestamp(0, 0)


def follow_up(seq):
    # Precise origin time t1 = 1000 s + seq s.
    return header(0x08, 44, seq, 2, 0x7F, FLAG_UNICAST, correction=scaled(50)) + timestamp(1000 + seq, 0)


def delay_resp(seq):
    # Receive time t4 of our Delay_Req at the master: 1000.5 s + seq s + 7530 ns.
    body = timestamp(1000 + seq, 500007530) + SLAVE + struct.pack(">H", SLAVE_PORT)
    return header(0x09, 54, seq, 3, 0x7F, FLAG_UNICAST, correction=scaled(30)) + body


def main():
    for k in range(ROUNDS):
        for name, frame, seq in (("announce", announce(k), k), ("sync", sync(k), k), ("follow_up", follow_up(k), k),
                                 ("delay_resp", delay_resp(k + 1), k + 1)):
            print(name, seq, frame.hex())


if __name__ == "__main__":
    main()
