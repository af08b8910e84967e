#!/usr/bin/env bash
# Runs every benchmark program of a release build: scripts/bench.sh <build dir>
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob

# The report-ring benchmark's peer writes LTTng-UST tracepoints into a
# user-space session: a session daemon without kernel tracing, one session
# recording into a scratch folder, both gone when the benchmarks end.
lttng_home=""
sessiond_pid=""
if command -v lttng-sessiond >/dev/null && command -v lttng >/dev/null; then
  lttng_home=$(mktemp -d)
  # Absolute, also below a relative TMPDIR: the daemon works from another folder.
  lttng_home=$(cd "$lttng_home" && pwd)
  export LTTNG_HOME="$lttng_home"
  if lttng-sessiond --daemonize --no-kernel >/dev/null 2>&1; then
    for pidfile in "$lttng_home/.lttng/lttng-sessiond.pid" /var/run/lttng/lttng-sessiond.pid; do
      [ -r "$pidfile" ] && { sessiond_pid=$(cat "$pidfile"); break; }
    done
    lttng create zentra_bench --output="$lttng_home/trace" >/dev/null &&
      lttng enable-event -u 'zentra_report_ring_peer:*' >/dev/null &&
      lttng start >/dev/null || true
  fi
  trap 'lttng destroy zentra_bench >/dev/null 2>&1 || true;
        [ -n "$sessiond_pid" ] && kill "$sessiond_pid" 2>/dev/null || true;
        rm -rf "$lttng_home"' EXIT
fi

for b in "$build"/bin/*_bench; do
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    # Trace benchmarks compare with a tracepoint recording into a session.
    ztrace_*) "$(dirname "$0")/with-tracing-session.sh" "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" ;;
    *) "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" ;;
  esac
done
