#!/bin/bash
# A board's killall, pidof, host name and shared memory see the board alone:
# processes of this machine named like board programs survive.
. "$(dirname "$0")/lib.sh"

tmp=$(mktemp -d)
pids=()
cleanup() {
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# Stand-ins of this machine: copies of sleep under board programs' names.
for name in sshd syslogd crond udhcpc kvt_ptp2d; do
    cp /bin/sleep "$tmp/$name"
    "$tmp/$name" 300 &
    pids+=($!)
done
host_name=$(hostname)

"$RUN" -- bash -s <<'INSIDE'
. "$KVT_SRC/tests/board/lib.sh"
/usr/sbin/sshd
syslogd -s 200
check "the board sees its own sshd" eventually 2 bash -c 'pidof sshd > /dev/null'
check "the board sees none of the machine's programs" bash -c '! pidof kvt_ptp2d udhcpc crond > /dev/null'
killall -9 sshd syslogd crond udhcpc kvt_ptp2d 2> /dev/null
check "killall ended the board's sshd" eventually 2 bash -c '! pidof sshd > /dev/null'
# Orphans, double-forked and detached ones, are reaped by PID 1.
for i in 1 2 3 4 5; do (sleep 0.05 &); (setsid sleep 0.05 &); done
crond
killall crond
no_zombie() { ! ps -e --no-headers -o stat | grep -q '^Z'; }
check "PID 1 reaps every orphan" eventually 2 no_zombie
hostname kvt-renamed
check "the board renames itself" [ "$(hostname)" = kvt-renamed ]
check "a System V segment is made inside" bash -c 'ipcmk -M 4096 > /dev/null'
check "the board sees its segment" [ "$(ipcs -m | grep -c '^0x')" -ge 1 ]
finish
INSIDE
check "the inside checks held" [ $? -eq 0 ]

for p in "${pids[@]}"; do
    check "this machine's $(cat /proc/$p/comm 2> /dev/null || echo "process $p") survived the board's killall" kill -0 "$p"
done
check "this machine's host name is untouched" [ "$(hostname)" = "$host_name" ]
segments_before=$(ipcs -m | grep -c '^0x')
"$RUN" -- bash -c 'ipcmk -M 4096 > /dev/null'
check "no board segment reaches this machine" [ "$(ipcs -m | grep -c '^0x')" -eq "$segments_before" ]
finish
