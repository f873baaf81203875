#!/bin/bash
# Runs inside a board (see run_test.sh): loads and upgrade saves of the
# configuration store on the board's /config, with the real remount of the
# read-only /mnt/flash.
. "$KVT_SRC/tests/board/lib.sh"
probe=$KVT_BUILD/tests/cfg/cfg_probe
golden=$KVT_SRC/tests/cfg/golden
export KVT_SYSTEM_TRACE=/tmp/trace

flash_opts() { findmnt -no OPTIONS /mnt/flash | cut -d, -f1; }
field() { awk -v k="$1" '$1 == k { print $2 }' /tmp/out; }
rw='mount -o remount,rw /mnt/flash  2>/dev/null'
ro='mount -o remount,ro /mnt/flash  2>/dev/null'

check "flash read-only at boot" test "$(flash_opts)" = ro

# --- an empty default profile: imported, deleted, the default file written ---
: > /config/ptp2_profile_default
"$probe" load > /tmp/out 2>/tmp/err
check "import: upgrade save" test "$(field global)" = 1
check "import: golden default file" cmp /config/ptp2_global_configuration "$golden/ptp2_global_configuration.default"
check "import: profile deleted" test ! -e /config/ptp2_profile_default
check "import: no temporary file" test ! -e /config/ptp2_global_configuration.tmp
check "import: flash read-only again" test "$(flash_opts)" = ro
check "import: remount wrap" test "$(cat /tmp/trace)" = "$rw
$ro"
check "import: the real mount ran" has_line /var/log/board-commands.log "mount -o remount,rw /mnt/flash"
check "import: deletion logged" grep -qxF "cfg_probe: Deleted old default config file /config/ptp2_profile_default" /tmp/err
check "no network file: TTL 5" test "$(field ttl)" = 5

# --- an unsupported role: warned at every load, stored as 0, file untouched ---
keys() { grep -E "^(PTP Mode|PTP is slave) " "$golden/ptp2_global_configuration.default" | cut -d: -f1; }
mode_key=$(keys | head -1)
slave_key=$(keys | tail -1)
printf '%s:1\n%s:0\n' "$mode_key" "$slave_key" > /config/ptp2_global_configuration
before=$(stat -c '%Y %s %i' /config/ptp2_global_configuration; md5sum < /config/ptp2_global_configuration)
: > /tmp/trace
sleep 1.1 # a rewrite would show in the modification time
for i in 1 2; do
    "$probe" load > /tmp/out 2>/tmp/err
    check "role $i: stored as 0" test "$(field role)" = 0
    check "role $i: text keeps the file's value" test "$(field slave_text)" = 0
    check "role $i: warning" grep -qxF "cfg_probe: Configured PTP role Unicast Master not supported. Falling back to Multicast Slave" /tmp/err
done
check "role: file untouched" test "$before" = "$(stat -c '%Y %s %i' /config/ptp2_global_configuration; md5sum < /config/ptp2_global_configuration)"
check "role: no remount" test ! -s /tmp/trace

# --- SSH server found disabled: forced on, the network file rewritten ---------
sshd_key=$(grep '^SSHD disabled ' "$golden/ptp2_network_configuration.sshd" | cut -d: -f1)
printf '%s:1\n' "$sshd_key" > /config/ptp2_network_configuration
"$probe" load > /tmp/out 2>/tmp/err
check "sshd: upgrade save" test "$(field network)" = 1
check "sshd: golden network file" cmp /config/ptp2_network_configuration "$golden/ptp2_network_configuration.sshd"
check "sshd: flash read-only again" test "$(flash_opts)" = ro

finish
