#!/usr/bin/env bash
# The page check on pages of its own, against an empty build folder: what it
# runs, skips and refuses, that an expectation left without a command it runs
# fails (a command gone, indented 3 spaces, fenced), that a command line
# outside the blocks or in a fence named for nothing fails without one (text
# in lists and fences named for it passes), that a command sees no
# setting of the caller's and that a page's /tmp stays in its scratch folder;
# that the pages pasted into one shell, twice, fail where one is in another's
# way, also with a relative TMPDIR; that a page is read as it is shown
# (CR LF, tabs, a block after a heading or a fence, a fence holding a
# command, a block ending inside a command) with a TMPDIR holding a space;
# and the order of the pages it takes.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
t=$(mktemp -d "${TMPDIR:-/tmp}/check-readme-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
t=$(cd "$t" && pwd)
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
echo fenced                     # prints "fenced"
\`\`\`

   echo dedented                # prints "dedented"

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
# A line the output "$out" must hold; missing, it is named and the case's
# flag (the variable named in $flag) is set.
flag=fail
expect() {
  if ! grep -qF -- "$1" <<<"$out"; then
    echo "missing: $1"
    printf -v "$flag" 1
  fi
}
# Each line of standard input that the output "$out" lacks is named; the
# status is 1 when any is.
lacks_none() {
  local want bad=0
  while IFS= read -r want; do
    grep -qF -- "$want" <<<"$out" || { echo "missing: $want"; bad=1; }
  done
  return $bad
}
# Lines of page $1 (the rest) that the check must not have refused; the
# status is 1 when one was, named with $what.
refused_none() {
  local page=$1 line bad=0
  shift
  for line in "$@"; do
    if grep -qF "($page:$line)" <<<"$out"; then
      echo "line $line of $what was refused"
      bad=1
    fi
  done
  return $bad
}
# The end of a case whose flag is $1: the check's exit status against 1,
# and its output shown when anything failed; the status is 1 then.
case_ends() {
  local failed=$1
  if [[ $status -ne 1 ]]; then
    echo "the check of $2 exited $status, not 1"
    failed=1
  fi
  if [[ $failed -ne 0 ]]; then
    echo "--- its output:"
    echo "$out"
    return 1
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
expect "FAIL (page.md:25): \`\`\`"
expect "a fence named for nothing, never run"
expect "FAIL (page.md:27): echo fenced"
expect "an expectation in a fenced block, which is never run"
expect "FAIL (page.md:30): echo dedented"
expect "an indented line outside a list and a block"
expect "ok   (page.md:34, "
expect "FAIL (page.md:37): sleep 30"
expect "did not end within 3 s"
expect "FAIL (page.md:38): echo after"
expect "not reached: its block was stopped before it"
expect "ok   (page.md:42, "
expect "FAIL (page.md:43): # prints \"gone\""
expect "FAIL (page.md:44): sh -c 'echo cfs: answers; exit 1'"
expect "exit 1, the page says 0"
expect "FAIL (page.md:49): (prints \"removed\")"
expect "an expectation with no command: the command it checked is gone from the page"
expect "FAIL (page.md:45): echo anything"
expect "holds for any line"
# The same page in one shell: what fails on its own fails there too, and the
# command that overran stops the shell, so nothing after it runs.
expect "FAIL (page.md:8, one shell, round 1): echo wrong"
expect "it fails on its own too (above)"
expect "FAIL (page.md:38, one shell, round 1): echo after"
expect "not reached: its shell was stopped before it, and the 22 commands after it"
expect "check-readme: 19 commands run, 13 failed, 3 not run; the pages in one shell, twice: 38 commands run, 27 failed"
if grep -qF "output shown" <<<"$out" || grep -qF "make demo\`" <<<"$out"; then
  echo "a fenced line or a target's name was taken for a command"
  fail=1
fi
if [[ -e $marker ]]; then
  echo "the page's /tmp file landed in the host's /tmp"
  rm -f "$marker"
  fail=1
fi
case_ends $fail "a page" || fail=1

# Two pages that pass each on its own, but not pasted one after the other
# into one shell, nor twice: the first takes a folder of /tmp and leaves a
# setting behind. TMPDIR is relative, and a block changes folder.
cat > "$t/first.md" <<'PAGE'
# first

    mkdir /tmp/taken
    export LEFT_BEHIND=1
PAGE
cat > "$t/second.md" <<'PAGE'
# second

    mkdir /tmp/taken
    echo "[${LEFT_BEHIND-unset}]"   # prints "[unset]"
    cd /
    echo after cd                   # prints "after cd"
PAGE
mkdir "$t/scratch"
out=$(cd "$t" && TMPDIR=scratch JOBS=2 "$repo/scripts/check-readme.sh" build first.md second.md 2>&1)
status=$?
fail2=0
flag=fail2
expect "ok   (first.md:3, "
expect "ok   (second.md:3, "
expect "ok   (second.md:6, "
expect "FAIL (second.md:3, one shell, round 1): mkdir /tmp/taken"
expect "exit 1, the page says 0, while it passes on its own: an earlier command of the same shell is in its way; its output:"
expect "FAIL (second.md:4, one shell, round 1): echo \"[\${LEFT_BEHIND-unset}]\""
expect "no line holds \"[unset]\", while it passes on its own"
expect "FAIL (first.md:3, one shell, round 2): mkdir /tmp/taken"
expect "check-readme: 6 commands run, 0 failed, 0 not run; the pages in one shell, twice: 12 commands run, 5 failed"
if [[ -n $(ls -A "$t/scratch") ]]; then
  echo "the check left files in its relative TMPDIR"
  fail2=1
fi
case_ends $fail2 "two pages" || fail=1

# A page read as it is shown: what a reader sees as a code block runs (lines
# ending in CR LF, a tab for the indent, a block right after a heading or a
# fence), what is shown as a fence holding a command is refused (a fence
# named text holds output that looks like one), and so is a
# command the block ends inside, which a reader pasting the block would have
# take in the lines after it. TMPDIR holds a space, which the page's /tmp
# could not carry unquoted.
{
  printf '# shown as a page shows it\r\n\r\n'
  printf '    mkdir -p /tmp/crlf && ls -d /tmp/crlf   # prints "/tmp/crlf"\r\n\r\n'
  printf '\techo tab   # prints "tab"\n\n'
  printf '## a heading\n    echo heading   # prints "heading"\n\n'
  printf '```sh\necho in a shell fence\n```\n    echo after fence   # prints "after fence"\n\n'
  printf '```\nscripts/sim npuctl info\n$ build/release/bin/thing --x\nStage times: shown/output\n```\n\n'
  printf '~~~\n    echo tilde   # prints "tilde"\n```\n~~~\n\n'
  printf '```text\nbuild/release/bin/thing: shown output\n```sh\n```\n'
  printf '    cat <<EOF\n    text\n    EOF_MISSPELT\n\nbut text follows\n\n'
  printf '    echo later   # prints "later"\n    true \\\n\n    echo two   # prints "two"\n    echo open \\\nThe end.\n\n'
  printf '```` ```x ```` starts this line and opens no fence\n\n    echo after span   # prints "after span"\n'
} > "$t/shown.md"
mkdir "$t/with space"
out=$(cd "$t" && TMPDIR="$t/with space" JOBS=2 "$repo/scripts/check-readme.sh" build shown.md 2>&1)
status=$?
fail3=0
lacks_none <<'WANT' || fail3=1
the scratch folder goes below /tmp, as a page's commands cannot name
ok   (shown.md:3, 
ok   (shown.md:5, 
ok   (shown.md:8, 
FAIL (shown.md:10): ```sh
ok   (shown.md:13, 
FAIL (shown.md:15): ```
FAIL (shown.md:21): ~~~
FAIL (shown.md:22): echo tilde   # prints "tilde"
FAIL (shown.md:30): cat <<EOF
ok   (shown.md:36, 
ok   (shown.md:37, 
ok   (shown.md:39, 
FAIL (shown.md:40): echo open \
ok   (shown.md:45, 
check-readme: 8 commands run, 6 failed, 0 not run; the pages in one shell, twice: 16 commands run, 0 failed
WANT
[[ $(grep -c "a fence named for a shell, which is never run" <<<"$out") == 1 ]] || { echo "not one shell fence refused"; fail3=1; }
[[ $(grep -c "a fence named for nothing, never run" <<<"$out") == 2 ]] || { echo "not two fences named for nothing refused"; fail3=1; }
[[ $(grep -c "the block ends inside this command" <<<"$out") == 2 ]] || { echo "not two commands the block ends inside"; fail3=1; }
if grep -qF -e "(shown.md:16)" -e "(shown.md:17)" -e "(shown.md:18)" -e "(shown.md:27)" -e "(shown.md:28)" <<<"$out"; then
  echo "a line of shown output was taken for a command"
  fail3=1
fi
if [[ -n $(ls -A "$t/with space") ]]; then
  echo "the check left files in a TMPDIR it could not use"
  fail3=1
fi
case_ends $fail3 "a page read as shown" || fail=1

# Lines the check never runs, with no expectation to give them away: a
# paragraph indented 1 to 3 spaces outside a list (each of its lines), an
# indented line going on a paragraph, a bare command in a fence named for
# nothing all fail, naming page and line; so does an expectation in text at
# the margin. Text of lists indented as lists are, and fences named for what
# they hold (output, a file's text), pass.
cat > "$t/unrun.md" <<'PAGE'
# shapes the check never runs

   echo dedented, nothing expected
   echo its second line

Text at the margin, then
    echo going on the paragraph

Run this: echo x   # prints "x"

```
npuctl info
```

- a list item
  going on, indented 2

1. a numbered item

   its second paragraph, indented 3

   ```text
   $ scripts/sim npuctl info
   ```

After the list, at the margin.

  after the list, indented 2

```text
scripts/sim npuctl info
```

```json
{"a": 1}
```

  ---

    echo still runs   # prints "still runs"

- a list the fence ends

```text
shown
```

  after the fence, indented 2
PAGE
out=$(cd "$t" && JOBS=2 "$repo/scripts/check-readme.sh" build unrun.md 2>&1)
status=$?
fail4=0
lacks_none <<'WANT' || fail4=1
FAIL (unrun.md:3): echo dedented, nothing expected
FAIL (unrun.md:4): echo its second line
FAIL (unrun.md:7): echo going on the paragraph
FAIL (unrun.md:9): Run this: echo x   # prints "x"
an expectation outside the code blocks, never run
FAIL (unrun.md:11): ```
ok   (unrun.md:40, 
check-readme: 1 commands run, 7 failed, 0 not run; the pages in one shell, twice: 2 commands run, 0 failed
WANT
[[ $(grep -c "an indented line outside a list and a block" <<<"$out") == 5 ]] || { echo "not five lines outside the blocks refused"; fail4=1; }
grep -qF "FAIL (unrun.md:28): after the list, indented 2" <<<"$out" || { echo "missing: the indented line after the list"; fail4=1; }
grep -qF "FAIL (unrun.md:48): after the fence, indented 2" <<<"$out" || { echo "missing: the indented line after the fence"; fail4=1; }
what="list text or of a named fence"
refused_none unrun.md 12 15 16 18 20 22 23 26 30 31 34 35 38 42 44 45 46 || fail4=1
case_ends $fail4 "lines it never runs" || fail=1

# Tables, fences and quotes in the shapes a page may give them: a table's
# rows with no "|" before the first cell (its header row too) or indented up
# to 3 spaces are tables, whose commands run; a fence of four backticks shows
# one of three, which neither closes it nor opens another; a fence closes only
# with as many of its own character; a code block in a quote, or a fence
# there named for a shell or for nothing, is never run and fails. Text of a
# quote, indented lines going on it and a fence there named text pass. In a
# list a fence indented 4 spaces, as the item's text, is a fence.
cat > "$t/shapes.md" <<'PAGE'
# tables, fences and quotes

`sh/not-there h` (exits 127; prints "No such file") | a header row
---|:---:
`sh/not-there r` (exits 127; prints "No such file") | a row without a "|" first

  | `sh/not-there i` (exits 127; prints "No such file") | an indented row |

````text
```
shown, a fence in a fence
```
   shown too
````

````
echo four backticks named for nothing
````

~~~~sh
~~~
echo still in the fence
~~~~

> A quote of what a program asks.\
> Are you sure?(Y/N)
>     going on the quote's paragraph

>     echo a block in a quote

>	echo a tabbed block in a quote

> ```text
>     shown in a quote
> ```

> ```
> echo a fence in a quote named for nothing
> ```

    echo after   # prints "after"

1. A step whose output is shown indented as its text:

    ```text
    $ scripts/sim npuctl info
    ```

2. And one whose fence is named for nothing:

    ```
    echo in a list
    ```
PAGE
out=$(cd "$t" && JOBS=2 "$repo/scripts/check-readme.sh" build shapes.md 2>&1)
status=$?
fail5=0
lacks_none <<'WANT' || fail5=1
ok   (shapes.md:3, 
ok   (shapes.md:5, 
ok   (shapes.md:7, 
FAIL (shapes.md:16): ````
FAIL (shapes.md:20): ~~~~sh
FAIL (shapes.md:29): >     echo a block in a quote
FAIL (shapes.md:31): >	echo a tabbed block in a quote
FAIL (shapes.md:37): > ```
ok   (shapes.md:41, 
FAIL (shapes.md:51): ```
check-readme: 4 commands run, 6 failed, 0 not run; the pages in one shell, twice: 8 commands run, 0 failed
WANT
[[ $(grep -c "in a quote, which is never run" <<<"$out") == 3 ]] || { echo "not three quoted blocks and fences refused"; fail5=1; }
what="a fence, a quote or a table"
refused_none shapes.md 4 9 10 11 12 13 14 17 18 21 22 23 25 26 27 33 34 35 38 39 43 45 46 47 49 52 53 || fail5=1
case_ends $fail5 "tables, fences and quotes" || fail=1

# Without pages named: README.md, then the pages of docs/ in the order README
# links them first, then the page it does not link.
mkdir -p "$t/tree/scripts" "$t/tree/docs"
cp "$repo/scripts/check-readme.sh" "$t/tree/scripts/"
printf '# readme\n\n    echo readme   # prints "readme"\n\nSee [b](docs/b.md), [a](docs/a.md) and [b again](docs/b.md).\n' \
  > "$t/tree/README.md"
for p in a b c; do printf '# %s\n\n    echo %s   # prints "%s"\n' "$p" "$p" "$p" > "$t/tree/docs/$p.md"; done
out=$(JOBS=2 "$t/tree/scripts/check-readme.sh" "$t/build" 2>&1)
order=$(grep -o '^ok   ([a-zA-Z]*\.md' <<<"$out" | cut -c7- | tr '\n' ' ')
if [[ $order != "README.md b.md a.md c.md " ]]; then
  echo "pages taken in the order $order, not README.md b.md a.md c.md"
  echo "--- its output:"
  echo "$out"
  fail=1
fi
exit $fail
