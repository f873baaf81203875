#!/bin/bash
# The board's start-up as on a whole device (KVT_BOARD_KVTCTRL=1): the FPGA
# loader, then kvtctrl, which brings the module up and starts the unicast
# slave; ptp4l is unicast master on the LAN. The board's part is
# kvtctrl_boot_inside.sh; here this machine is checked to be as it was.
. "$KVT_SRC/tests/board/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/log"
bash "$KVT_SRC/bench/unicast_slave_config.sh" "$work/config" || exit 1

machine_before
# Every command line kvtctrl, vigild and the daemon run, from the start-up on.
KVT_BOARD_KVTCTRL=1 KVT_SYSTEM_TRACE=/var/log/system-trace \
    "$RUN" --timeout 140 --config "$work/config" --log-dir "$work/log" \
    --lan "ptp4l -f $KVT_SRC/bench/ptp4l_unicast_master.cfg -i lan0" -- \
    bash "$KVT_SRC/tests/e2e/kvtctrl_boot_inside.sh"
status=$?
check "the board's part (status $status)" [ "$status" -eq 0 ]
if [ "$status" -ne 0 ]; then
    echo "--- the board's command lines" >&2
    cat "$work/log/system-trace" >&2
    echo "--- its messages, less the daemon's" >&2
    grep -av "kvt_ptp2d_unicast_slave:" "$work/log/messages" | tail -40 >&2
fi
check_machine_untouched
finish
