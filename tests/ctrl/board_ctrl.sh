#!/bin/bash
# One kvtctrl scenario in a board of its own (board_ctrl.sh SCENARIO): writes
# the scenario's configuration, boots the board with ctrl_inside.sh as its
# command, and checks afterwards that this machine's clock, kernel
# parameters, shared memory and processes are as they were.
. "$KVT_SRC/tests/board/lib.sh"
scenario=${1:?scenario}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cfg=$tmp/config
mkdir -p "$cfg"

config_file() { # config_file NAME KEY=VALUE...: one configuration file
    local name=$1 kv
    shift
    for kv in "$@"; do
        printf '%s:%s\n\n' "${kv%%=*}" "${kv#*=}"
    done > "$cfg/ptp2_${name}_configuration"
}
network() { config_file network "$@"; }
global() { config_file global "$@"; }
H='Hostname                        [ASCII,50]'
D='Domainname                      [ASCII,50]'
NS1='Nameserver 1                    [ASCII,50]'
IP='TCPIP address                         [IP]'
MASK='NETMASK                               [IP]'
GW='Default Gateway                       [IP]'
DHCP='DHCP CLIENT                         [BOOL]'
VLAN='VLan enabled                        [BOOL]'
VID='VLan ID                              [NUM]'
VPRIO='VLan Priority                        [NUM]'
MODE='PTP Mode                             [NUM]'
SLAVE='PTP is slave                        [BOOL]'

board_opts=()
case $scenario in
static | vigild | vigild_silent | gateway | real_daemon)
    # The stand-in daemon's series: uncalibrated, then slave with a valid UTC offset.
    printf '8 0 0 0 0\n9 0x40 37 -5 2\n' > "$cfg/fake_ptpd.script"
    network "$H=board-1" "$D=example.test" "$NS1=192.168.77.53" "$IP=192.168.77.10" "$MASK=255.255.255.0" \
        "$GW=192.168.77.1" "$DHCP=0"
    global "$MODE=1" "$SLAVE=1" ;;
dhcp)
    # Unicast master from the file: not supported, loaded as role 0.
    network "$H=board-1" "$DHCP=1"
    global "$MODE=1" "$SLAVE=0"
    board_opts=(--no-addr --dhcp-addr 192.168.77.20/24 --dhcp-delay 3) ;;
vlan)
    network "$IP=192.168.77.10" "$MASK=255.255.255.0" "$VLAN=1" "$VID=5" "$VPRIO=3" ;;
names_and_role)
    network "$H=x'; touch /tmp/pwned; '\$(touch /tmp/pwned2)" "$IP=192.168.77.10" "$MASK=255.255.255.0"
    global "$MODE=1" "$SLAVE=1" ;;
options) ;;
*)
    echo "unknown scenario $scenario" >&2
    exit 2 ;;
esac

machine_before

# The board's boot hooks, except one that would start a kvtctrl of its own:
# each scenario starts kvtctrl itself (and programs the FPGA for it).
rc=$tmp/rc.d
mkdir -p "$rc"
for hook in "$KVT_SRC"/board/rc.d/*; do
    [ -f "$hook" ] && [ -x "$hook" ] || continue
    grep -q kvtctrl "$hook" || ln -s "$hook" "$rc/"
done

"$RUN" --timeout 100 --config "$cfg" --rc-dir "$rc" "${board_opts[@]}" -- bash "$KVT_SRC/tests/ctrl/ctrl_inside.sh" "$scenario"
status=$?
check "the scenario $scenario inside the board (status $status)" [ "$status" -eq 0 ]
check_machine_untouched
finish
