#!/bin/bash
# Inside a board: kvtctrl with the stand-in daemon, and kvthost as the PCI
# host. The TSU's true error comes from the board's clock model.
. "$KVT_SRC/tests/board/lib.sh"
export PATH=$KVT_BUILD/tests/ctrl/fake-bin:$KVT_BUILD/ctrl:$KVT_BUILD/watchdog:$KVT_BUILD/board:$PATH
export KVT_SYSTEM_TRACE=/tmp/trace
out=/tmp/kvtctrl.out
board() { "$KVT_BUILD/board/kvt_board_ctl" "$@"; }
tsu() { board tsu | awk -v k="$1" '$1 == k {print $2}'; }
within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; } # within V LOW HIGH
abs() { local v=$1; echo "${v#-}"; }
logged() { grep -qF -- "$1" /var/log/messages; }
block_writes() { kvthost read-block "$1" | awk '$1 == "writes" {print $2}'; }
decoded() { kvthost read-block 25 --decode | awk -v k="$1" '$1 == k {print $2}'; }

board fpga-program > /dev/null
# The TSU counts TAI: the true time is UTC + 37 s.
board tsu-set truth_offset_ns=37000000000 > /dev/null
kvtctrl --debug > "$out" 2>&1 &
ctrl_pid=$!
check "the main loop runs" eventually 20 grep -sqF "Initial osc DAC cal from TSU:" "$out"
check "the daemon stand-in started" eventually 20 bash -c "pidof kvt_ptp2d_unicast_slave > /dev/null"

# ---- Start-up blocks, in order --------------------------------------------------
codes=$(kvthost journal | grep -o '[A-Z_]* code=0x[0-9A-F]*' | awk '!seen[$0]++' | head -n 12 | tr '\n' ' ')
want="WRITE_CMD code=0xF1 WRITE_CMD code=0xF5 READ_BLOCK code=0x0F WRITE_BLOCK code=0x0F WRITE_BLOCK code=0x09 \
WRITE_BLOCK code=0x13 WRITE_CMD code=0x3D WRITE_BLOCK code=0x16 WRITE_BLOCK code=0x18 WRITE_BLOCK code=0x1A \
WRITE_BLOCK code=0x1B WRITE_BLOCK code=0x1C "
check "the start-up block sequence ($codes)" [ "$codes" = "$want" ]
check "the board's serial number reached the host" bash -c "kvthost read-cmd 0xF1 | head -n 1 | grep -q '^$(printf 'KVT-HOST-TEST-01' | od -An -tx1 | tr -d ' \n')00\$'"
check "the receiver info decodes" bash -c "kvthost read-block 15 --decode | grep -qx 'model KVT-PTP'"

# ---- The PTP state every second ----------------------------------------------------
n1=$(block_writes 25)
sleep 3
n2=$(block_writes 25)
check "PTP_STATE reaches the host every second ($n1 -> $n2)" within "$((n2 - n1))" 2 4
check "PTP_STATE decodes: port state MASTER" [ "$(decoded port_state)" = 6 ]
check "PTP_STATE decodes: UTC offset 37" [ "$(decoded utc_offset)" = 37 ]

# ---- The host's time and offset steer the TSU ----------------------------------------
board tsu-set time_ns=$(( $(tsu time_ns) + 5000000000 )) > /dev/null
check "the TSU is 5 s off" [ "$(abs "$(tsu error_ns)")" -gt 4000000000 ]
kvthost set-time now > /dev/null
check "the host's time sets the TSU within 30 ms" eventually 3 bash -c "e=\$($KVT_BUILD/board/kvt_board_ctl tsu | awk '\$1 == \"error_ns\" {print \$2}'); [ \${e#-} -lt 30000000 ]"
check "the time is logged" logged "Setting TSU time:"
board tsu-set time_ns=$(( $(tsu time_ns) + 200000000 )) > /dev/null
err=$(tsu error_ns)
kvthost time-offset "$err" > /dev/null
check "the host's offset of $err ns steps the TSU within 2 ms" eventually 4 bash -c "e=\$($KVT_BUILD/board/kvt_board_ctl tsu | awk '\$1 == \"error_ns\" {print \$2}'); [ \${e#-} -lt 2000000 ]"
check "a host offset below 1 ms synchronises the MASTER for that second" eventually 4 bash -c \
    "kvthost time-offset 300 > /dev/null; sleep 1.1; $KVT_BUILD/board/kvt_board_ctl fpga-state | grep -q '^status 0x0004'"

# ---- Host changes, 0.6 s after the last write -----------------------------------------
kvthost write-block 24 ip=192.168.77.11 mask=255.255.255.0 gw=192.168.77.1 > /dev/null
check "the new address is saved" eventually 5 grep -q "192.168.77.11" /config/ptp2_network_configuration
check "the network is restarted with it" eventually 10 grep -q "ifconfig eth1 192.168.77.11" /tmp/trace
read_at=$(kvthost journal | grep "READ_BLOCK code=0x18" | tail -n 1 | awk '{print $1}')
saved_at=$(stat -c %.6Y /config/ptp2_network_configuration)
delay=$(awk -v a="$read_at" -v b="$saved_at" 'BEGIN {printf "%d", (b - a) * 1000}')
check "applied 0.6 s after the write (after $delay ms)" within "$delay" 600 1300

# ---- Malformed host requests ---------------------------------------------------------------
before=$(md5sum < /config/ptp2_network_configuration)
kvthost write-block 24 0a0b0c > /dev/null
kvthost write-block 24 "$(printf '%080d' 0)" > /dev/null
kvthost queue 0x7777 > /dev/null
kvthost set-time-raw 0 0 0 12 1 0 13 26 0 > /dev/null
check "a short block is refused" eventually 3 logged "Failed to read block 0x18"
check "an unknown code is logged" eventually 3 logged "*** PCI cmd code 0x7777 not handled"
check "a bad time is refused" eventually 3 logged "Refused invalid host time"
sleep 1.5
check "nothing was saved" [ "$(md5sum < /config/ptp2_network_configuration)" = "$before" ]
check "kvtctrl keeps running" kill -0 "$ctrl_pid"

kill -TERM "$ctrl_pid"
wait "$ctrl_pid"
check "the exit clears the host's PTP state" bash -c "[ \"\$(kvthost read-block 25 --decode | awk '\$1 == \"port_state\" {print \$2}')\" = 0 ]"
finish
