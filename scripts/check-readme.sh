#!/usr/bin/env bash
# Runs every command README.md and the pages of docs/ give, as a newcomer
# would, and checks its exit status and one line of what it prints:
#
#   scripts/check-readme.sh [build folder] [page ...]
#
# The pages are README.md and then every page of docs/ in the order README
# first links them (a page it does not link comes after, by name), or the
# pages given, in their order.
#
# What a page runs:
# - An indented code block (lines of 4 spaces, or a tab, after a blank line,
#   a heading or a fence; CR LF line ends read as LF) is one shell script,
#   run in order from the top folder: a variable set on one line
#   (t=$(mktemp -d)) is seen by the next. A command is a line with its `\` continuations
#   and the body of a here-document it opens; lines that only open a compound
#   command (a loop, a quoted text going on) take the following ones with them.
#   A block that ends inside a command (its here-document's word missing, its
#   last line ending in `\`) fails there: pasted, the command would take in
#   the lines after the block.
#   Lines of a fenced block (``` or ~~~, closed by at least as many of the
#   same; in a list indented as the text of its item, 4 spaces or more)
#   are shown output or text, never run: a fence named for a shell
#   (```sh), or one named for nothing (whose lines may be commands as well as
#   output), fails the check; shown output or a file's text goes in a fence
#   named for it (```text, ```json). In a quote (> lines) an indented block,
#   or a fence named for a shell or for nothing, fails the same way.
# - A line indented 1 to 3 spaces that starts a paragraph outside a list, the
#   lines of that paragraph, and an indented line going on a paragraph, are
#   never run (a reader sees text): each fails the check, naming page and
#   line, as a command dedented from its block.
# - In a table row (starting with "|" after up to 3 spaces, or any line from
#   a delimiter row such as ---|--- to a blank line, its header row above it
#   too), a `code span` with arguments is one command when its first
#   word (after VAR=value settings) is a path: `scripts/sim npuctl info`,
#   `build/release/bin/...`. Other spans (a program's arguments, settings,
#   messages, `make demo` as a target's name) are mentions.
# What a page expects, in a command's `#` comment (in a table: the cell's text
# after the span):
# - `exits N`: its exit status (0 when not said);
# - `prints "TEXT"`: TEXT is part of some line of what it printed (standard
#   output and error together). A command that says no `prints` must print
#   nothing, so no command goes unchecked by being left without one; an
#   empty TEXT holds for any line and fails.
# An expectation with no command to check fails the check, naming page and
# line: on a line that is only a comment, in a table cell without a command,
# in the comment of a line outside the code blocks (a command indented less
# than 4 spaces, one inside a fenced block, which is never run): it is what is
# left of a command removed from the page, or one the check would never run.
# - `(example, not run)` (a placeholder) or `(not run by the page check...)`
#   (a command that changes the host or builds the tree): a command that is
#   listed and left alone.
# make: `make release` is not run, the build under test stands for it. Every
# other target (demo, test, bench, fuzz, clean) cannot run inside `make test`
# (it would build or test the whole tree again, or remove it): a page marks it
# `(not run by the page check)`, and an unmarked one fails the check; make
# called from inside a command answers with an error.
#
# Where commands run, below one scratch folder (an absolute path, TMPDIR
# relative or not; below /tmp when TMPDIR's path holds a character a word of
# the shell cannot carry unquoted) removed at the end, where the files they write land: each
# block, and each table command, on its own; and, as a reader pasting the
# pages one after the other into one shell does, all of them in the pages'
# order in one shell, twice in a row, which finds a page that only passes on
# a fresh machine (a folder or port another page took, a setting an earlier
# page left, a command that cannot run again). In either way:
# - its working folder is a view of the top folder (every entry linked) whose
#   build/release links bin, lib and share of the build under test
#   (build/release by default) and holds a host tree of its own for
#   scripts/sim (build/release/sim-root);
# - /tmp/... paths written in the page, TMPDIR and HOME are below the scratch
#   folder; standard input is empty;
# - `cc` is the build's C compiler with its sanitizer flags, so a page's
#   program links the libraries under test;
# - no ZENTRA_ setting of the caller is passed on: a command runs with what
#   its page gives it, as a reader pasting it would.
# Each command has CHECK_README_SECONDS (120) to end, or its block (or the one
# shell) is stopped there. The one shell and the blocks run side by side,
# JOBS (all processors) at a time.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build/release}" && pwd)
shift || true
pages=("$@")
if [[ ${#pages[@]} -eq 0 ]]; then
  declare -A listed=()
  pages=("$repo/README.md")
  while read -r p; do
    [[ -f $repo/$p && -z ${listed[$p]:-} ]] || continue
    listed[$p]=1
    pages+=("$repo/$p")
  done < <(grep -o 'docs/[A-Za-z0-9_.-]*\.md' "$repo/README.md" || true)
  for p in "$repo"/docs/*.md; do
    [[ -n ${listed[docs/${p##*/}]:-} ]] || pages+=("$p")
  done
