#!/usr/bin/env python3
"""Checks a statistics file of the PTP daemon line by line.

Every line must be the header or a data line of the exact layout, the data
line's day number and second of the day must agree with its date and time,
its times must not go backwards, and its offsets and delays must be those of
a slave locked to a master on a LAN. Prints one summary line:
    headers=H data=N first=EPOCH last=EPOCH header_first=0|1 delays=D
(D: data lines with a non-zero path delay), or the faults, one a line, and
then exits with 1.

usage: stats_lines_check.py FILE
"""
import calendar
import re
import sys

HEADER = ("# Day  Sec   Offset(out)  Pathdelay(out)   DAC     Offset(in)    "
          "Pathdelay(in)   Day/Time/TZ")
SIGNED = r"([+-])(\d+)\.(\d{9})"
DATA = re.compile(r"^(\d{5}) (\d{5}) " + SIGNED + "  " + SIGNED + r"  DAC:(\d{5})  " + SIGNED +
                  r"  0\.(\d{9})  (\d{4})(\d{2})(\d{2})/(\d{2}):(\d{2}):(\d{2})/UTC$")
MJD_OF_EPOCH = 40587
# A locked slave on a LAN: offsets below a millisecond, path delays below a
# millisecond (0 while the delay filter still fills, before its first steady value).
OFFSET_LIMIT_NS = 1_000_000
DELAY_LIMIT_NS = 1_000_000


def ns(sign, secs, nanos):
    v = int(secs) * 1_000_000_000 + int(nanos)
    return -v if sign == "-" else v


def check(path):
    faults = []
    headers = data = delays = 0
    first = last = None
    header_first = 0
    try:
        with open(path, encoding="ascii", newline="") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        return [f"{path}: cannot read: {e}"], ""
    if text and not text.endswith("\n"):
        faults.append(f"{path}: the last line has no line end")
    for n, line in enumerate(text.splitlines(), 1):
        where = f"{path}:{n}: {line!r}"
        if line == HEADER:
            headers += 1
            header_first |= n == 1
            continue
        m = DATA.match(line)
        if not m:
            faults.append(f"{where}: neither the header nor a data line")
            continue
        g = m.groups()
        mjd, sec = int(g[0]), int(g[1])
        out_offset, out_delay = ns(*g[2:5]), ns(*g[5:8])
        in_offset, in_delay = ns(*g[9:12]), int(g[12])
        year, month, day, hour, minute, second = (int(x) for x in g[13:19])
        if not (1 <= month <= 12 and 1 <= day <= calendar.monthrange(year, month)[1]
                and hour < 24 and minute < 60 and second < 60):
            faults.append(f"{where}: no valid date and time")
            continue
        t = calendar.timegm((year, month, day, hour, minute, second))
        if mjd != t // 86400 + MJD_OF_EPOCH or sec != t % 86400:
            faults.append(f"{where}: day {mjd} second {sec} disagree with the date and time")
        if last is not None and t < last:
            faults.append(f"{where}: earlier than the line before")
        for name, v in (("offset(out)", out_offset), ("offset(in)", in_offset)):
            if abs(v) >= OFFSET_LIMIT_NS:
                faults.append(f"{where}: {name} {v} ns is not that of a locked slave")
        for name, v in (("path delay(out)", out_delay), ("path delay(in)", in_delay)):
            if not 0 <= v < DELAY_LIMIT_NS:
                faults.append(f"{where}: {name} {v} ns out of range")
        delays += out_delay != 0
        data += 1
        first = t if first is None else first
        last = t
    summary = (f"headers={headers} data={data} first={first or 0} last={last or 0} "
               f"header_first={header_first} delays={delays}")
    return faults, summary


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults, summary = check(sys.argv[1])
    for f in faults:
        print(f"FAIL: {f}")
    if faults:
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
