#!/bin/bash
# The board's network: eth1 with its address and default route, the gateway
# on the LAN answering ping, the options that change them, the peer link
# toggled from inside, the udhcpc and vconfig stand-ins, LAN peers, and two
# boards at once with the same addresses on LANs of their own.
. "$(dirname "$0")/lib.sh"

"$RUN" -- bash -s <<'INSIDE' &
. "$KVT_SRC/tests/board/lib.sh"
TEST=defaults
check "eth1 has the default address" bash -c 'ip -o -4 addr show dev eth1 | grep -q "inet 192.168.77.10/24 brd 192.168.77.255"'
check "the default route goes to the gateway" bash -c 'ip route show default | grep -q "via 192.168.77.1 dev eth1"'
check "the gateway answers ping" bash -c 'ping -c 1 -W 2 192.168.77.1 > /dev/null'
check "only lo and eth1 are here" [ "$(ls /sys/class/net | sort | tr '\n' ' ')" = "eth1 lo " ]
check "the bridge forwards the peer-delay address" bash -c 'board-lan ip -d link show br0 | grep -q "group_fwd_mask 0x4000"'
check "the LAN holds br0, board0, lan0" bash -c 'board-lan ip -o link | grep -q " board0@" && board-lan ip -o link | grep -q " lan0@"'
board-lan ip link set board0 down
check "eth1 loses its carrier when the peer goes down" eventually 2 bash -c 'ip -o link show eth1 | grep -q NO-CARRIER'
board-lan ip link set board0 up
check "eth1 regains its carrier when the peer comes up" eventually 2 bash -c 'ip -o link show eth1 | grep -q LOWER_UP'
check "vconfig add makes eth1.5" bash -c 'vconfig add eth1 5 > /dev/null && ip link show eth1.5 > /dev/null'
check "vconfig set_egress_map only records" vconfig set_egress_map eth1.5 0 3
check "vconfig rem deletes eth1.5" bash -c 'vconfig rem eth1.5 > /dev/null && ! ip link show eth1.5 2> /dev/null'
check "vconfig rejects a bad VLAN id" bash -c '! vconfig add eth1 5000 2> /dev/null'
finish
INSIDE
first=$!

# A second board at the same time, with other addresses and no address at
# first: the udhcpc stand-in gives it one.
"$RUN" --no-addr --addr 10.99.0.20/16 --gw 10.99.0.1 --dhcp-delay 0.6 -- bash -s <<'INSIDE' &
. "$KVT_SRC/tests/board/lib.sh"
check "--no-addr leaves eth1 up without address" bash -c '! ip -o -4 addr show dev eth1 | grep -q inet'
check "--no-addr leaves no default route" [ -z "$(ip route show default)" ]
(udhcpc -b -H board -i eth1 &)
check "the address does not come at once" bash -c '! ip -o -4 addr show dev eth1 | grep -q inet'
check "udhcpc gives the board's address after its delay" eventually 3 bash -c 'ip -o -4 addr show dev eth1 | grep -q "inet 10.99.0.20/16"'
check "and the default route" eventually 2 bash -c 'ip route show default | grep -q "via 10.99.0.1 dev eth1"'
check "and its status file" grep -q 'ip=10.99.0.20/16' /etc/udhcpc.status.eth1
check "the gateway answers" bash -c 'ping -c 1 -W 2 10.99.0.1 > /dev/null'
check "udhcpc stays running under its name" bash -c 'pidof udhcpc > /dev/null'
check "udhcpc refuses a name that is no interface name" bash -c '! udhcpc -q -i ../../x 2> /dev/null && [ ! -e /x ]'
check "killall -1 udhcpc ends it" bash -c 'killall -1 udhcpc && sleep 0.1 && ! pidof udhcpc > /dev/null'
finish
INSIDE
second=$!
wait $first
check "the first board's checks held" [ $? -eq 0 ]
wait $second
check "the parallel board's checks held" [ $? -eq 0 ]

"$RUN" --no-route -- bash -c '[ -z "$(ip route show default)" ] && ip -o -4 addr show dev eth1 | grep -q 192.168.77.10'
check "--no-route keeps the address, drops the route" [ $? -eq 0 ]
"$RUN" --link-down -- bash -c 'ip -o link show eth1 | grep -qv "UP," && ! ip -o -4 addr show dev eth1 | grep -q inet'
check "--link-down leaves eth1 down without address" [ $? -eq 0 ]
"$RUN" --peer-down --no-addr --dhcp-delay 0.05 -- bash -c 'ip -o link show eth1 | grep -q NO-CARRIER && (udhcpc -q -i eth1 &) && sleep 0.5 && ! ip -o -4 addr show dev eth1 | grep -q inet'
check "--peer-down: no carrier, and udhcpc gets no lease without it" [ $? -eq 0 ]

# Two boards on one LAN of the caller's, each seeing the other.
lan=kvt-test-lan$$
ip netns add "$lan"
trap 'ip netns del "$lan" 2> /dev/null' EXIT
meet='. "$KVT_SRC/tests/board/lib.sh"; . /run/board/net
eventually 5 bash -c "ping -c 1 -W 1 $1 > /dev/null" || exit 1
[ "$BOARD_LAN_PORT" != board0 ] || exit 2
sleep 1 # the other board may still be pinging'
"$RUN" --lan-netns "$lan" --addr 192.168.77.21/24 -- bash -c "$meet" meet 192.168.77.22 &
a=$!
"$RUN" --lan-netns "$lan" --addr 192.168.77.22/24 -- bash -c "$meet" meet 192.168.77.21 &
b=$!
wait $a
check "a board on a shared LAN reaches the other" [ $? -eq 0 ]
wait $b
check "and the other reaches it" [ $? -eq 0 ]
check "the shared LAN is kept, with its bridge" ip -n "$lan" link show br0 > /dev/null
no_ports() { ! ip -n "$lan" -o link | grep -q ': b[0-9]'; }
check "the boards' ports left the shared LAN" eventually 3 no_ports

# A LAN peer reaches the board, and its output is kept for the board.
"$RUN" --lan 'ping -c 1 -W 2 192.168.77.10 && echo peer-reached-board' -- \
    bash -c '. "$KVT_SRC/tests/board/lib.sh"; eventually 3 grep -q peer-reached-board /run/board/share/lan-1.log'
check "a LAN peer pings the board; its output is in /run/board/share" [ $? -eq 0 ]
finish
