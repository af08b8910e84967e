#!/usr/bin/env bash
# The page check on a page of its own, against an empty build folder: what it
# runs, skips and refuses, that an expectation left without its command
# fails, that a command sees no setting of the caller's and that a page's /tmp
# stays in its scratch folder.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
t=$(mktemp -d "${TMPDIR:-/tmp}/check-readme-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/build/bin" "$t/build/lib" "$t/build/share"
marker=/tmp/check-readme-test-$$-$RANDOM
cat > "$t/page.md" <<PAGE
# a page

    make release
    make demo      # (not run by the page check) the demo
    make bench
    n=41
    echo \$((n + 1))                # prints "42"
    echo wrong                      # prints "right"
    false                           # exits 1
    sh -c 'exit 3'                  # exits 4
    echo \$TMPDIR > $marker
    cat $marker                     # prints "check-readme."
    cat > /tmp/here.txt <<'TXT'
    # not a comment
    TXT
    cat /tmp/here.txt \\
      /tmp/here.txt | grep -c comment   # prints "2"
    sh -c 'echo one; \\
      echo two'                     # prints "two"
    echo nothing said
    ls build/release                # prints "share"
    taskset -c 0 make test          # exits 2; prints "make is not run"
    thing <file>                    # (example, not run)

\`\`\`
output shown, never run
\`\`\`

| command | what |
|---|---|
| \`sh/not-there x\` (exits 127; prints "No such file") | a path with arguments |
| \`make demo\` | a target's name |

    sleep 30                        # prints "never"
    echo after                      # prints "after"

A block of its own:

    echo "[\${ZENTRA_SLEEP_SCALE-unset}]"   # prints "[unset]"
    # prints "gone"
    sh -c 'echo cfs: answers; exit 1'      # prints "cfs: answers"
    echo anything                          # prints ""

| command | what |
|---|---|
| (prints "removed") | a cell whose command was removed |
PAGE
# A setting of the caller's is not the page's: the commands never see it.
out=$(cd "$t" && ZENTRA_SLEEP_SCALE=0.5 JOBS=2 CHECK_README_SECONDS=3 "$repo/scripts/check-readme.sh" build page.md 2>&1)
status=$?
fail=0
expect() {
  if ! grep -qF -- "$1" <<<"$out"; then
    echo "missing: $1"
    fail=1
  fi
}
expect "skip (page.md:3): make release  (the build under test stands for it)"
expect "skip (page.md:4): make demo  (marked not run in the page)"
expect "FAIL (page.md:5): make bench"
expect "ok   (page.md:7, "
expect "FAIL (page.md:8): echo wrong"
expect "no line holds \"right\"; its output:"
expect "     | wrong"
expect "ok   (page.md:9, "
expect "FAIL (page.md:10): sh -c 'exit 3'"
expect "exit 3, the page says 4"
expect "ok   (page.md:12, "
expect "ok   (page.md:16, "
expect "ok   (page.md:18, "
expect "FAIL (page.md:20): echo nothing said"
expect "it printed lines but the page gives no prints"
expect "ok   (page.md:21, "
expect "ok   (page.md:22, "
expect "skip (page.md:23): thing <file>"
expect "ok   (page.md:31, "
expect "FAIL (page.md:34): sleep 30"
expect "did not end within 3 s"
expect "FAIL (page.md:35): echo after"
expect "not reached: its block was stopped before it"
expect "ok   (page.md:39, "
expect "FAIL (page.md:40): # prints \"gone\""
expect "FAIL (page.md:41): sh -c 'echo cfs: answers; exit 1'"
expect "exit 1, the page says 0"
expect "FAIL (page.md:46): (prints \"removed\")"
expect "an expectation with no command"
expect "FAIL (page.md:42): echo anything"
expect "holds for any line"
expect "check-readme: 19 commands run, 10 failed, 3 not run"
if grep -qF "output shown" <<<"$out" || grep -qF "make demo\`" <<<"$out"; then
  echo "a fenced line or a target's name was taken for a command"
  fail=1
fi
if [[ -e $marker ]]; then
  echo "the page's /tmp file landed in the host's /tmp"
  rm -f "$marker"
  fail=1
fi
if [[ $status -ne 1 ]]; then
  echo "the check exited $status, not 1"
  fail=1
fi
if [[ $fail -ne 0 ]]; then
  echo "--- its output:"
  echo "$out"
fi
exit $fail
