#!/usr/bin/env bash
# Runs every command README.md and the pages of docs/ give for the simulated
# machine, as a newcomer would, and checks its exit status:
#
#   scripts/check-readme.sh [build folder] [page ...]
#
# A command is a line of an indented code block, or a `code span` in a
# table row, that starts with `scripts/sim` or another script of scripts/
# (optionally after VAR=value settings). Its expected status is 0 unless the rest of the line says
# "exits N". A bare `scripts/sim` (the interactive shell) is skipped.
# The commands run in a fresh host tree of their own, with the programs of
# the build folder (build/release by default; paths written as
# build/release/... are read from that folder) and the tools' fixed waits
# scaled down; files a command writes to /tmp go to a scratch folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build/release}" && pwd)
shift || true
pages=("$@")
[[ ${#pages[@]} -gt 0 ]] || pages=("$repo/README.md" "$repo"/docs/*.md)

work=$(mktemp -d "${TMPDIR:-/tmp}/check-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Open to other users as /tmp is: the key agent quick start hands its
# installation to user 65534 when run by root.
chmod 0755 "$work"

# Lines of commands with their expected status: "<status>\t<command>".
extract() {
  awk '
    function emit(cmd, rest,   st) {
      st = 0
      if (match(rest, /exits [0-9]+/)) st = substr(rest, RSTART + 6, RLENGTH - 6) + 0
      sub(/[ \t]+$/, "", cmd)
      if (cmd ~ /^([A-Z_]+=[^ ]+ +)*scripts\/[a-z-]+(\.sh)?( |$)/ && cmd !~ /^([A-Z_]+=[^ ]+ +)*scripts\/sim$/)
        printf "%d\t%s\n", st, cmd
    }
    /^    / {
      line = substr($0, 5)
      if (cont != "") { line = cont " " line; cont = "" }
      if (line ~ /\\$/) { sub(/\\$/, "", line); cont = line; next }
      cmd = line; rest = ""
      i = index(line, "#")
      if (i > 0) { cmd = substr(line, 1, i - 1); rest = substr(line, i) }
      emit(cmd, rest)
      next
    }
    /^\|/ {
      n = split($0, cells, "|")
      for (c = 1; c <= n; c++) {
        cell = cells[c]
        while (match(cell, /`[^`]+`/)) {
          span = substr(cell, RSTART + 1, RLENGTH - 2)
          after = substr(cell, RSTART + RLENGTH)
          # In tables only spans with arguments are commands; a bare
          # script name is a mention.
          if (span ~ / /) emit(span, after)
          cell = after
        }
      }
    }
  ' "$1"
}

failed=0
count=0
for page in "${pages[@]}"; do
  while IFS=$'\t' read -r want cmd; do
    count=$((count + 1))
    # Scratch files a page puts in /tmp stay in a folder of this run and page
    # (replaced before the build folder goes in, which may lie below /tmp).
    scratch=$work/tmp.$(basename "$page" .md)
    mkdir -p "$scratch"
    run=${cmd//\/tmp\//$scratch/}
    run=${run//build\/release\//$build/}
    out=$work/out.$count
    status=0
    (
      cd "$repo"
      export ZENTRA_SIM_BUILD="$build" ZENTRA_SIM_ROOT="$work/root.$count" ZENTRA_SIM_FRESH=1
      export ZENTRA_SLEEP_SCALE=${ZENTRA_SLEEP_SCALE:-0.01}
      timeout 120 bash -c "$run" </dev/null
    ) >"$out" 2>&1 || status=$?
    if [[ $status -ne $want ]]; then
      failed=$((failed + 1))
      echo "FAIL ($(basename "$page")): $cmd"
      echo "     exit $status, README says $want; its output:"
      sed 's/^/     | /' "$out" | tail -n 15
    else
      echo "ok   ($(basename "$page")): $cmd"
    fi
  done < <(extract "$page")
done
echo "check-readme: $count commands, $failed failed"
[[ $failed -eq 0 ]]
