#!/bin/bash
# Inside a booted board: operator commands dropped in /config/external_command
# reach the running daemon once each, a long comment line runs nothing, and a
# master takes /config/timescale and publishes the UTC offset as valid.
set -uo pipefail
daemon=$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave
probe=$KVT_BUILD/tests/ptp2d/ptp_state_probe
log=/var/log/messages
fail=0
check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
# Waits up to 5 s for a command.
within() {
    local i
    for i in $(seq 50); do "$@" && return 0; sleep 0.1; done
    return 1
}
gone() { ! test -e "$1"; }
logged() { grep -qF -- "$1" $log; }
count() { grep -cF -- "$1" $log; }
# Drops text as external_command and waits until the daemon has taken it.
command() {
    printf '%s' "$1" >/config/external_command.tmp
    mv /config/external_command.tmp /config/external_command
    within gone /config/external_command
}

"$KVT_BUILD/board/kvt_board_ctl" fpga-program >/dev/null
insmod /lib/modules/tsudev.ko
: >$log

"$daemon" 2>/tmp/daemon.err &
pid=$!
within logged "GENERAL: *** PTPv2 for KRVA up and running ***"
reloads=$(count "GENERAL: Reload Configuration files")

check "Set Debug Level taken" command $'Set Debug Level:3\n'
check "Set Debug Level:3 applied" within logged "Setting debug level to 3, source: 1"
check "the file moved to .old" grep -q "Set Debug Level:3" /config/external_command.old

# A comment longer than one read, with a command in its tail.
comment="#$(printf 'x%.0s' $(seq 98))Set Debug Level:0 and more text after it"
check "long comment taken" command "$comment"$'\n'
sleep 1
check "its tail ran nothing" test "$(count "Setting debug level to 0")" = 0
check "two characters run nothing" command $'a\n'
check "no external command line for them" test "$(count "external command: a")" = 0

check "Set Debug Mode taken" command $'Set Debug Mode:40\n'
check "Set Debug Mode:40 toggles TIMER in" within logged "Set Debug Mode: with Level INFO: 0x400FE164"
check "Set fix Offset taken" command $'Set fix Offset:100\n'
check "fix offset to the clock interface" within logged "CLOCKITF: Set user defined fix offset 100"
check "Reload Config taken" command $'Reload Config\n'
check "the configuration is reloaded" within test "$(count "GENERAL: Reload Configuration files")" -gt "$reloads"
check "Filter Statistic taken" command $'Filter Statistic active:1\n'
check "raw statistics for 1000 lines" within logged "GENERAL: Set Filter Statistic counter to 1000"
check "Refclock OCXO taken" command $'Refclock OCXO warmed up:1\n'
check "refclock OCXO logged" within logged "GENERAL: Refclock OCXO warmed up: 1"
check "Restart Statistic taken" command $'Restart Statistic\n'
check "Restart Statistic read" within logged "external command: Restart Statistic"
check "Set OCXO taken" command $'Set OCXO has warmed up\n'
check "Set OCXO read" within logged "external command: Set OCXO has warmed up"
printf 'UTC Offset : 37\n' >/config/timescale.old
check "Set Time of TSU taken" command $'Set Time of TSU with System Time\n'
check "TSU set from the system time" within logged "GENERAL: new TSU time: "
check "timescale restored from .old" within test -e /config/timescale
check "each command ran once" test "$(count "external command: Set fix Offset:100")" = 1
printf 'Refclock sync: 1\n' >/config/refclock_state
sleep 2.5
check "a slave leaves the timescale file alone" test -e /config/timescale
check "a slave leaves refclock_state alone" test -e /config/refclock_state
kill -TERM $pid
wait $pid

# As master: the timescale file is taken after two equal readings.
sed -i 's/^\(PTP is slave *\[BOOL\]\):1$/\1:0/' /config/ptp2_global_configuration
check "master configuration" grep -q 'PTP is slave.*:0$' /config/ptp2_global_configuration
rm -f /config/timescale.old
printf '# offset of the board test\nUTC Offset : 37\nLeap Second: 0\n' >/config/timescale
: >$log
"$daemon" 2>/tmp/master.err &
pid=$!
check "timescale taken" within gone /config/timescale
check "moved to .old" grep -q "UTC Offset : 37" /config/timescale.old
check "its lines logged" within logged "Timescale file: UTC Offset : 37"
valid() { record=$("$probe"); test $(( $(field flags "$record") & 0x40 )) = 64; }
check "UTC offset valid in the state record" within valid
echo "record: $record"
check "a master takes refclock_state" within gone /config/refclock_state
check "synchronised reference on the arbitrary timescale: class 13" within logged "GENERAL: set clock quality: TimeSource=0x0 clock_class=0xD  clock_accuracy=0x31 variance=0xFFFF timescale=0 traceable:1"
kill -TERM $pid
wait $pid

if [ $fail != 0 ]; then
    echo "--- syslog"; tail -60 $log; echo "--- stderr"; cat /tmp/daemon.err /tmp/master.err
fi
exit $fail
