#!/bin/bash
# Inside a booted board: the unicast-slave daemon locked to ptp4l as unicast
# master; its statistics files line by line, the day's file rotating at a new
# day (the statistics clock shifted to just before midnight), and "Restart
# Statistic" removing the daily files and nothing else.
set -uo pipefail
ctl=$KVT_BUILD/board/kvt_board_ctl
probe=$KVT_BUILD/tests/ptp2d/ptp_state_probe
lines_check="python3 $KVT_SRC/tests/ptp2d/stats_lines_check.py"
logs=/var/log
current=$logs/ptp_stats
raw=$logs/ptp_stats_raw
old=$logs/ptp_stats_raw.old
shift_file=/run/stats-time-shift
fail=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
# Waits up to $1 s (in steps of 0.2 s) for a command.
within() {
    local i steps=$(($1 * 5))
    shift
    for ((i = 0; i < steps; i++)); do "$@" && return 0; sleep 0.2; done
    return 1
}
gone() { ! test -e "$1"; }
day_file() { date -u -d "@$1" +"$logs/ptp_stats.%Y%m%d"; }
# summary FILE: s := the checker's summary of FILE, when its every line is
# well formed; a fault otherwise.
summary() {
    s=$($lines_check "$1") || { echo "$s"; echo "FAIL: $1 line by line"; fail=1; s=; return 1; }
    echo "$1: $s"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
last_time() { tail -n1 "$current" 2>/dev/null | sed -n 's|.*  \([0-9]\{8\}/[0-9:]\{8\}\)/UTC$|\1|p'; }
# next_line DAY_FILE: waits up to 40 s for the daemon's next line of the day
# (the last line of ptp_stats changes) and until ptp_stats is a whole copy of
# DAY_FILE (by default that of the board's day at each look).
next_line() {
    local before
    before=$(last_time)
    changed() {
        local now
        now=$(last_time)
        [ -n "$now" ] && [ "$now" != "$before" ] && cmp -s "$current" "${1:-$(day_file "$(date +%s)")}"
    }
    within 40 changed "$@"
}
# Files of the log directory that are no daily statistics files: they stay.
others=(ptp_stats.notes ptp_stats.2020010 ptp_stats.20200101.gz ptp_stats_20200101 ptp_statsX my_ptp_stats.20200101)
plant_others() { local f; for f in "${others[@]}"; do echo "kept $f" >"$logs/$f"; done; }
others_kept() { local f; for f in "${others[@]}"; do [ "$(cat "$logs/$f")" = "kept $f" ] || return 1; done; }

"$ctl" fpga-program >/dev/null
insmod /lib/modules/tsudev.ko || exit 1
"$ctl" tsu-set time_ns=$(( $(date +%s%N) + 3000000 )) y_off_ppb=1000 >/dev/null
board-lan ptp4l -f "$KVT_SRC/bench/ptp4l_unicast_master.cfg" -i lan0 -m >$logs/ptp4l-master.log 2>&1 &
pids+=($!)

plant_others
echo "an earlier day" >$logs/ptp_stats.20200101
# Raw statistics of three lines a file, from the first offsets on.
printf 'Filter Statistic active:3\n' >/config/external_command
echo 0 >$shift_file
KVT_STATS_TIME_SHIFT_FILE=$shift_file "$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave" 2>$logs/daemon.err &
pids+=($!)
start=$(date +%s)
slave() { [ "$(field port_state "$("$probe")")" = 9 ]; }
check "the daemon locks to ptp4l (port state SLAVE)" within 60 slave || exit 1
echo "SLAVE after $(($(date +%s) - start)) s"

# The first line of the day: 31 s after SLAVE, in the file of the board's UTC day.
check "the first line of the day" next_line || exit 1
now=$(date +%s)
day=$(day_file "$now")
summary "$day" && {
    check "the day's file: its header and one line" \
        test "$(field headers "$s")/$(field header_first "$s")/$(field data "$s")" = 1/1/1
    t=$(field last "$s")
    check "its time is the board's UTC ($t, now $now)" test $((now - t)) -ge 0 -a $((now - t)) -le 2
}
check "ptp_stats is a copy of the day's file" cmp -s "$current" "$day"
# The raw files: one line per offset, rotated after three.
summary "$old" && check "the rotated raw file: its header and three lines" \
    test "$(field headers "$s")/$(field header_first "$s")/$(field data "$s")" = 1/1/3
summary "$raw" && check "the raw file: at most three lines" test "$(field data "$s")" -le 3
check "a new day's file leaves no earlier day" gone $logs/ptp_stats.20200101
check "files of similar names stay" others_kept

# Restart Statistic: the day's file starts again at the next line.
echo "an earlier day" >$logs/ptp_stats.20200102
printf 'Restart Statistic\n' >/config/external_command
check "Restart Statistic taken" within 3 gone /config/external_command
check "the line after the restart" next_line "$day" || exit 1
restarted=$(date +%s)
# Read at once: the raw files rotate every three seconds, and they would be
# missing or hold only lines after the restart had it removed them too.
summary "$old"
check "their .old stays" test "$(field first "$s")" -lt "$restarted"
check "raw statistics stay" test -s "$raw"
summary "$day" && {
    check "the restarted file: its header and only the new line" \
        test "$(field headers "$s")/$(field header_first "$s")/$(field data "$s")" = 1/1/1
    check "the new line is 31 s after the first one" test $(($(field last "$s") - t)) -ge 30 -a $(($(field last "$s") - t)) -le 33
    # A minute into SLAVE the delay filter has its steady values.
    check "the line has its path delay" test "$(field delays "$s")" = 1
}
check "the restart removed the other daily file" gone $logs/ptp_stats.20200102
check "files of similar names stay" others_kept

# A new day: the statistics clock 16 s before the next midnight, so the next
# line falls a quarter of a minute into the next day.
midnight=$(( (restarted / 86400 + 1) * 86400 ))
echo $((midnight - restarted - 16)) >$shift_file
next=$(day_file "$midnight")
check "the first line of the new day" next_line "$next" || exit 1
check "the earlier day's file is gone" gone "$day"
summary "$next" && {
    check "the new day's file: its header and one line" \
        test "$(field headers "$s")/$(field header_first "$s")/$(field data "$s")" = 1/1/1
    check "its line early on the new day" test $(($(field last "$s") - midnight)) -ge 0 -a $(($(field last "$s") - midnight)) -le 30
    check "the line has its path delay" test "$(field delays "$s")" = 1
}
summary "$raw" && check "raw lines on the new day too" test "$(field last "$s")" -ge "$midnight"
summary "$old"
check "files of similar names stay" others_kept

if [ $fail != 0 ]; then
    for f in $logs/ptp_stats*; do echo "--- $f"; cat "$f"; done
    echo "--- syslog"; tail -40 $logs/messages; echo "--- stderr"; tail -20 $logs/daemon.err
fi
exit $fail
