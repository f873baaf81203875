#!/bin/bash
# Booting: the boot hooks run in name order inside the board before the
# command, and a failing hook or isolation step stops the board before its
# command runs (status 125).
. "$(dirname "$0")/lib.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/rc"
for hook in 20-second 10-first 30-third; do
    printf '#!/bin/bash\necho "%s $KVT_BUILD $(hostname) $$" >> /tmp/hooks\n' "$hook" > "$tmp/rc/$hook"
    chmod +x "$tmp/rc/$hook"
done
printf 'not a hook: not executable\n' > "$tmp/rc/05-readme"
# A hook that leaves a service behind and returns.
printf '#!/bin/bash\n/usr/sbin/sshd\ncat > /dev/null\n' > "$tmp/rc/40-service"
chmod +x "$tmp/rc/40-service"

out=$(echo for-the-command | "$RUN" --rc-dir "$tmp/rc" -- bash -c 'cat /tmp/hooks; pidof sshd > /dev/null && echo service-running; cat')
check "the hooks ran in name order before the command" \
    [ "$(awk '{print $1}' <<< "$out" | head -3 | tr '\n' ' ')" = "10-first 20-second 30-third " ]
check "the hooks ran inside the board with KVT_BUILD set" \
    bash -c "awk '{print \$2, \$3}' <<< '$out' | head -1 | grep -qx '$KVT_BUILD board'"
check "a hook's service keeps running for the command" grep -qx service-running <<< "$out"
check "the hooks leave the standard input to the command" grep -qx for-the-command <<< "$out"

printf '#!/bin/bash\nexit 3\n' > "$tmp/rc/25-fails"
chmod +x "$tmp/rc/25-fails"
"$RUN" --rc-dir "$tmp/rc" -- bash -c 'touch /run/board/share/ran; sleep 5' 2> "$tmp/err"
check "a failing hook stops the board with 125" [ $? -eq 125 ]
check "and says which hook failed" grep -q '25-fails failed with status 3' "$tmp/err"

# A failing isolation step: boot the board by hand with a LAN namespace
# that does not exist. The command would leave a file in the shared
# directory, which this machine sees.
state=$tmp/state
mkdir -p "$state/root" "$state/work" "$state/share"
BOOT_SRC=$KVT_SRC BOOT_BUILD=$KVT_BUILD BOOT_READY=$state BOOT_LAN_NETNS=$tmp/no-such-netns \
    BOOT_ADDR=192.168.77.10/24 BOOT_GW=192.168.77.1 BOOT_DHCP_ADDR=192.168.77.10/24 \
    BOOT_DHCP_DELAY=0.2 BOOT_RC_DIR=$tmp/no-such-dir \
    timeout 20 unshare --net --mount --propagation private --pid --fork --kill-child --uts --ipc \
    /bin/bash "$KVT_SRC/board/sandbox/boot" "$state" -- touch /run/board/share/ran 2> "$tmp/err"
check "a failing isolation step stops the boot with 125" [ $? -eq 125 ]
check "and names the step" grep -q 'boot step failed' "$tmp/err"
check "nothing of the board ran" [ ! -e "$state/share/ran" ]
check "the board never told board/run it was up" [ ! -e "$state/board.ready" ]

"$KVT_BUILD/board/sandbox/kvt-board-init" -- touch "$tmp/init-ran" 2> /dev/null
check "PID 1 of the board refuses to run outside a new PID namespace" [ $? -eq 125 ]
check "and runs nothing" [ ! -e "$tmp/init-ran" ]
finish
