#!/usr/bin/env python3
"""With the system's libusb and no microcontroller the link's start-up resets,
tries once more, and ends the program with its lines and exit code 1."""
import os
import re
import subprocess
import sys
import tempfile
import time

build = os.environ["KVT_BUILD"]
tool = os.path.join(build, "tests/usb/tsu_link_tool")

env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "KVT_MCU_SOCKET")}
with tempfile.TemporaryDirectory() as config:
    start = time.monotonic()
    run = subprocess.run([tool, "init", config], env=env, capture_output=True, text=True, timeout=30)
    took = time.monotonic() - start
    err = run.stderr
    failures = []
    loaded = re.search(r"^libusb: (.*)$", err, re.M)
    if not loaded or "usbshim" in loaded.group(1):
        failures.append("the system's libusb was not the one loaded: %r" % (loaded and loaded.group(1)))
    if run.returncode != 1:
        failures.append("exit code %d, not 1" % run.returncode)
    stars = "*" * 42
    expected = [
        "tsu_link_tool: Failed to open USB connection to TSU: resetting USB interface",
        "tsu_link_tool: " + stars,
        "tsu_link_tool: Failed to open TSU USB device, exiting ...",
        "tsu_link_tool: " + stars,
    ]
    lines = [l for l in err.splitlines() if not l.startswith("libusb: ")]
    if lines != expected:
        failures.append("lines:\n  " + "\n  ".join(lines))
    if took < 1.0:
        failures.append("no pause before the second try (%.2f s)" % took)
    if "link up" in run.stdout:
        failures.append("the start-up went on")
    if os.listdir(config):
        failures.append("files appeared in the configuration directory: %s" % os.listdir(config))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
print("ok: %.2f s, exit 1" % took)
