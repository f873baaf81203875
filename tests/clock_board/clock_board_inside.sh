#!/bin/bash
# Inside a booted board: frames sent through the port interface come back
# through the time-stamp queue from the TSU driver; eleven misses reset the
# TSU's interrupt logic once.
set -uo pipefail
probe=$KVT_BUILD/tests/clock_board/clock_board_probe
ctl=$KVT_BUILD/board/kvt_board_ctl
journal=/var/log/board-journal.log
fail=0
check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

. /run/board/net
"$ctl" fpga-program >/dev/null
insmod /lib/modules/tsudev.ko

# The board's sniffer stamps the frames as they leave eth1.
out=$(timeout 20 "$probe" "$BOARD_GW")
echo "$out"
check "the identity is the EUI-64 of eth1's MAC" \
    grep -q "^identity $(cut -c1-8 /sys/class/net/eth1/address):ff:fe:$(cut -c10-17 /sys/class/net/eth1/address) " <<<"$out"
for f in "0 101" "1 7" "0 102" "1 8"; do
    check "stamp for type/sequenceId $f" grep -q "^stamp $f " <<<"$out"
done
check "no frame without its stamp" test -z "$(grep '^missing' <<<"$out")"

resets() { grep -c "ioctl tsudev .*comm=clock_board_pro.* cmd=0x00004517 " "$journal"; }
before=$(resets)
out=$(timeout 20 "$probe" --misses 10)
check "ten misses: no reset" test "$(resets)" = "$before"
out=$(timeout 20 "$probe" --misses 11)
echo "$out"
check "eleven misses: one RESET_INTERRUPT" test "$(resets)" = $((before + 1))
check "the daemon's line for it" grep -q "PTP MSG: RESET INT on TSU" /var/log/messages
exit $fail
