#!/bin/bash
# However a board ends (its command succeeds or fails, it times out, its
# launcher gets TERM or KILL), it leaves no namespace, link, process, mount
# or state directory behind, also with daemons and LAN peers still running.
. "$(dirname "$0")/lib.sh"

marker=313.25 # an unusual sleep that only these boards run
pattern='sleep 31[3][.]25' # matches the marker, not itself
launchers=()

# Runs a board in the background (so its launcher's pid is known) and waits.
board() {
    "$RUN" "$@" &
    launchers+=($!)
    wait $!
}
no_marker() { ! pgrep -f "$pattern" > /dev/null; }
# Other boards may run at the same time; look only at what these left.
nothing_left() {
    local p
    for p in "${launchers[@]}"; do
        [ ! -e "/run/netns/kvtb$p" ] && [ ! -e "/run/netns/kvtl$p" ] || return 1
        ! ls -d "${TMPDIR:-/tmp}"/kvt-board."$p".* > /dev/null 2>&1 || return 1
    done
    no_marker || return 1
    # A board's links and mounts never appear in this machine's namespaces.
    ! ip -o link | grep -qE ': (eth1|board0|lan0|lan0p|br0)[@:]' || return 1
    ! grep -qE 'board-(root|etc|sbin|proc|dev|run|var|tmp|config|flash)' /proc/self/mountinfo
}

busy="/usr/sbin/sshd; udhcpc -i eth1 & (sleep $marker &); setsid sleep $marker & "
lan=(--lan "sleep $marker" --lan "setsid sleep $marker &")

board "${lan[@]}" -- bash -c "$busy true"
check "a board returns its command's success" [ $? -eq 0 ]
board "${lan[@]}" -- bash -c "$busy exit 3"
check "a board returns its command's failure" [ $? -eq 3 ]
board --timeout 0.5 "${lan[@]}" -- bash -c "$busy sleep $marker" 2> /dev/null
check "a board that times out returns 124" [ $? -eq 124 ]
board --addr 300.1.1.1/24 -- true 2> /dev/null
check "a board that cannot be set up returns 125" [ $? -eq 125 ]
check "after the boards above nothing is left" eventually 2 nothing_left

"$RUN" "${lan[@]}" -- bash -c "$busy sleep $marker" &
launchers+=($!)
sleep 0.7
kill -TERM $!
wait $!
check "a board whose launcher gets TERM returns 143" [ $? -eq 143 ]
check "after TERM nothing is left" eventually 2 nothing_left

"$RUN" "${lan[@]}" -- bash -c "$busy sleep $marker" &
killed=$!
sleep 0.7
kill -KILL $killed
wait $killed 2> /dev/null
check "every board process dies with a killed launcher" eventually 3 no_marker
# The next board clears the names and state directory the killed one could not.
board -- true
launchers+=("$killed")
check "after KILL and the next board nothing is left" eventually 2 nothing_left
finish
