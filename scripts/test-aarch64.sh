#!/usr/bin/env bash
# Runs the tests of an aarch64 cross build under qemu-aarch64:
#   scripts/test-aarch64.sh <build dir> [jobs]
# CTest starts every test program through the build's emulator
# (CMAKE_CROSSCOMPILING_EMULATOR). The cases that meet a limit of the
# emulator, not of the code, are left out by name: each line of
# scripts/aarch64-emulator-limits.txt is "<test name> <tag> <reason>".
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
limits="$here/aarch64-emulator-limits.txt"

# Arm programs started by host programs need the kernel to run them through
# the emulator (binfmt); without that registration those cases are left out.
binfmt=no
if [ -r /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && head -n 1 /proc/sys/fs/binfmt_misc/qemu-aarch64 | grep -qx enabled; then
  binfmt=yes
fi

names=()
while read -r name tag reason; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ "$tag" = binfmt ] && [ "$binfmt" = yes ]; then
    continue
  fi
  names+=("$name")
done < "$limits"

exclude=""
if [ ${#names[@]} -gt 0 ]; then
  # Exact names: dots and slashes in them are escaped for CTest's regex.
  exclude=$(printf '%s\n' "${names[@]}" | sed 's/[].[^$*+?(){}|\\/]/\\&/g; s/^/^/; s/$/$/' | paste -sd '|')
  echo "aarch64 tests: ${#names[@]} cases left out (emulator limits, see $limits)"
fi

# Test programs start the build's other programs (helpers, the tools under
# test) through the same emulator: testsupport and the platform seam prefix
# it for programs of the build's processor (seam/emulator.h), so the host needs
# no binfmt registration.
ZENTRA_TEST_EMULATOR=$(command -v qemu-aarch64)
export ZENTRA_TEST_EMULATOR

cd "$build"
if [ -n "$exclude" ]; then
  ctest -j "$jobs" --output-on-failure --timeout 600 -E "$exclude"
else
  ctest -j "$jobs" --output-on-failure --timeout 600
fi
