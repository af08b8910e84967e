#!/usr/bin/env bash
# The key agent refuses root, so as root the demo, the quick start and the
# tests run it as user 65534 from the build folder:
#   scripts/check-agent-reach.sh <folder>...
# exits 1 with a message when that user cannot enter one of the folders, and
# does nothing for any other caller.
set -euo pipefail
[ "$(id -u)" = 0 ] || exit 0
for folder in "$@"; do
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$folder"; then
    echo "user 65534, which runs the key agent for root, cannot enter $folder:" >&2
    echo "clone the project into a folder other users may enter (not below /root, nor in a folder of mode 0700)" >&2
    exit 1
  fi
done
