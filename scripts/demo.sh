#!/usr/bin/env bash
# The main job: boot a simulated board and show the module at work inside it.
set -euo pipefail
build=${1:-build}
echo "demo: nothing to run yet; the simulated board lands next."
