#!/bin/bash
# The unicast slave synchronising its TSU to ptp4l as unicast master: the
# board is cabled straight to the master's port and runs the demo's set-up
# (bench/sync_run_inside.sh) for a fixed time; judged here from its summary
# against the board's own clock model, which knows the true TSU error.
#
# Passes when the port reaches SLAVE within 60 s and, over at least two
# minutes after that, the true error has |median| below 2 us and a 95th
# percentile below 10 us.
set -uo pipefail
: "${KVT_BUILD:?}" "${KVT_SRC:?}"
seconds=${KVT_SYNC_SECONDS:-180}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
KVT_SYNC_BOARD_OPTS="--direct --log-dir $work/log" \
    "$KVT_SRC/bench/unicast_slave_run.sh" "$KVT_BUILD" "$seconds" >"$out" 2>&1
rc=$?
sed -n '/^--- summary/,$p' "$out"
fail() {
    echo "FAIL: $*"
    tail -40 "$out"
    for f in messages ptp4l-master.log kvtctrl.log; do
        echo "--- $f"
        tail -30 "$work/log/$f" 2>/dev/null
    done
    exit 1
}
[ $rc = 0 ] || fail "the board's run ended with $rc"
lock=$(sed -n 's/^time to SLAVE: \([0-9.]*\) s$/\1/p' "$out")
[ -n "$lock" ] || fail "the port never reached SLAVE"
awk -v l="$lock" 'BEGIN { exit !(l <= 60) }' || fail "SLAVE after $lock s, not within 60 s"
read -r n median p95 < <(sed -n \
    's/^true TSU error after lock (\([0-9]*\) samples): |median| \(-\?[0-9]*\) ns, p95 \(-\?[0-9]*\) ns.*/\1 \2 \3/p' "$out")
[ -n "${p95:-}" ] || fail "no error summary"
[ "$n" -ge 120 ] || fail "only $n samples after lock (two minutes wanted)"
[ "$median" -lt 2000 ] || fail "|median| true error $median ns, not below 2 us"
[ "$p95" -lt 10000 ] || fail "p95 true error $p95 ns, not below 10 us"
echo "unicast sync test passed"