fi
jobs=${JOBS:-$(nproc)}
secs=${CHECK_README_SECONDS:-120}
[[ $jobs =~ ^[1-9][0-9]{0,2}$ ]] || { echo "check-readme: JOBS must be 1..999" >&2; exit 2; }
[[ $secs =~ ^[1-9][0-9]{0,3}$ ]] || { echo "check-readme: CHECK_README_SECONDS must be 1..9999" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/check-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
# With a relative TMPDIR the path would stop holding once a block changes folder.
work=$(cd "$work" && pwd)
# The page's /tmp becomes this path in its commands, unquoted as the page
# writes it: one that a word of the shell cannot carry (a space, a quote) is
# left for a folder below /tmp.
if [[ $work == *[^A-Za-z0-9_./+,:@%-]* ]]; then
  echo "check-readme: the scratch folder goes below /tmp, as a page's commands cannot name $work unquoted" >&2
  rm -rf "$work"
  work=$(mktemp -d /tmp/check-readme.XXXXXX)
fi
# Open to other users as /tmp is: the key agent quick start hands its
# installation to user 65534 when run by root.
chmod 0755 "$work"

# The page's commands as records, fields separated by \037:
#   U <kind> <line>                                 a block or table command
#   C <line> <exits> <not run> <prints?> <prints> <code of the first line>
#   L <text>                                        a line of that command
#   E <line> <where> <text>                         an expectation with no command;
#                                                   where: gone, fence or text
extract() {
  awk '
    function emit_unit(kind, ln) { printf "U\037%s\037%d\n", kind, ln }
    # The comment of a shell line: from a "#" outside quotes that starts a
    # word; "" when there is none. code_of() is the line before it. A quote
    # left open at the end of a continued line is still open on the next.
    function split_comment(s,   i, c, q, n) {
      q = open_quote; open_quote = ""; n = length(s)
      for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        if (q == "\047") { if (c == "\047") q = ""; continue }
        if (c == "\\") { i++; continue }
        if (q == "\"") { if (c == "\"") q = ""; continue }
        if (c == "\047" || c == "\"") { q = c; continue }
        if (c == "#" && (i == 1 || substr(s, i - 1, 1) ~ /[ \t]/)) {
          code_part = substr(s, 1, i - 1); return substr(s, i)
        }
      }
      open_quote = q
      code_part = s; return ""
    }
    function expects(text) { return text ~ /exits [0-9]+/ || text ~ /prints "[^"]*"/ }
    function orphan(ln, where, text) { gsub(/\037/, " ", text); printf "E\037%d\037%s\037%s\n", ln, where, text }
    # A line the check never runs (text, a fenced block, a command indented
    # less than 4 spaces) whose comment expects something: from a "#" that
    # starts a word on, quotes or not, so no open quote hides one.
    function loose_expects(s,   i) { i = match(s, /(^|[ \t])#/); return i > 0 && expects(substr(s, i)) }
    function loose(ln, where, s,   t) {
      if (!loose_expects(s)) return
      t = s; sub(/^[ \t]+/, "", t); orphan(ln, where, t)
    }
    function note(text,   t) {
      if (match(text, /exits [0-9]+/)) exits = substr(text, RSTART + 6, RLENGTH - 6) + 0
      if (match(text, /prints "[^"]*"/)) { has_prints = 1; prints = substr(text, RSTART + 8, RLENGTH - 9) }
      if (text ~ /\((example, )?not run([^A-Za-z]|$)/) notrun = 1
    }
    function begin_cmd(ln) { open_quote = ""; nlines = 0; exits = ""; prints = ""; has_prints = 0; notrun = 0; first = ""; cmd_line = ln }
    function end_cmd(   i) {
      if (nlines == 0) return
      sub(/[ \t]+$/, "", first)
      printf "C\037%d\037%s\037%d\037%d\037%s\037%s\n", cmd_line, exits, notrun, has_prints, maptmp(prints), first
      for (i = 1; i <= nlines; i++) printf "L\037%s\n", lines[i]
      nlines = 0
    }
    function add(text) { lines[++nlines] = maptmp(text) }
    # /tmp as a path of its own (not part of a longer name) becomes the
    # scratch folder, written here as \001 and put in by the caller.
    function maptmp(s,   out, i, before, after) {
      out = ""
      while ((i = index(s, "/tmp")) > 0) {
        before = i > 1 ? substr(s, i - 1, 1) : ""
        after = substr(s, i + 4, 1)
        if (before !~ /[A-Za-z0-9_.~\/$-]/ && after !~ /[A-Za-z0-9_.-]/) out = out substr(s, 1, i - 1) "\001"
        else out = out substr(s, 1, i + 3)
        s = substr(s, i + 4)
      }
      return out s
    }
    # A command by the rule of table spans: its first word (after VAR=value
    # settings) is a path, and arguments follow.
    function is_command(span,   t) {
      t = span
      while (t ~ /^[A-Za-z_][A-Za-z0-9_]*=[^ ]* +/) sub(/^[A-Za-z_][A-Za-z0-9_]*=[^ ]* +/, "", t)
      return span ~ / / && t ~ /^[^ ]*\/[^ ]* /
    }
    # The end of a block. One that ends inside a command (a here-document
    # without its closing word, a last line ending in `\`) does not run it:
    # pasted, it would take in the lines after the block.
    function end_block(   t) {
      if (heredoc != "" || cont) { t = first; sub(/[ \t]+$/, "", t); orphan(cmd_line, "open", t); nlines = 0 }
      else end_cmd()
      in_block = 0; cont = 0; heredoc = ""
    }
    # A delimiter row of a table: cells of dashes, a colon at either end,
    # between "|"s (at least one).
    function is_delimiter(s) { return s ~ /\|/ && s ~ /^ ? ? ?\|? *:?-+:? *(\| *:?-+:? *)*\|? *$/ }
    # Cells and code spans of table row s (line ln); a "|" inside a span
    # belongs to the span. Text of a cell outside its spans that expects
    # something while the cell holds no command is an expectation left alone.
    function table_row(s, ln,   n, i, c, j, k, t, span, after, cell_cmd, cell_text) {
      sub(/^ */, "", s)
      if (substr(s, 1, 1) != "|") s = "|" s
      n = length(s); i = 2; cell_cmd = 0; cell_text = ""
      while (i <= n + 1) {
        c = i <= n ? substr(s, i, 1) : "|"
        if (c == "|") {
          if (!cell_cmd && expects(cell_text)) { t = cell_text; gsub(/^[ \t]+|[ \t]+$/, "", t); orphan(ln, "gone", t) }
          cell_cmd = 0; cell_text = ""; i++; continue
        }
        if (c != "`") { cell_text = cell_text c; i++; continue }
        j = index(substr(s, i + 1), "`")
        if (j == 0) { cell_text = cell_text substr(s, i); i = n + 1; continue }
        span = substr(s, i + 1, j - 1)
        i = i + j + 1
        after = substr(s, i); k = index(after, "|"); if (k > 0) after = substr(after, 1, k - 1)
        if (!is_command(span)) continue
        cell_cmd = 1
        emit_unit("table", ln)
        begin_cmd(ln)
        add(span); first = span
        note(after)
        end_cmd()
      }
    }
    # Whether line s opens a fence: sets fence_run (its backticks or tildes)
    # and fence_info (the name after them, blanks cut).
    function fence_open(s,   t, c) {
      t = s; sub(/^ */, "", t); c = substr(t, 1, 1)
      if (c == "`") match(t, /^`+/); else match(t, /^~+/)
      fence_run = substr(t, 1, RLENGTH); fence_info = substr(t, RLENGTH + 1)
      if (c == "`" && index(fence_info, "`") > 0) return 0
      sub(/^[ \t]+/, "", fence_info); sub(/[ \t]+$/, "", fence_info)
      return 1
    }
    # Whether t (its leading blanks cut) closes a fence of run: the same
    # character, at least as many, nothing but blanks after.
    function fence_closes(t, run,   c) {
      c = substr(run, 1, 1)
      if (substr(t, 1, length(run)) != run) return 0
      t = substr(t, length(run) + 1)
      while (substr(t, 1, 1) == c) t = substr(t, 2)
      return t ~ /^[ \t]*$/
    }
    BEGIN { fence = ""; prev_blank = 1; in_block = 0; cont = 0; heredoc = ""; in_list = 0; dedented = 0; in_table = 0; last_text = ""; q_start = 1; q_fence = "" }
    {
      # The page as it is shown: a line may end in CR LF, and a tab in the
      # first four columns indents to the fifth.
      raw = $0; sub(/\r$/, "", raw)
      if (raw ~ /^ ? ? ?\t/) sub(/^ ? ? ?\t/, "    ", raw)
      # A quote ends at the first line that is not one.
      if (raw !~ /^ ? ? ?>/) { q_start = 1; q_fence = "" }
      # A fence line: up to 3 spaces (no {0,3}: mawk reads braces as
      # themselves), then three or more backticks or tildes, closed by a run
      # of the same at least as long (a longer fence shows a shorter one).
      # After backticks no backtick follows: ```` `x` ```` starting a line is
      # a code span. In a list a fence may be indented as the text of its item,
      # 4 spaces or more (as a command never starts).
      if (fence == "" && (raw ~ /^ ? ? ?(```|~~~)/ || in_list && !in_block && raw ~ /^ +(```|~~~)/) && fence_open(raw)) {
        if (in_block) end_block()
        t = raw; sub(/^ */, "", t)
        fence = fence_run
        # A fence named for a shell holds commands, which it never runs.
        info = fence_info
        fence_shell = info ~ /^(sh|bash|shell|console|zsh|sh-session|shell-session)([^A-Za-z0-9_-]|$)/
        # A fence named for nothing may hold a command as well as output:
        # what it holds cannot be told apart, so it is refused too (output,
        # the text of a file, goes in a fence named for what it is: ```text).
        if (fence_shell) orphan(NR, "fencecmd", t)
        else if (info == "") orphan(NR, "unnamed", t)
        # A fence at the margin ends a list.
        if (raw ~ /^[`~]/) in_list = 0
        prev_blank = 0; dedented = 0; in_table = 0; last_text = ""; next
      }
      if (fence != "") {
        t = raw; sub(/^ */, "", t)
        if (fence_closes(t, fence)) { fence = ""; prev_blank = 1; next }
        # Shown output, never run: an expectation there fails.
        if (loose_expects(raw)) loose(NR, "fence", raw)
        next
      }
      if (in_block && heredoc != "" && raw !~ /^    / && raw !~ /^[ \t]*$/) end_block()
      if (in_block && heredoc != "") {
        # A here-document body is text: no comments, no commands.
        body = raw; sub(/^    /, "", body)
        add(body)
        t = body; if (strip_tabs) sub(/^\t+/, "", t)
        if (t == heredoc) { heredoc = ""; end_cmd() }
        next
      }
      if (raw ~ /^    / && (in_block || prev_blank)) {
        if (!in_block) { in_block = 1; emit_unit("block", NR) }
        line = substr(raw, 5)
        if (!cont) {
          if (line ~ /^[ \t]*(#|$)/) {   # a remark between commands
            if (expects(line)) { t = line; sub(/^[ \t]+/, "", t); orphan(NR, "gone", t) }
            prev_blank = 0; next
          }
          begin_cmd(NR)
        }
        add(line)
        comment = split_comment(line)
        if (comment != "") note(comment)
        if (first == "") first = code_part
        cont = 0
        if (comment == "" && code_part ~ /\\$/) { cont = 1; next }
        # A here-document: its body runs up to the line holding its word.
        if (match(code_part, /<<-?[ \t]*[\047"]?[A-Za-z_][A-Za-z0-9_]*[\047"]?/) && substr(code_part, RSTART, 3) != "<<<") {
          w = substr(code_part, RSTART + 2, RLENGTH - 2)
          strip_tabs = (w ~ /^-/); sub(/^-/, "", w); gsub(/[ \t\047"]/, "", w)
          heredoc = w
          next
        }
        end_cmd()
        next
      }
      # A blank line ends a command continued by a `\`, as in the shell.
      if (raw ~ /^[ \t]*$/) { if (cont) { end_cmd(); cont = 0 } prev_blank = 1; dedented = 0; in_table = 0; last_text = ""; next }
      # A paragraph starts after a blank line, a heading, a fence or a block.
      starts = prev_blank || in_block
      if (in_block) end_block()
      prev_blank = 0
      # Lists: an item, and what follows it up to a paragraph, a heading or a
      # fence at the margin, may be indented less than a block.
      if (raw ~ /^ ? ? ?([-*+]|[0-9]+[.)])([ \t]|$)/) in_list = 1
      else if (raw ~ /^[^ \t]/ && (starts || raw ~ /^#/)) in_list = 0
      # A table: rows starting with "|" (after up to 3 spaces), and every
      # line from a delimiter row (|---|:--:) up to a blank line or a line
      # that starts another block, "|" before the first cell or not; a
      # header row without one is read when the delimiter row under it comes.
      if (raw ~ /^ ? ? ?(#+([ \t]|$)|>|([-*+]|[0-9]+[.)])([ \t]|$))/) in_table = 0
      else if (!in_table && is_delimiter(raw) && last_text ~ /\|/) {
        in_table = 1
        if (last_text !~ /^ *\|/) table_row(last_text, NR - 1)
      }
      if (in_table || raw ~ /^ ? ? ?\|/) {
        table_row(raw, NR); last_text = raw; dedented = 0
        next
      }
      # A quote holds text: an indented block in it (at its start or after a
      # blank line of it) is never run and is refused, and so is a fence in
      # it named for a shell or for nothing, as outside a quote.
      if (raw ~ /^ ? ? ?>/) {
        q = raw; sub(/^ *>/, "", q)
        if (q ~ /^ ?\t/) q = "    " q; else sub(/^ /, "", q)
        t = raw; sub(/^ +/, "", t); refused = 0
        if (q_fence != "") {
          u = q; sub(/^ */, "", u)
          if (fence_closes(u, q_fence)) q_fence = ""
          else loose(NR, "fence", raw)
        } else if (q ~ /^ ? ? ?(```|~~~)/ && fence_open(q)) {
          q_fence = fence_run
          if (fence_info == "" || fence_info ~ /^(sh|bash|shell|console|zsh|sh-session|shell-session)([^A-Za-z0-9_-]|$)/) refused = 1
        } else if (q ~ /^    / && q_start) {
          refused = 1
        }
        q_start = q ~ /^[ \t]*$/ || (q ~ /^    / && q_start)
        if (refused) orphan(NR, "quoted", t)
        else if (q_fence == "") loose(NR, "text", raw)
        last_text = ""; dedented = 0
        next
      }
      # A paragraph indented 1 to 3 spaces outside a list is a command
      # dedented from its block (a reader sees it as text, the check never
      # runs it), and so is every line of it, and an indented line going on
      # a paragraph (a block starts after a blank line): refused, expectation
      # or not. Tables, quotes, headings and rules keep their own shape.
      if (raw ~ /^ +[^ \t]/ && raw !~ /^ *([|>#<]|([-*+]|[0-9]+[.)])([ \t]|$)|[-=*_ ]+$)/ && !in_list &&
          (starts || dedented || raw ~ /^    /)) {
        dedented = 1
        t = raw; sub(/^ +/, "", t); orphan(NR, "dedent", t)
        next
      }
      dedented = 0
      loose(NR, "text", raw); last_text = raw
      # After a heading an indented block starts without a blank line.
      if (raw ~ /^ ? ? ?#+([ \t]|$)/) { prev_blank = 1; last_text = "" }
    }
    END { if (in_block) end_block() }
  ' "$1"
}

# The view of the top folder each block runs in: every entry linked but
# build/, whose release/ links only the build's programs, libraries and
# generated files. Nothing else of the build is reachable, so a command that
# configures, builds or installs there works on a tree of the scratch folder,
# and each block gets a host tree of its own (release/sim-root).
make_view() {
  local top=$1 e entries=()
  mkdir -p "$top/build/release"
  for e in "$repo"/* "$repo"/.[!.]*; do
    [[ -e $e && ${e##*/} != build ]] && entries+=("$e")
  done
  ln -s -t "$top" "${entries[@]}"
  for e in bin lib share; do
    [[ ! -d $build/$e ]] || ln -s "$build/$e" "$top/build/release/$e"
  done
}

# cc for the page's programs: the build's compiler and sanitizer flags.
mkdir -p "$work/bin"
cache=$build/CMakeCache.txt compiler="" flags=""
if [[ -f $cache ]]; then
  compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$cache" | head -n 1)
  # Given on the command line (-DCMAKE_C_COMPILER=clang) it is a bare name.
  [[ -z $compiler || $compiler == /* ]] || compiler=$(command -v "$compiler" || true)
  if grep -q '^ZENTRA_SANITIZE:BOOL=ON' "$cache"; then flags="-fsanitize=address,undefined"; fi
  if grep -q '^ZENTRA_TSAN:BOOL=ON' "$cache"; then flags="-fsanitize=thread"; fi
fi
# clang links the sanitizer runtime into the program; a C program loading
# the instrumented C++ libraries needs UBSan's C++ part too.
[[ -z $flags || $compiler != *clang* ]] || flags+=" -fsanitize-link-c++-runtime -lstdc++"
if [[ -n $compiler && -x $compiler ]]; then
  printf '#!/bin/sh\nexec %q %s "$@"\n' "$compiler" "$flags" > "$work/bin/cc"
  chmod 0755 "$work/bin/cc"
fi

# make inside a command (taskset ... make test) would build or test the whole
# tree again: it answers with an error instead.
printf '#!/bin/sh\necho "check-readme: make is not run inside the page check (mark the command not run)" >&2\nexit 2\n' \
  > "$work/bin/make"
chmod 0755 "$work/bin/make"

# Runs one block: its commands in order in one shell, the output of each
# kept. A watchdog started first (and disowned, so a page's `wait` and `$!`
# are its own) stops the whole block, its own process group, when one
# command overruns. Names start with __check_ so a page's own variables
# cannot clobber them.
cat > "$work/runner.sh" <<'RUNNER'
__check_u=$1 __check_n=$2 __check_secs=$3
(
  __check_last="" __check_since=$SECONDS
  while sleep 1; do
    read -r __check_cur < "$__check_u/current" 2>/dev/null || continue
    if [[ $__check_cur != "$__check_last" ]]; then
      __check_last=$__check_cur __check_since=$SECONDS
    elif ((SECONDS - __check_since >= __check_secs)); then
      : > "$__check_u/timeout.$__check_cur"
      kill -KILL 0
    fi
  done
) &
disown
cd "$__check_u/top" || exit 1
for ((__check_i = 1; __check_i <= __check_n; __check_i++)); do
  [[ -e $__check_u/skip.$__check_i ]] && continue
  echo "$__check_i" > "$__check_u/current"
  __check_t=$SECONDS
  . "$__check_u/cmd.$__check_i" > "$__check_u/out.$__check_i" 2>&1 < /dev/null
  echo "$? $((SECONDS - __check_t))" > "$__check_u/status.$__check_i"
done
# What the block left running in the background, and the watchdog, end with it.
trap '' TERM
kill -TERM 0 2>/dev/null
exit 0
RUNNER

# Commands of every page into one folder per block: raw.N (the text, /tmp
# written as \001), rawwant.N (line, exits, prints?, prints, first line),
# skip.N (why it is not run), refused.N (why it fails unrun).
units=()
orphans=()   # "page:line\037text" of every expectation with no command
add_command() {
  local u=$1 i=$2 line=$3 exits=$4 notrun=$5 hasp=$6 prints=$7 first=$8 text=$9 why=""
  printf '%s\n' "$text" > "$u/raw.$i"
  printf '%s\037%s\037%s\037%s\037%s\n' "$line" "${exits:-0}" "$hasp" "$prints" "$first" > "$u/rawwant.$i"
  local bare=$first
  while [[ $bare =~ ^[A-Za-z_][A-Za-z0-9_]*=[^\ ]*\ +(.*)$ ]]; do bare=${BASH_REMATCH[1]}; done
  if [[ $bare =~ ^make\ +release\ *$ ]]; then
    why="the build under test stands for it"
  elif [[ $notrun == 1 ]]; then
    why="marked not run in the page"
  elif [[ $bare =~ ^make( |$) ]]; then
    echo "a make target other than release cannot run inside make test: mark it (not run by the page check)" > "$u/refused.$i"
    why="unmarked make target"
  fi
  [[ -z $why ]] || printf '%s\n' "$why" > "$u/skip.$i"
}

for page in "${pages[@]}"; do
  name=$(basename "$page")
  u="" n=0 pending="" p_line="" p_exits="" p_notrun=0 p_hasp=0 p_prints="" p_first=""
  flush() {
    [[ -n $u && -n $p_line ]] || return 0
    n=$((n + 1))
    add_command "$u" "$n" "$p_line" "$p_exits" "$p_notrun" "$p_hasp" "$p_prints" "$p_first" "$pending"
    pending="" p_line="" p_exits="" p_notrun=0 p_hasp=0 p_prints="" p_first=""
  }
  end_unit() {
    flush
    [[ -n $u ]] && echo "$n" > "$u/count"
    u="" n=0
  }
  take() {   # a command read from the page: on its own, or the rest of the one before
    local line=$1 exits=$2 notrun=$3 hasp=$4 prints=$5 first=$6 text=$7
    if [[ -n $p_line ]]; then
      pending+=$'\n'$text
    else
      pending=$text p_line=$line p_first=$first
    fi
    [[ -z $exits ]] || p_exits=$exits
    [[ $notrun == 0 ]] || p_notrun=1
    [[ $hasp == 0 ]] || { p_hasp=1; p_prints=$prints; }
    # A command whose text is not complete shell (an open loop or quote)
    # takes the next one with it.
    if bash -n <<<"$pending" 2>/dev/null; then flush; fi
  }
  c_line=""
  while IFS= read -r rec; do
    kind=${rec%%$'\037'*}
    rest=${rec#*$'\037'}
    case $kind in
      U)
        [[ -z $c_line ]] || take "$c_line" "$c_exits" "$c_notrun" "$c_hasp" "$c_prints" "$c_first" "$c_text"
        c_line=""
        end_unit
        u=$work/u${#units[@]}
        units+=("$u")
        mkdir -p "$u"
        IFS=$'\037' read -r ukind uline <<<"$rest"
        printf '%s\037%s\037%s\n' "$name" "$ukind" "$uline" > "$u/where"
        ;;
      C)
        [[ -z $c_line ]] || take "$c_line" "$c_exits" "$c_notrun" "$c_hasp" "$c_prints" "$c_first" "$c_text"
        IFS=$'\037' read -r c_line c_exits c_notrun c_hasp c_prints c_first <<<"$rest"
        c_text=""
        first_text=1
        ;;
      L)
        if [[ $first_text == 1 ]]; then c_text=$rest; first_text=0; else c_text+=$'\n'$rest; fi
        ;;
      E)
        IFS=$'\037' read -r o_line o_where o_text <<<"$rest"
        orphans+=("$name:$o_line"$'\037'"$o_where"$'\037'"$o_text")
        ;;
    esac
  done < <(extract "$page")
  [[ -z $c_line ]] || take "$c_line" "$c_exits" "$c_notrun" "$c_hasp" "$c_prints" "$c_first" "$c_text"
  c_line=""
  end_unit
done

# A command of unit $1 (number $2) laid out as number $4 of the run folder $3,
# its /tmp below that folder: cmd.N (the text), want.N, skip.N, refused.N.
lay_out() {
  local from=$1 i=$2 to=$3 k=$4 text want
  text=$(< "$from/raw.$i")
  want=$(< "$from/rawwant.$i")
  printf '%s\n' "${text//$'\001'/$to/tmp}" > "$to/cmd.$k"
  printf '%s\n' "${want//$'\001'/$to/tmp}" > "$to/want.$k"
  [[ $from != "$to" ]] || return 0
  [[ ! -e $from/skip.$i ]] || cp "$from/skip.$i" "$to/skip.$k"
  [[ ! -e $from/refused.$i ]] || cp "$from/refused.$i" "$to/refused.$k"
}

# The folders a run needs: tmp, home and its view of the top folder.
make_view "$work/view"
prepare() {
  mkdir -p "$1/tmp" "$1/home" "$1/top"
  cp -a "$work/view/." "$1/top/"
}

# Each block on its own: the units whose commands are not all left alone.
runs=()
for u in "${units[@]}"; do
  read -r n < "$u/count"
  ran=0
  for ((i = 1; i <= n; i++)); do
    lay_out "$u" "$i" "$u" "$i"
    [[ -e $u/skip.$i ]] || ran=1
  done
  [[ $ran == 0 ]] || runs+=("$u")
done

# The one shell: every command of every page in order, twice; from.N says
# where a command comes from (unit, its number there, round). A command left
# alone or refused is not run there either (its verdict is the block's).
one=$work/one
mkdir -p "$one"
k=0
for round in 1 2; do
  for u in "${units[@]}"; do
    read -r n < "$u/count"
    for ((i = 1; i <= n; i++)); do
      k=$((k + 1))
      lay_out "$u" "$i" "$one" "$k"
      [[ ! -e $one/refused.$k ]] || { rm "$one/refused.$k"; echo refused > "$one/skip.$k"; }
      printf '%s\037%s\037%s\n' "$u" "$i" "$round" > "$one/from.$k"
    done
  done
done
echo "$k" > "$one/count"
one_runs=0
for ((i = 1; i <= k; i++)); do [[ -e $one/skip.$i ]] || one_runs=1; done
# The one shell is the longest run: it starts first.
[[ $one_runs == 0 ]] || runs=("$one" "${runs[@]}")

# Run them, JOBS at a time.
running=0
for u in "${runs[@]}"; do
  read -r n < "$u/count"
  prepare "$u"
  while [[ $running -ge $jobs ]]; do wait -n || true; running=$((running - 1)); done
  (
    cd "$u"
    # Nothing of the caller's simulated machine: each run starts afresh.
    while IFS='=' read -r var _; do unset "$var"; done < <(env | grep -E '^ZENTRA_[A-Z_]*=' || true)
    export TMPDIR="$u/tmp" HOME="$u/home" PATH="$work/bin:$PATH"
    setsid bash "$work/runner.sh" "$u" "$n" "$secs" || true
  ) > "$u/runner.out" 2>&1 &
  running=$((running + 1))
done
wait || true

# The verdict on command $2 of run folder $1 (a block, or the one shell: $3):
# why it failed ("" when it did not) and how long it took. `stopped` says the
# run was stopped by an earlier command; the caller clears it for each run.
judge() {
  local u=$1 i=$2 run=$3 line want hasp prints first status
  why="" took=""
  IFS=$'\037' read -r line want hasp prints first < "$u/want.$i"
  if [[ -e $u/timeout.$i ]]; then
    why="did not end within $secs s; its $run was stopped"
    stopped=1
  elif [[ ! -e $u/status.$i ]]; then
    if [[ -n $stopped ]]; then why="not reached: its $run was stopped before it"
    else why="not reached: the $run ended before it (an exit in an earlier command?)"; fi
  else
    read -r status took < "$u/status.$i"
    if [[ $status -ne $want ]]; then
      why="exit $status, the page says $want"
    elif [[ $hasp == 1 && -z $prints ]]; then
      why="prints \"\" holds for any line: the page says nothing it can check"
    elif [[ $hasp == 1 ]] && ! grep -qF -- "$prints" "$u/out.$i"; then
      why="no line holds \"$prints\""
    elif [[ $hasp == 0 && -s $u/out.$i ]]; then
      why="it printed lines but the page gives no prints \"...\" for it"
    fi
  fi
}

show_output() {
  [[ -e $1 ]] && sed 's/^/     | /' "$1" | tail -n 20
  return 0
}

# The verdicts, page by page in the pages' order.
failed=0 ran=0 skipped=0
for u in "${units[@]}"; do
  IFS=$'\037' read -r name _ _ < "$u/where"
  read -r n < "$u/count"
  stopped=""
  for ((i = 1; i <= n; i++)); do
    IFS=$'\037' read -r line _ _ _ first < "$u/want.$i"
    where="$name:$line"
    if [[ -e $u/refused.$i ]]; then
      failed=$((failed + 1))
      echo "FAIL ($where): $first"
      echo "     $(cat "$u/refused.$i")"
      continue
    fi
    if [[ -e $u/skip.$i ]]; then
      skipped=$((skipped + 1))
      echo "skip ($where): $first  ($(cat "$u/skip.$i"))"
      continue
    fi
    ran=$((ran + 1))
    judge "$u" "$i" block
    if [[ -n $why ]]; then
      failed=$((failed + 1))
      : > "$u/failed.$i"
      echo "FAIL ($where): $first"
      echo "     $why; its output:"
      show_output "$u/out.$i"
    else
      echo "ok   ($where, $took s): $first"
    fi
  done
done

# The one shell: only what failed there, with its round. Once the shell
# ended, what it did not reach is one line.
one_ran=0 one_failed=0 stopped=""
read -r k < "$one/count"
for ((i = 1; i <= k; i++)); do
  [[ ! -e $one/skip.$i ]] || continue
  one_ran=$((one_ran + 1))
  IFS=$'\037' read -r u ui round < "$one/from.$i"
  IFS=$'\037' read -r name _ _ < "$u/where"
  IFS=$'\037' read -r line _ _ _ first < "$one/want.$i"
  where="$name:$line, one shell, round $round"
  judge "$one" "$i" shell
  [[ -n $why ]] || continue
  one_failed=$((one_failed + 1))
  if [[ $why == "not reached: "* ]]; then
    left=0
    for ((j = i + 1; j <= k; j++)); do [[ -e $one/skip.$j ]] || left=$((left + 1)); done
    one_ran=$((one_ran + left)) one_failed=$((one_failed + left))
    echo "FAIL ($where): $first"
    echo "     $why, and the $left commands after it"
    break
  fi
  echo "FAIL ($where): $first"
  if [[ -e $u/failed.$ui ]]; then
    echo "     $why; it fails on its own too (above)"
  else
    echo "     $why, while it passes on its own: an earlier command of the same shell is in its way; its output:"
    show_output "$one/out.$i"
  fi
done
failed=$((failed + one_failed))

for o in "${orphans[@]}"; do
  IFS=$'\037' read -r o_at o_where o_text <<<"$o"
  failed=$((failed + 1))
  echo "FAIL ($o_at): $o_text"
  case $o_where in
    gone) echo "     an expectation with no command: the command it checked is gone from the page" ;;
    fence) echo "     an expectation in a fenced block, which is never run: a command goes in an indented block (4 spaces, after a blank line)" ;;
    fencecmd) echo "     a fence named for a shell, which is never run: a command goes in an indented block (4 spaces, after a blank line); shown output in a fence named text (\`\`\`text)" ;;
    unnamed) echo "     a fence named for nothing, never run and a command or output alike: a command goes in an indented block (4 spaces, after a blank line); shown output or a file's text in a fence named for it (\`\`\`text)" ;;
    dedent) echo "     an indented line outside a list and a block (indented 1 to 3 spaces, or going on a paragraph), which is never run: a command goes in an indented block (4 spaces, after a blank line), text starts at the margin" ;;
    quoted) echo "     a code block or a fence named for a shell or for nothing in a quote, which is never run: a command goes in an indented block (4 spaces, after a blank line) outside the quote" ;;
    open) echo "     the block ends inside this command (a here-document without its closing word, or a last line ending in \\): it is not run, and pasted it would take in the lines after the block" ;;
    *) echo "     an expectation outside the code blocks, never run: a command goes in an indented block (4 spaces, after a blank line)" ;;
  esac
done
echo "check-readme: $ran commands run, $((failed - one_failed)) failed, $skipped not run; the pages in one shell, twice: $one_ran commands run, $one_failed failed"
[[ $failed -eq 0 ]]
