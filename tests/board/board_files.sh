#!/bin/bash
# What a board keeps in files: the syslog capture, the stand-ins' command
# log, /mnt/flash read-only until remounted, /config seeded from a directory,
# /var/log kept on this machine on request.
. "$(dirname "$0")/lib.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/config"
echo "PTP Mode                             [NUM]:1" > "$tmp/config/ptp2_global_configuration"

"$RUN" --config "$tmp/config" --log-dir "$tmp/log" -- bash -s <<'INSIDE'
. "$KVT_SRC/tests/board/lib.sh"
msgs=/var/log/messages
cmds=/var/log/board-commands.log

# syslog(3) through logger, a raw datagram with the trailing NUL and newline
# some senders add, and a burst that must arrive whole.
logger -p daemon.err -t kvtctrl "percent %s %n stays text"
python3 - <<'PY'
import socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.sendto(b"<30>raw datagram\n\0", "/dev/log")
for i in range(300):
    s.sendto(b"<31>burst %d" % i, "/dev/log")
PY
check "logger's line is captured with its priority" eventually 2 grep -qE '^<27>.*kvtctrl: percent %s %n stays text$' $msgs
check "a raw datagram is one line, its NUL and newline stripped" eventually 2 has_line $msgs "<30>raw datagram"
check "every datagram of a burst is captured" eventually 2 bash -c "[ \$(grep -c '^<31>burst' $msgs) -eq 300 ]"
check "the burst keeps its order" bash -c "grep '^<31>burst' $msgs | awk '{ if (\$2 != NR - 1) exit 1 }'"

# Each stand-in and wrapper records its exact command line.
insmod /lib/modules/tsudev.ko
rmmod smsc911x
modprobe 8021q
check "lsmod lists the loaded modules only" [ "$(lsmod | cut -d" " -f1 | tr "\n" " ")" = "fpga tsudev " ]
lsmod | grep -q 8021q && rmmod 8021q
tsu_set_time
crond -c /etc
httpd -h /www
syslogd -s 200
/usr/sbin/sshd
ifconfig eth1 > /dev/null
route -n > /dev/null
ip -br link show eth1 > /dev/null
hostname board7
domainname example.org
pidof vigild > /dev/null
killall -15 syslogd crond 2> /dev/null
mount -o remount,rw /mnt/flash 2> /dev/null
for line in "insmod /lib/modules/tsudev.ko" "rmmod smsc911x" "modprobe 8021q" "lsmod" \
    "tsu_set_time" "crond -c /etc" "httpd -h /www" "syslogd -s 200" "sshd" "ifconfig eth1" \
    "route -n" "ip -br link show eth1" "hostname board7" "domainname example.org" "pidof vigild" \
    "killall -15 syslogd crond" "mount -o remount,rw /mnt/flash"; do
    check "the command log has \"$line\"" has_line $cmds "$line"
done
check "rmmod 8021q did not run (lsmod did not list it)" bash -c "! grep -q '^rmmod 8021q' $cmds"
check "the daemons detached and run under their names" bash -c 'pidof httpd && pidof sshd' > /dev/null
check "the daemon stand-ins end on TERM" bash -c 'killall -15 httpd sshd && ! pidof httpd sshd' > /dev/null

# /mnt/flash: read-only until the board remounts it, as the save does.
mount -o remount,ro /mnt/flash 2> /dev/null
check "/mnt/flash is read-only" bash -c '! ( : > /mnt/flash/x ) 2> /dev/null'
check "the save's remount makes it writable" bash -c 'mount -o remount,rw /mnt/flash  2>/dev/null && : > /mnt/flash/x'
check "and the remount back makes it read-only again" bash -c 'mount -o remount,ro /mnt/flash  2>/dev/null && ! ( : > /mnt/flash/y ) 2> /dev/null'

check "/config is seeded from the given directory" grep -q 'PTP Mode' /config/ptp2_global_configuration
check "/config is writable" bash -c 'echo 1 > /config/timescale'
for d in /var/log /var/tmp /tmp /etc /dev /run; do
    check "$d is writable" bash -c "( : > $d/.probe ) && rm $d/.probe"
done
echo kept > /var/log/ptp_stats
finish
INSIDE
check "the inside checks held" [ $? -eq 0 ]
check "--log-dir keeps the board's /var/log" has_line "$tmp/log/ptp_stats" kept
check "--log-dir keeps the syslog capture" grep -q 'raw datagram' "$tmp/log/messages"
check "--config is a copy: the source is untouched" [ ! -e "$tmp/config/timescale" ]
finish
