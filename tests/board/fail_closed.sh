#!/bin/bash
# Inside a board the machine's clock, module table and reboot are out of
# reach even for root, the system and source trees are read-only, and the
# global kernel knobs the board writes are the board's own files.
. "$(dirname "$0")/lib.sh"

out=$("$RUN" -- "$PROBE")
check "the privilege probe finds every call refused" [ $? -eq 0 ]
for call in settimeofday adjtimex clock_adjtime clock_settime reboot; do
    check "$call fails with EPERM inside the board" grep -qx "$call EPERM" <<< "$out"
done
# This machine's kernel may have no module support at all (no /proc/modules):
# then the load fails with ENOSYS before any capability is asked for.
module_refusal=EPERM
[ -e /proc/modules ] || module_refusal=ENOSYS
for call in init_module finit_module; do
    check "$call fails with $module_refusal inside the board" grep -qx "$call $module_refusal" <<< "$out"
done

# The same from a LAN peer.
out=$("$RUN" --lan "$PROBE > \$BOARD_SHARE/probe.out; echo \$? >> \$BOARD_SHARE/probe.out" -- \
    bash -c 'for i in $(seq 100); do [ -s /run/board/share/probe.out ] && [ $(wc -l < /run/board/share/probe.out) -ge 8 ] && break; sleep 0.05; done; cat /run/board/share/probe.out')
check "a LAN peer cannot set the clock either" grep -qx "settimeofday EPERM" <<< "$out"
check "a LAN peer cannot load modules either" grep -qx "finit_module $module_refusal" <<< "$out"

host_panic=$(cat /proc/sys/kernel/panic)
host_rp=$(cat /proc/sys/net/ipv4/conf/all/rp_filter)
new_panic=$((host_panic + 7))
"$RUN" -- bash -s "$new_panic" <<'INSIDE'
. "$KVT_SRC/tests/board/lib.sh"
caps=$(awk '/^Cap(Inh|Prm|Eff|Bnd|Amb):/ {print $2}' /proc/self/status)
for c in $caps; do
    # CAP_SYS_MODULE 16, CAP_SYS_BOOT 22, CAP_SYS_TIME 25
    check "capability set $c lacks sys_module, sys_boot, sys_time" [ $(( 0x$c & ((1 << 16) | (1 << 22) | (1 << 25)) )) -eq 0 ]
done
check "PID 1 is the board's init" [ "$(cat /proc/1/comm)" = kvt-board-init ]
for d in /usr /usr/sbin /bin "$KVT_SRC" "$KVT_BUILD" /mnt/flash /sys /proc/sys/kernel; do
    check "$d is read-only" bash -c "! ( : > '$d/.probe' ) 2>/dev/null"
done
check "the board may write its panic knob" bash -c "echo $1 > /proc/sys/kernel/panic"
check "the panic knob reads back" [ "$(cat /proc/sys/kernel/panic)" = "$1" ]
check "the board may write its panic_on_oops knob" bash -c "echo 1 > /proc/sys/kernel/panic_on_oops"
check "rp_filter is the board's own" bash -c "echo 2 > /proc/sys/net/ipv4/conf/all/rp_filter"
check "/etc is writable" bash -c "echo board-only > /etc/kvt-board-test"
check "/usr/sbin/sshd is the stand-in" grep -q standin.sh /usr/sbin/sshd
check "the machine's /dev is not here" [ ! -e /dev/vda ] 
finish
INSIDE
check "the inside checks held" [ $? -eq 0 ]
check "this machine's kernel.panic is untouched" [ "$(cat /proc/sys/kernel/panic)" = "$host_panic" ]
check "this machine's rp_filter is untouched" [ "$(cat /proc/sys/net/ipv4/conf/all/rp_filter)" = "$host_rp" ]
check "this machine's /etc is untouched" [ ! -e /etc/kvt-board-test ]
finish
