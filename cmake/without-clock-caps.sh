#!/bin/sh
# Runs a test without the capabilities to set this machine's clock, load a
# module or reboot: no namespace isolates CLOCK_REALTIME, and a test that
# reaches a real settimeofday() as root would otherwise move the clock of the
# machine it runs on. Other users have none of these capabilities anyway.
if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --bounding-set=-sys_time,-sys_module,-sys_boot -- "$@"
fi
exec "$@"
