#!/usr/bin/env bash
# Runs test programs again and again on two processors kept busy, the way a
# loaded CI machine runs them, to find the tests whose waits or bounds hold
# only on an idle machine:
#
#   scripts/stress-tests.sh [-n runs] [-c cpu,cpu] [-j copies] [-f filter]
#                           [-t seconds] program ...
#
# - program: a test program (a path, or a name in build/test/bin);
# - -n: runs of each program (10);
# - -c: the processors to pin to, each kept busy by a shell loop meanwhile
#   (the last two of the machine);
# - -j: copies of a program run at once, each with a share of its cases
#   (GoogleTest's shards), as ctest -j runs them side by side (1);
# - -f: a GoogleTest filter, as --gtest_filter takes it (all cases);
# - -t: seconds one run may take before it is stopped and counted failed (900).
# Not part of make test. Each failed run prints the text of its failed cases
# (the whole output when none is named: a crash or a time-out); a line per
# program gives its failed runs, and the last line all of them:
#   stress: <runs> runs of <programs> programs on processors <cpus>: <failed> failed
# The exit status is 1 when a run failed, 2 for a bad command line. Stopped
# (SIGINT, SIGTERM), it ends its busy loops and the copies under way with all
# they started (10 s to end, then killed) and exits 130.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/{/^set -uo/!p}' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=10 copies=1 filter="" limit=900
last=$(($(nproc) - 1))
cpus="$((last > 0 ? last - 1 : 0)),$last"
while getopts "n:c:j:f:t:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    j) copies=$OPTARG ;;
    f) filter=$OPTARG ;;
    t) limit=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -gt 0 ]] || usage
[[ $runs =~ ^[1-9][0-9]{0,3}$ ]] || { echo "stress: -n must be 1..9999" >&2; exit 2; }
[[ $copies =~ ^[1-9][0-9]?$ ]] || { echo "stress: -j must be 1..99" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]{0,4}$ ]] || { echo "stress: -t must be 1..99999" >&2; exit 2; }
[[ $cpus =~ ^[0-9]{1,4}(,[0-9]{1,4})*$ ]] || { echo "stress: -c takes processor numbers, e.g. 6,7" >&2; exit 2; }
command -v taskset >/dev/null || { echo "stress: taskset is missing (util-linux)" >&2; exit 2; }

programs=()
for p in "$@"; do
  [[ $p == */* ]] || p=$repo/build/test/bin/$p
  [[ -f $p && -x $p ]] || { echo "stress: no test program $p" >&2; exit 2; }
  programs+=("$p")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/stress-tests.XXXXXX")
busy=()     # the busy loops
running=()  # the copies under way: each timeout leads a process group of its
            # program and whatever the program started
# Bounded whatever the copies do: each group is asked to end, given 10 s,
# then killed, so a stop leaves no loop, copy or child of a copy behind.
cleanup() {
  trap '' INT TERM
  local pid alive end=$((SECONDS + 10))
  for pid in "${running[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null
  done
  while ((SECONDS < end)); do
    alive=0
    for pid in "${running[@]}"; do
      kill -0 -- "-$pid" 2>/dev/null && alive=1
    done
    ((alive)) || break
    sleep 0.2
  done
  for pid in "${running[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

IFS=, read -r -a cpu_list <<<"$cpus"
for cpu in "${cpu_list[@]}"; do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  busy+=($!)
done

# The lines of the failed cases of one GoogleTest output: from a case's RUN
# line to its FAILED line; nothing when none failed.
failed_cases() {
  awk '/^\[ RUN      \]/ { block = $0 "\n"; inside = 1; next }
       inside { block = block $0 "\n" }
       /^\[       OK \]/ { inside = 0 }
       /^\[  FAILED  \]/ && inside { printf "%s", block; inside = 0 }' "$1"
}

total=0 failed=0
for prog in "${programs[@]}"; do
  name=$(basename "$prog")
  prog_failed=0
  for ((run = 1; run <= runs; run++)); do
    pids=()
    for ((shard = 0; shard < copies; shard++)); do
      args=()
      [[ -z $filter ]] || args+=("--gtest_filter=$filter")
      GTEST_TOTAL_SHARDS=$copies GTEST_SHARD_INDEX=$shard \
        timeout -k 10 "$limit" taskset -c "$cpus" "$prog" "${args[@]}" >"$work/out.$shard" 2>&1 &
      pids+=($!)
      running+=($!)
    done
    run_failed=0
    for ((shard = 0; shard < copies; shard++)); do
      status=0
      wait "${pids[$shard]}" || status=$?
      [[ $status -eq 0 ]] && continue
      run_failed=1
      echo "=== $name run $run$([[ $copies -gt 1 ]] && echo " copy $((shard + 1))/$copies"): exit status $status"
      text=$(failed_cases "$work/out.$shard")
      if [[ -n $text ]]; then
        printf '%s\n' "$text"
      else
        cat "$work/out.$shard"
      fi
    done
    running=()
    total=$((total + 1))
    prog_failed=$((prog_failed + run_failed))
  done
  failed=$((failed + prog_failed))
  echo "stress: $name: $prog_failed of $runs runs failed"
done
echo "stress: $total runs of ${#programs[@]} programs on processors $cpus: $failed failed"
[[ $failed -eq 0 ]]
