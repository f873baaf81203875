#!/usr/bin/env python3
"""Judges a LAN capture of the unicast slave's negotiation with ptp4l.

usage: negotiation_capture.py FIELDS.csv MARKS DURATION

FIELDS.csv: tshark fields (time, ip.src, ip.dst, messagetype, messagelength,
tlvType, tlv.messageType, durationField, logInterMessagePeriod, malformed),
TLV fields of one message joined by '|'. MARKS: "name epoch" lines of the
board script (daemon, master, sigterm, stopped, end). DURATION: the
configured grant duration in seconds.
"""
import sys

SLAVE, MASTER = "192.168.77.10", "192.168.77.1"
TYPES = {"0x0b": "Announce", "0x00": "Sync", "0x09": "Delay_Resp"}
REQUEST, GRANT, CANCEL = "4", "5", "6"

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def rows(path):
    out = []
    for line in open(path):
        f = line.rstrip("\n").split(",")
        f += [""] * (10 - len(f))
        out.append({"t": float(f[0]), "src": f[1], "dst": f[2], "type": f[3], "len": f[4],
                    "tlv": f[5].split("|") if f[5] else [], "tlvmt": f[6].split("|") if f[6] else [],
                    "dur": f[7].split("|") if f[7] else [], "malformed": f[9]})
    return out


def tlvs(frames, src, tlv_type):
    """(time, messageType, duration, length) of every TLV of the type sent by src."""
    out = []
    for r in frames:
        if r["src"] != src or r["type"] != "0x0c":
            continue
        for i, t in enumerate(r["tlv"]):
            if t == tlv_type:
                mt = r["tlvmt"][i] if i < len(r["tlvmt"]) else ""
                du = r["dur"][i] if i < len(r["dur"]) else ""
                out.append((r["t"], mt, du, r["len"]))
    return out


def gaps(times):
    return [round(b - a, 2) for a, b in zip(times, times[1:])]


def main():
    frames = rows(sys.argv[1])
    marks = {}
    for line in open(sys.argv[2]):
        name, value = line.split()
        marks[name] = float(value)
    duration = int(sys.argv[3])
    renew = duration / 2
    # The daemon's timers count 10-ms ticks of a thread that sleeps 10 ms
    # between them, so its periods run a few per cent long.

    ours = [r for r in frames if r["src"] == SLAVE]
    check(all(not r["malformed"] for r in ours), f"tshark finds none of our {len(ours)} messages malformed")
    requests = tlvs(frames, SLAVE, REQUEST)
    grants = tlvs(frames, MASTER, GRANT)
    check(all(l == "54" for _, _, _, l in requests), "every REQUEST is a 54-octet signaling message")
    check(all(d == str(duration) for _, _, d, _ in requests), f"every REQUEST asks for {duration} s")

    for mt, name in TYPES.items():
        mine = [t for t, m, _, _ in requests if m == mt]
        # No master: every 4 s, from the daemon's start to the master's.
        alone = [t for t in mine if t < marks["master"]]
        g = gaps(alone)
        check(len(alone) >= 3 and all(3.8 <= x <= 4.5 for x in g),
              f"{name}: with no master the REQUEST repeats every 4 s ({len(alone)} sent, gaps {g})")
        granted = [t for t, m, _, _ in grants if m == mt and t > marks["master"]]
        check(bool(granted), f"{name}: ptp4l GRANTs it ({len(granted)} GRANTs)")
        if not granted:
            continue
        first = granted[0]
        asked = [t for t in mine if marks["master"] <= t <= first]
        check(bool(asked) and first - asked[-1] < 0.5, f"{name}: the GRANT answers a REQUEST")
        later = [t for t in mine if first < t < marks["sigterm"]]
        g = gaps([asked[-1]] + later) if asked else []
        check(len(later) >= 2 and all(renew - 0.5 <= x <= renew * 1.08 for x in g),
              f"{name}: granted, it is renewed every {renew:g} s ({len(later)} renewals, gaps {g})")

    cancels = [(t, m, l) for t, m, _, l in tlvs(frames, SLAVE, CANCEL) if t >= marks["sigterm"]]
    check([m for _, m, _ in cancels] == ["0x00", "0x0b", "0x09"],
          f"SIGTERM sends CANCEL for Sync, Announce and Delay_Resp ({[m for _, m, _ in cancels]})")
    check(all(l == "50" and t - marks["sigterm"] < 1.5 for t, _, l in cancels), "the CANCELs are 50 octets, at once")
    check(len(tlvs(frames, SLAVE, CANCEL)) == len(cancels), "no CANCEL before the stop")

    served = [r for r in frames if r["src"] == MASTER and r["dst"] == SLAVE and r["type"] in ("0x00", "0x0b")]
    before = [r for r in served if r["t"] < marks["sigterm"]]
    check(len(before) > 0, f"ptp4l served Sync and Announce while granted ({len(before)} messages)")
    if cancels:
        after = [r for r in served if r["t"] > cancels[-1][0] + 1.5]
        check(not after, f"after the CANCELs ptp4l stops sending ({len(after)} more messages)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
