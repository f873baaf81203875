#!/bin/bash
# Runs inside a board (see run_test.sh): the support library against the
# board's real interface, routes, processes, syslog capture and command log.
set -u
probe=$KVT_BUILD/tests/lib_board/kvt_libprobe
. /run/board/net # BOARD_IF, BOARD_ADDR, BOARD_GW
fails=0

check() { # check WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        printf 'FAIL %s\n  expected: [%s]\n  got:      [%s]\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}

# until_equal WANT CMD...: runs CMD until it prints WANT (at most 3 s); prints the last output.
until_equal() {
    local want=$1 out i
    shift
    for i in $(seq 60); do
        out=$("$@")
        [ "$out" = "$want" ] && break
        sleep 0.05
    done
    printf '%s' "$out"
}

field() { # field NAME: the value part of the probe's "NAME rc value" line
    awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }'
}

mask_of() { # prefix length → dotted netmask
    local p=$1 m=0 i
    for i in $(seq 32); do m=$((m << 1 | (i <= p))); done
    echo "$((m >> 24 & 255)).$((m >> 16 & 255)).$((m >> 8 & 255)).$((m & 255))"
}

# --- the board's own address, checked against what ip reports -------------
out=$("$probe" netif eth1)
ip_line=$(ip -o -4 addr show dev eth1 | head -1)
want_addr=$(awk '{ for (i = 1; i < NF; i++) if ($i == "inet") print $(i + 1) }' <<< "$ip_line")
want_brd=$(awk '{ b = "0.0.0.0"; for (i = 1; i < NF; i++) if ($i == "brd") b = $(i + 1); print b }' <<< "$ip_line")
check "eth1 address" "0 ${want_addr%/*}" "$(field addr <<< "$out")"
check "eth1 address is the board's" "${BOARD_ADDR%/*}" "${want_addr%/*}"
check "eth1 netmask" "0 $(mask_of "${want_addr#*/}")" "$(field netmask <<< "$out")"
check "eth1 broadcast" "0 $want_brd" "$(field broadcast <<< "$out")"
mac=$(cat /sys/class/net/eth1/address | tr a-f A-F)
check "eth1 MAC" "0 $mac" "$(field mac <<< "$out")"
check "eth1 link" "1" "$(field link <<< "$out")"
check "a name of 16 characters" "addr -2 0.0.0.0" "$("$probe" netif abcdefghijklmnop | grep '^addr')"

# --- link: the LAN end of the veth pair decides the carrier -----------------
board-lan ip link set board0 down
check "link down with the peer down" "0" "$(until_equal 0 "$probe" link eth1)"
board-lan ip link set board0 up
check "link up with the peer up" "1" "$(until_equal 1 "$probe" link eth1)"

# --- default gateway --------------------------------------------------------
check "default gateway" "0 $BOARD_GW" "$("$probe" gw)"
ip route del default
check "no default route" "-5 0.0.0.0" "$("$probe" gw)"
ip route add default via "$BOARD_GW" dev eth1 onlink
check "default route back" "0 $BOARD_GW" "$("$probe" gw)"

# --- another address with its broadcast -------------------------------------
ip addr add 10.20.30.40/20 brd + dev eth1 label eth1
ip addr del "$BOARD_ADDR" dev eth1
out=$("$probe" netif eth1)
check "second address" "0 10.20.30.40" "$(field addr <<< "$out")"
check "second netmask" "0 255.255.240.0" "$(field netmask <<< "$out")"
check "second broadcast" "0 10.20.31.255" "$(field broadcast <<< "$out")"
ip addr del 10.20.30.40/20 dev eth1
check "no address" "-5 0.0.0.0" "$("$probe" netif eth1 | field addr)"
ip addr add "$BOARD_ADDR" dev eth1

# --- the exact killall texts --------------------------------------------------
export KVT_SYSTEM_TRACE=/tmp/system-trace
: > "$KVT_SYSTEM_TRACE"
"$probe" killall 0x60 15 > /dev/null
"$probe" killall 0x03 9 > /dev/null
"$probe" killall 0 15 > /dev/null
check "killall command texts" "killall -15 syslogd crond > /dev/null 2>&1
killall -9 kvtctrl kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master > /dev/null 2>&1
killall -15 > /dev/null 2>&1" "$(cat "$KVT_SYSTEM_TRACE")"
check "killall reached the real killall" "killall -15 syslogd crond" \
    "$(grep -Fx 'killall -15 syslogd crond' /var/log/board-commands.log)"

# --- kvt_kill_processes against a program that ignores TERM -------------------
mkdir -p /tmp/bin
ln -sf "$(command -v sleep)" /tmp/bin/tandor
(
    trap '' TERM
    exec /tmp/bin/tandor 30
) &
victim=$!
sleep 0.2
check "victim runs as tandor" "tandor" "$(cat /proc/$victim/comm)"
"$probe" killall 0x01 15 > /dev/null
sleep 0.3
check "TERM alone leaves it running" "alive" "$(kill -0 $victim 2> /dev/null && echo alive || echo gone)"
: > "$KVT_SYSTEM_TRACE"
ms=$("$probe" kill-processes 0x01)
status=0
{ wait $victim; } 2> /dev/null || status=$?
check "kvt_kill_processes ended it with KILL" "137" "$status"
check "after at least 500 ms" "yes" "$([ "$ms" -ge 500 ] && echo yes || echo "no ($ms ms)")"
names="kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master"
check "TERM then KILL texts" "killall -15 $names > /dev/null 2>&1
killall -9 $names > /dev/null 2>&1" "$(cat "$KVT_SYSTEM_TRACE")"

# --- flash remount ----------------------------------------------------------
: > "$KVT_SYSTEM_TRACE"
mount_opts() { awk '$2 == "/mnt/flash" { split($4, o, ","); print o[1] }' /proc/mounts; }
check "flash starts read-only" "ro" "$(mount_opts)"
"$probe" remount rw > /dev/null
check "remount rw" "rw" "$(mount_opts)"
"$probe" remount ro > /dev/null
check "remount ro" "ro" "$(mount_opts)"
check "remount texts" "mount -o remount,rw /mnt/flash  2>/dev/null
mount -o remount,ro /mnt/flash  2>/dev/null" "$(cat "$KVT_SYSTEM_TRACE")"
unset KVT_SYSTEM_TRACE

# --- kvt_log: syslog and stderr, the text never a format ----------------------
text='100%s %n %x%% done'
err=$("$probe" log "$text" 2>&1 > /dev/null)
check "log line on stderr" "kvt_libprobe: probe says $text" "$err"
line=$(until_equal found sh -c 'grep -qF "probe says $0" /var/log/messages && echo found' "$text")
check "log line in the captured syslog" "found" "$line"
check "syslog priority LOG_WARNING" "1" "$(grep -F "probe says $text" /var/log/messages | grep -c '^<12>')"

# --- signals: HUP does nothing, TERM sets the stop flag ------------------------
fifo=/tmp/probe-out
mkfifo "$fifo"
"$probe" wait-stop > "$fifo" &
waiter=$!
exec {out}< "$fifo"
read -r -t 3 -u "$out" first || first=
check "waiter ready" "ready" "$first"
kill -HUP $waiter
sleep 0.2
check "HUP leaves it running" "alive" "$(kill -0 $waiter 2> /dev/null && echo alive || echo gone)"
kill -TERM $waiter
read -r -t 3 -u "$out" last || last=
status=0
wait $waiter || status=$?
check "TERM ends the loop" "stopped 0" "$last $status"

echo "$fails failed"
[ "$fails" -eq 0 ]
