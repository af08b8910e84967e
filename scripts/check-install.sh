#!/usr/bin/env bash
# Installs a build into a scratch prefix and compares what lands there with
# the product layout of docs/building.md: scripts/check-install.sh <build dir>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/check-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f | sed 's|^\./||; s|^lib/modules/[^/]*/extra/|lib/modules/<kernel>/extra/|' | sort)
want="bin/bbox_parse
bin/imgcheck
bin/keyagent
bin/kynpureport
bin/npuctl
include/boundsafe.h
include/devmemmap.h
include/media_api.h
$(cd "$(dirname "$0")/../osal/include" && ls *.h | sed 's|^|include/portos/|')
$(cd "$(dirname "$0")/../card/library/include" && ls *.h | sed 's|^|include/vcmi/|')
include/zdprof_aicpu_api.h
include/zdump.h
include/zdx_api.h
include/ztrace.h
lib/libboundsafe.so
lib/libdevmemmap.so
lib/libkeyvault.so
lib/libmediaapi.so
lib/libportos.so
lib/libvcmi.a
lib/libzdump.so
lib/libzentra_devprof.so
lib/libztrace.so
lib/libztrace_server.so"
# The module is there when the build made it.
if [[ -f $build/lib/devident.ko ]]; then want+=$'\nlib/modules/<kernel>/extra/devident.ko'; fi
want=$(sort <<<"$want")
if [[ $got != "$want" ]]; then
  echo "check-install: the installed files differ from the product layout (< installed, > expected):"
  diff <(echo "$got") <(echo "$want") || true
  exit 1
fi
echo "check-install: $(wc -l <<<"$got") files, the product layout"
