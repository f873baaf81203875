#!/bin/sh
# Compiles kernel C sources for a 32-bit target, as the board's ARM is, and
# fails when the code needs the compiler's 64-bit division helpers (the
# board kernel has none: 64-bit division goes through do_div there).
#   check_abi32.sh CC STAMP "FLAG|FLAG|..." SOURCE...
set -e
cc=$1; stamp=$2; flags=$3; shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
set -f
for src in "$@"; do
    obj="$tmp/$(basename "$src").o"
    IFS='|'
    # shellcheck disable=SC2086
    $cc -m32 -fno-pic $flags -c "$src" -o "$obj"
    unset IFS
    if nm -u "$obj" | grep -Eq '__(u?div|u?mod)di3'; then
        echo "$src: 64-bit division (use 32-bit arithmetic or do_div)" >&2
        exit 1
    fi
done
touch "$stamp"
