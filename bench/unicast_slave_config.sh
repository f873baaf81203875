#!/bin/bash
# Writes a board configuration into DIR: unicast slave ("PTP Mode" 1, "PTP is
# slave" 1) of the LAN's 192.168.77.1, its port at 192.168.77.10/24 with the
# gateway 192.168.77.1, as board/run sets the LAN up.
# usage: unicast_slave_config.sh DIR [SED-EXPRESSION...]   (more edits of the global file)
set -euo pipefail
dir=$1
shift
src=$(cd "$(dirname "$0")/.." && pwd)
golden=$src/tests/cfg/golden
edits=()
for e in "$@"; do edits+=(-e "$e"); done
sed -e 's/^\(PTP Mode *\[NUM\]\):.*/\1:1/' \
    -e 's/^\(PTP is slave *\[BOOL\]\):.*/\1:1/' \
    -e 's/^\(PTP Unicast IP address of master *\[IP\]\):.*/\1:192.168.77.1/' \
    "${edits[@]}" "$golden/ptp2_global_configuration.default" >"$dir/ptp2_global_configuration"
sed -e 's/^\(TCPIP address *\[IP\]\):.*/\1:192.168.77.10/' \
    -e 's/^\(NETMASK *\[IP\]\):.*/\1:255.255.255.0/' \
    -e 's/^\(Default Gateway *\[IP\]\):.*/\1:192.168.77.1/' \
    -e 's/^\(DHCP CLIENT *\[BOOL\]\):.*/\1:0/' \
    "$golden/ptp2_network_configuration.sshd" >"$dir/ptp2_network_configuration"
for key in 'PTP Mode.*:1$' 'PTP is slave.*:1$' 'master *\[IP\]:192.168.77.1$'; do
    grep -q "$key" "$dir/ptp2_global_configuration" || { echo "configuration seed failed: $key" >&2; exit 1; }
done
for key in 'TCPIP address.*:192.168.77.10$' 'NETMASK.*:255.255.255.0$' 'Default Gateway.*:192.168.77.1$'; do
    grep -q "$key" "$dir/ptp2_network_configuration" || { echo "configuration seed failed: $key" >&2; exit 1; }
done
