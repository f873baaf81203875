#!/bin/bash
# Boots a board and runs the configuration-store checks inside it.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 60 -- /bin/bash "$KVT_SRC/tests/cfg/inside.sh"
