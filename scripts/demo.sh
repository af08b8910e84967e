#!/usr/bin/env bash
# Shows what the built deliverables do: scripts/demo.sh <build dir>
set -euo pipefail
build=${1:-build/release}
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

echo "== libboundsafe: the bounds-checked functions and what they refuse"
"$build/bin/bounds_demo"
