#!/bin/bash
# kvtctrl and the PCI host in a board of their own: boots the board with the
# stand-in daemon as MASTER and runs host_inside.sh, where kvthost acts as
# the host.
. "$KVT_SRC/tests/board/lib.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cfg=$tmp/config
mkdir -p "$cfg"
printf '%s:%s\n\n' 'TCPIP address                         [IP]' 192.168.77.10 \
    'NETMASK                               [IP]' 255.255.255.0 \
    'DHCP CLIENT                         [BOOL]' 0 > "$cfg/ptp2_network_configuration"
printf '%s:%s\n\n' 'PTP Mode                             [NUM]' 1 \
    'PTP is slave                        [BOOL]' 1 > "$cfg/ptp2_global_configuration"
# The stand-in daemon: MASTER with a valid UTC offset of 37 s.
printf '6 0x40 37 0 0\n' > "$cfg/fake_ptpd.script"
printf 'KVT-HOST-TEST-01\n' > "$cfg/device_sernum"

# The board's boot hooks, except one that would start a kvtctrl of its own.
rc=$tmp/rc.d
mkdir -p "$rc"
for hook in "$KVT_SRC"/board/rc.d/*; do
    [ -f "$hook" ] && [ -x "$hook" ] || continue
    grep -q kvtctrl "$hook" || ln -s "$hook" "$rc/"
done

"$RUN" --timeout 100 --config "$cfg" --rc-dir "$rc" -- bash "$KVT_SRC/tests/host/host_inside.sh"
status=$?
check "the host scenario inside the board (status $status)" [ "$status" -eq 0 ]
finish
