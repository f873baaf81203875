#!/bin/bash
# Runs inside a board (see run_test.sh): the real vigild against a stand-in
# kvtctrl that writes its heartbeat until it is told to hang.
export PATH=$KVT_SRC/tests/watchdog/bin:$PATH
vigild=$KVT_BUILD/watchdog/vigild
tool=$KVT_BUILD/tests/watchdog/vigild_tool
cmds=/var/log/board-commands.log
. "$KVT_SRC/tests/board/lib.sh"

# same EXPECTED ACTUAL: equal, or both shown.
same() {
    [ "$1" = "$2" ] && return 0
    printf '  expected: [%s]\n  got:      [%s]\n' "$1" "$2" >&2
    return 1
}

# wait_exit SECONDS PID: waits for PID to end; sets status to its exit status,
# or to "running" when it still runs after SECONDS.
wait_exit() {
    local pid=$2 i
    for i in $(seq $(($1 * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        status=running
    else
        wait "$pid"
        status=$?
    fi
}

# --- a segment that cannot be attached ends vigild with exit code 1 ---------
$tool badseg 3678 16
$vigild 2>/tmp/vigild.err &
wait_exit 5 $!
check "failed attach: exit code" same 1 "$status"
check "failed attach: no heartbeat segment" same 0 "$(ipcs -m | grep -c '0x00000e61')"
check "failed attach: exit handler returns" same "vigild: Exiting" "$(cat /tmp/vigild.err)"
eventually 2 grep -q 'Failed to create SHM segment: Invalid argument' /var/log/messages
check "failed attach: syslog line" same 1 "$(grep -c 'Failed to create SHM segment: Invalid argument' /var/log/messages)"
$tool rmseg 3678

# --- SIGTERM in the loop -----------------------------------------------------
$vigild 2>/tmp/vigild.err &
pid=$!
# The first start above logged the line too: wait for this start's.
eventually 3 bash -c '[ "$(grep -c "vigild: vigild v1.13 started" /var/log/messages)" -ge 2 ]'
check "start line, once per start" same 2 "$(grep -c 'vigild: vigild v1.13 started' /var/log/messages)"
sleep 1.5
kill -TERM $pid
wait_exit 3 $pid
check "SIGTERM in the loop: exit code" same 0 "$status"
check "SIGTERM in the loop: logs Exiting" same "vigild: Exiting" "$(cat /tmp/vigild.err)"
ipcs -m | awk '$1 ~ /^0x00000e(5e|5f|60|61)$/ { print $1, $4, $5 }' > /tmp/segments
check "segments: keys, mode, sizes" same "0x00000e5e 666 1092
0x00000e5f 666 196
0x00000e60 666 80
0x00000e61 666 12" "$(sort /tmp/segments)"

# --- a healthy kvtctrl is left alone; SIGHUP changes nothing ------------------
printf 'A\n' > /config/timescale.old
printf 'B\n' > /config/refclock_state.old
kvtctrl
eventually 3 sh -c "[ \$($tool idx ctrl) -ge 2 ]"
$vigild 2>>/tmp/vigild.log &
pid=$!
sleep 1
w0=$($tool idx watchdog)
kill -HUP $pid
sleep 4
w1=$($tool idx watchdog)
check "SIGHUP: still running" same 1 "$(kill -0 $pid && echo 1)"
check "heartbeat: about one write a second" same 1 "$([ $((w1 - w0)) -ge 3 ] && [ $((w1 - w0)) -le 6 ] && echo 1)"
check "healthy kvtctrl: no restart" same 0 "$(grep -c '^killall .*kvtctrl' $cmds)"

# --- a kvtctrl that stops writing is restarted after 20 checks ---------------
touch /tmp/kvtctrl.mute
t0=$(date +%s.%N)
check "restart within 35 s" eventually 35 grep -q '^tsu_set_time' $cmds
t1=$(date +%s.%N)
rm -f /tmp/kvtctrl.mute
elapsed=$(echo "$t1 - $t0" | bc)
check "restart after 20 checks (${elapsed} s)" same 1 "$(echo "$elapsed >= 19.5 && $elapsed <= 26" | bc)"
check "restart sequence" same "killall -15 kvtctrl
killall -9 kvtctrl
kvtctrl
tsu_set_time" "$(grep -E '^(killall|kvtctrl|tsu_set_time)' $cmds | tail -n +2)"
check "syslog: seems dead" same 1 "$(grep -c 'vigild: kvtctrl seems dead: 20, restarting kvtctrl \.\.\.' /var/log/messages)"
check "syslog: restart line" same 1 "$(grep -c 'vigild: restart kvtctrl$' /var/log/messages)"
check "timescale restored" same A "$(cat /config/timescale)"
check "refclock state restored" same B "$(cat /config/refclock_state)"
check "old copies kept" same "A B" "$(cat /config/timescale.old /config/refclock_state.old | tr '\n' ' ' | sed 's/ $//')"

# --- the 60-s pause: no heartbeat; SIGTERM ends it there too -------------------
w0=$($tool idx watchdog)
sleep 3
check "pause: no heartbeat" same "$w0" "$($tool idx watchdog)"
check "pause: the new kvtctrl writes" same 1 "$([ $($tool idx ctrl) -gt 0 ] && echo 1)"
kill -TERM $pid
wait_exit 3 $pid
check "SIGTERM in the pause: exit code" same 0 "$status"
check "SIGTERM in the pause: logs Exiting" same "vigild: Exiting" "$(tail -n 1 /tmp/vigild.log)"

killall -9 kvtctrl >/dev/null 2>&1
finish
