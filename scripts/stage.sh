#!/usr/bin/env bash
# Times one stage of `make test` and keeps the figure for the summary:
#   scripts/stage.sh <log> <stage name> <command...>
# runs the command, appends "<name>\t<seconds>\t<ok|failed>" to <log> and
# exits with the command's status.
#   scripts/stage.sh --report <log>
# prints the stages logged so far with their times and the total.
set -uo pipefail
if [ "${1:-}" = "--report" ]; then
  log=$2
  [ -f "$log" ] || exit 0
  echo
  echo "Stage times:"
  awk -F '\t' '{ printf "  %-28s %3d min %02d s  %s\n", $1, $2 / 60, $2 % 60, $3; total += $2 }
               END { printf "  %-28s %3d min %02d s\n", "total", total / 60, total % 60 }' "$log"
  exit 0
fi
log=$1 name=$2
shift 2
mkdir -p "$(dirname "$log")"
start=$(date +%s)
"$@"
rc=$?
status=ok
[ $rc -eq 0 ] || status=failed
printf '%s\t%s\t%s\n' "$name" "$(( $(date +%s) - start ))" "$status" >> "$log"
exit $rc
