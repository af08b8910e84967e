#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, tests, demo and
# benchmarks need and this machine lacks. Safe to run again: present
# packages are left alone and the package index is refreshed only when
# something has to be installed.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  # compiler cache shared by every build of the sources (see README)
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (libFuzzer) and the ThreadSanitizer configuration
  clang libclang-rt-14-dev
  # crypto: OpenSSL 3 (imgcheck, keyagent, libkeyvault, test PKIs), mbedTLS (npuctl)
  libssl-dev openssl libmbedtls-dev
  # profiling message schema
  libprotobuf-dev protobuf-compiler
  # the kernel module's build (never loaded here) and modinfo
  linux-headers-amd64 kmod
  # benchmark peers
  rapidjson-dev liblttng-ust-dev lttng-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
