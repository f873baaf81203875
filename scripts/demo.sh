#!/usr/bin/env bash
# The main job: boot a simulated board and show the module at work inside it.
# For now: the board itself and the support library's view of it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
export KVT_SRC=$src KVT_BUILD=$build

echo "demo: booting a simulated board (eth1 on a LAN with its gateway)"
"$src/board/run" --timeout 60 -- bash -s <<'INSIDE'
set -u
echo "--- the board"
echo "host name:  $(hostname)"
echo "processes:  $(ps -e --no-headers -o comm | sort | tr '\n' ' ')"
ip -o -4 addr show dev eth1 | awk '{print "eth1:       " $4 " broadcast " $6}'
ip route show default | awk '{print "gateway:    " $3}'
ping -c 1 -W 2 "$(ip route show default | awk '{print $3}')" > /dev/null && echo "gateway answers ping"
echo "--- starting the services the control daemon restarts"
syslogd -s 200
crond -c /etc
/usr/sbin/sshd
logger -p daemon.info -t demo "hello from inside the board"
sleep 0.1
echo "running:    $(for p in syslogd crond sshd; do printf '%s=%s ' $p "$(pidof $p)"; done)"
killall -15 syslogd crond
echo "--- the support library inside the board"
probe=$KVT_BUILD/tests/lib_board/kvt_libprobe
if [ -x "$probe" ]; then
    "$probe" netif eth1 | sed 's/^/eth1 /'
    echo "default gateway (rc, address): $("$probe" gw)"
    syslogd -s 200
    crond -c /etc
    echo "kill group 0x60 (syslogd, crond), TERM then KILL after 500 ms: $("$probe" kill-processes 0x60) ms"
    echo "left running: $(pidof syslogd crond || echo none)"
    "$probe" log "a line from the library" 2>&1
else
    echo "(the support library's probe is not built)"
fi
echo "--- /var/log/messages (the board's syslog capture)"
cat /var/log/messages
echo "--- /var/log/board-commands.log (what the stand-ins were asked to do)"
cat /var/log/board-commands.log
INSIDE
echo "demo: the board is gone; nothing of it is left on this machine"
