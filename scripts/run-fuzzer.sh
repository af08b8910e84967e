#!/usr/bin/env bash
# Runs one libFuzzer target on a scratch copy of its corpus:
#   scripts/run-fuzzer.sh <fuzzer> <work dir> <corpus dir> [seconds]
# ZENTRA_FUZZ_TIME, when set, overrides the seconds (make fuzz runs longer).
# New inputs land in the work folder, never in the repository's corpus.
set -euo pipefail
fuzzer=$1 work=$2 corpus=$3
seconds=${ZENTRA_FUZZ_TIME:-${4:-10}}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$corpus"
