#!/usr/bin/env bash
# Times one stage of `make test` and keeps the figure for the summary:
#   scripts/stage.sh <log> <stage name> <command...>
# runs the command, appends "<name>\t<seconds>\t<ok|failed>" to <log> and
# exits with the command's status. When a stage of tests fails, the names of
# its failed tests (CTest's own list, from the build folders below the current
# one) are kept in <log>.failed.
#   scripts/stage.sh --report <log>
# prints the stages logged so far with their times and the total, then the
# failed tests, so the end of a long run shows what to look at.
set -uo pipefail
if [ "${1:-}" = "--report" ]; then
  log=$2
  [ -f "$log" ] || exit 0
  echo
  echo "Stage times:"
  awk -F '\t' '{ printf "  %-28s %3d min %02d s  %s\n", $1, $2 / 60, $2 % 60, $3; total += $2 }
               END { printf "  %-28s %3d min %02d s\n", "total", total / 60, total % 60 }' "$log"
  if [ -s "$log.failed" ]; then
    echo
    echo "Failed tests:"
    cat "$log.failed"
  fi
  exit 0
fi
log=$1 name=$2
shift 2
mkdir -p "$(dirname "$log")"
# CTest writes Testing/Temporary/LastTestsFailed.log in the folder it ran in;
# lists left from earlier runs are cleared so only this stage's count.
failed_lists() {
  find . -maxdepth 5 -path '*/Testing/Temporary/LastTestsFailed*.log' 2>/dev/null
}
failed_lists | xargs -r rm -f
start=$(date +%s)
"$@"
rc=$?
status=ok
if [ $rc -ne 0 ]; then
  status=failed
  failed_lists | while read -r list; do
    sed "s/^[0-9]*:/  $name: /" "$list"
  done >> "$log.failed"
fi
printf '%s\t%s\t%s\n' "$name" "$(( $(date +%s) - start ))" "$status" >> "$log"
exit $rc
