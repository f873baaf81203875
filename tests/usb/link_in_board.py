#!/usr/bin/env python3
"""The link over the board's libusb-0.1.so.4 to the microcontroller model, for
ten seconds: every IRIG sync-time record for second S+1 arrives within
[S, S+0.2 s), one a second; no packet comes between a DAC read and its reply;
every DAC step is read back, and the last one is the board oscillator's DAC,
whose rate it moved; the board's journal holds the packets as well.

Runs inside a board (board/run): the board's boot hook has started the model
on /dev/kvt_mcu and the board's LD_LIBRARY_PATH puts its bus first."""
import datetime
import os
import re
import subprocess
import sys
import time

SECONDS = 10
build = os.environ["KVT_BUILD"]
tool = os.path.join(build, "tests/usb/tsu_link_tool")
mcu = os.path.join(build, "board/mcu/kvt_mcu")
board_ctl = os.path.join(build, "board/kvt_board_ctl")


def oscillator():
    out = subprocess.run([board_ctl, "tsu"], capture_output=True, text=True, timeout=10).stdout
    values = dict(l.split(" ", 1) for l in out.splitlines() if " " in l)
    return int(values["dac"]), float(values["rate_ppb"])


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def check(journal_text, state_text, run, before, after, board_journal):
    failures = []
    if run.returncode != 0:
        failures.append("tool exit %d:\n%s%s" % (run.returncode, run.stdout, run.stderr))
    if "usbshim" not in run.stderr.split("\n", 1)[0]:
        failures.append("the board's libusb was not loaded: " + run.stderr.split("\n", 1)[0])
    state = dict(l.split(" ", 1) for l in state_text.splitlines() if " " in l)
    for key in ("interleaved", "bad_checksum", "bad_size", "unknown"):
        if state.get(key) != "0":
            failures.append("%s %s" % (key, state.get(key)))
    if state.get("started") != "1":
        failures.append("START never arrived")
    m = re.search(r"last (\d+)", run.stdout)
    if not m or state.get("dac") != m.group(1):
        failures.append("DAC %s, the link read back %s" % (state.get("dac"), m and m.group(1)))

    # "<receive time> cmd sync time=20YY-MM-DD hh:mm:ss off=0 wday=W"
    seconds = []
    latest = 0.0
    for line in journal_text.splitlines():
        m = re.match(r"(\d+)\.(\d{6}) cmd sync time=(\S+ \S+) off=(-?\d+) wday=(\d)", line)
        if not m:
            continue
        received = int(m.group(1)) + int(m.group(2)) / 1e6
        stamp = datetime.datetime.strptime(m.group(3), "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
        t = int(stamp.timestamp())
        if int(m.group(4)) != 0:
            failures.append("offset %s under the UTC rules" % m.group(4))
        if int(m.group(5)) != stamp.isoweekday():
            failures.append("weekday %s for %s" % (m.group(5), m.group(3)))
        early = received - (t - 1)
        if not 0 <= early < 0.2:
            failures.append("record for %s received %.3f s into the second before" % (m.group(3), early))
        seconds.append(t)
        latest = max(latest, early)
    if len(seconds) < SECONDS - 1:
        failures.append("only %d sync records in %d s" % (len(seconds), SECONDS))
    for a, b in zip(seconds, seconds[1:]):
        if b != a + 1:
            failures.append("records for %d then %d" % (a, b))
    if before[0] != 2048:
        failures.append("the oscillator's DAC was %d before the run, not the microcontroller's 2048" % before[0])
    if str(after[0]) != state.get("dac"):
        failures.append("the oscillator's DAC is %d, the microcontroller's %s" % (after[0], state.get("dac")))
    if not after[1] > before[1]:
        failures.append("a higher DAC did not run the oscillator faster: %.3f ppb, then %.3f ppb" % (before[1], after[1]))
    # The board's one journal has the packets too, in their place in time.
    board_syncs = re.findall(r"^\d+\.\d{6} usb cmd sync ", board_journal, re.M)
    if len(board_syncs) != len(seconds):
        failures.append("%d sync records in the board's journal, %d in the model's" % (len(board_syncs), len(seconds)))
    gw = re.search(r"gateway checks (\d+)", run.stdout)
    if not gw or abs(int(gw.group(1)) - len(seconds)) > 0:
        failures.append("gateway checks %s for %d records" % (gw and gw.group(1), len(seconds)))
    if failures:
        fail("\n".join(failures))
    print("ok: %d records, one a second, the latest %.3f s into the second before; DAC %s, oscillator %.3f ppb, "
          "then %.3f ppb" % (len(seconds), latest, state.get("dac"), before[1], after[1]))


def main():
    before = oscillator()
    run = subprocess.run([tool, "run", "/config", str(SECONDS)], capture_output=True, text=True,
                         timeout=SECONDS + 20)
    state = subprocess.run([mcu, "state"], capture_output=True, text=True, timeout=10)
    mcu_dac = re.search(r"^dac (\d+)$", state.stdout, re.M)
    # The last value may still be on its way to the board.
    for _ in range(50):
        after = oscillator()
        if mcu_dac and after[0] == int(mcu_dac.group(1)):
            break
        time.sleep(0.02)
    # The model's lines reach the board's journal a moment after its own.
    for _ in range(100):
        with open("/var/log/mcu.journal") as f, open("/var/log/board-journal.log") as b:
            journal, board_journal = f.read(), b.read()
        if journal.count(" cmd sync ") == board_journal.count(" usb cmd sync "):
            break
        time.sleep(0.02)
    check(journal, state.stdout, run, before, after, board_journal)


main()
