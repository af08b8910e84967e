#!/usr/bin/env bash
# Runs every benchmark program of a release build: scripts/bench.sh <build dir>
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob
for b in "$build"/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.1}"
done
