#!/usr/bin/env bash
# Runs one benchmark program inside a temporary user-space tracing session
# that records every event of the provider "ztrace_bench":
#   scripts/with-tracing-session.sh <program> [arguments...]
# The session daemon lives in a temporary home and is stopped afterwards. As
# root, daemon and program run as user nobody, so the machine's own tracing
# set-up is never touched. When no session can be started the program runs
# without one and says so in its first line.
set -u
# Absolute, also below a relative TMPDIR: the daemon works from another folder.
home=$(mktemp -d) && home=$(cd "$home" && pwd)
chmod 0777 "$home"
as=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
run() { env HOME="$home" LTTNG_HOME="$home" "${as[@]}" "$@"; }
daemon_pid=
cleanup() {
  run lttng destroy -a >/dev/null 2>&1 || true
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

started=no
if command -v lttng-sessiond >/dev/null && command -v lttng >/dev/null; then
  # Started without the helper function, so $! is the daemon itself (env and
  # setpriv exec into it) and the clean-up stops it.
  env HOME="$home" LTTNG_HOME="$home" "${as[@]}" lttng-sessiond --no-kernel --quiet >/dev/null 2>&1 &
  daemon_pid=$!
  for _ in $(seq 50); do
    if run lttng list >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  if run lttng create ztrace-bench --output="$home/trace" >/dev/null 2>&1 &&
     run lttng enable-event --userspace 'ztrace_bench:*' >/dev/null 2>&1 &&
     run lttng start >/dev/null 2>&1; then
    started=yes
  fi
fi
if [ "$started" = no ]; then
  echo "(could not start a tracing session daemon in a temporary home; the peer runs unrecorded)"
fi
run "$@"
