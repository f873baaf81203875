#!/bin/bash
# Boots a board and runs the watchdog checks inside it.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 120 -- /bin/bash "$KVT_SRC/tests/watchdog/inside.sh"
