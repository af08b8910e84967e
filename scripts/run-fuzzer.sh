#!/usr/bin/env bash
# Runs one libFuzzer target on a scratch copy of its corpus:
#   scripts/run-fuzzer.sh <fuzzer> <work dir> <corpus dir> [seconds]
# ZENTRA_FUZZ_TIME, when set, overrides the seconds (make fuzz runs longer).
# New inputs land in the work folder, never in the repository's corpus.
#
#   scripts/run-fuzzer.sh --replay <fuzzer> <corpus dir>
# hands every file of the corpus to the target once (libFuzzer's mode for
# named files, which neither mutates nor writes anything) and fails when one
# of them fails or the corpus is empty.
set -euo pipefail
if [ "${1:-}" = "--replay" ]; then
  fuzzer=$2 corpus=$3
  count=$(find "$corpus" -type f | wc -l)
  if [ "$count" -eq 0 ]; then
    echo "no corpus files in $corpus" >&2
    exit 1
  fi
  find "$corpus" -type f -print0 | sort -z | xargs -0 "$fuzzer" -rss_limit_mb=2048 -timeout=25
  echo "replayed $count inputs"
  exit 0
fi
fuzzer=$1 work=$2 corpus=$3
seconds=${ZENTRA_FUZZ_TIME:-${4:-5}}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$corpus"
