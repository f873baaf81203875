#!/bin/bash
# The link's start-up inside a board, over the board's USB bus: with the
# microcontroller unplugged it resets, tries again and ends the program with
# exit code 1; plugged in, it claims the device, sends the configured IRIG
# code and START, and an old-format /config/tsu_config is converted.
. "$(dirname "$0")/../board/lib.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/config"
printf 'OUT0 active: 1\nOUT0 Mode: 1\nOUT1 Mode: 3\nIRIG Mode: 5\nUCAP input for PPS: 0\n' > "$tmp/config/tsu_config"

"$RUN" --timeout 60 --config "$tmp/config" -- bash -s <<'INSIDE'
. "$KVT_SRC/tests/board/lib.sh"
tool=$KVT_BUILD/tests/usb/tsu_link_tool
mcu=$KVT_BUILD/board/mcu/kvt_mcu
journal=/var/log/mcu.journal
stars='******************************************'
printf 'tsu_link_tool: %s\n' \
    'Failed to open USB connection to TSU: resetting USB interface' "$stars" \
    'Failed to open TSU USB device, exiting ...' "$stars" > /tmp/expected

$mcu detach > /dev/null
start=$(date +%s%N)
$tool init /config > /tmp/out 2> /tmp/err
status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
check "the board's bus is the one loaded" grep -q "^libusb: .*usbshim" /tmp/err
check "no device ends the program with exit code 1" [ "$status" -eq 1 ]
check "the lines of the failed start-up, in order" diff <(grep -v '^libusb: ' /tmp/err) /tmp/expected
check "a second try after a pause of one second" [ "$took" -ge 1000 ]
check "nothing was opened" bash -c "! grep -q ' open handle' $journal"
check "the configuration was not read" grep -q "OUT0 active" /config/tsu_config

$mcu attach > /dev/null
check "plugged in, the start-up goes through" bash -c "$tool init /config 2>/tmp/err | grep -q 'link up'"
check "it opened and claimed the device" grep -qE ' claim handle=[0-9]+ pid=' $journal
check "the configured IRIG code, then START" bash -c \
    "grep -E ' cmd (irig|start)' $journal | sed 's/^[0-9.]* //' | tr '\n' ';' | grep -qx 'cmd irig icode=5;cmd start;'"
check "every packet's checksum held" bash -c "! grep -q 'sum=bad' $journal"
check "the old format was converted" grep -q "TSU POUT configuration has been converted." /tmp/err
check "and saved in the current format" bash -c \
    "! grep -q active /config/tsu_config && grep -q 'OUT0 Mode: 3' /config/tsu_config && grep -q 'OUT1 Mode: 1' /config/tsu_config"
check "the start-up's lines reach syslog too" eventually 2 grep -q "Saving upgraded TSU output configuration" /var/log/messages
finish
INSIDE
