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
  # clang's linker: the sanitizer configuration links its programs with it
  lld
)

# The aarch64 step of `make test` on an amd64 host: Debian's cross compilers,
# the arm64 builds of the libraries next to the host's (multiarch; protoc
# stays the host's) and the user-mode emulator that runs the tests. Only
# qemu-user: no binfmt registration, the step names the emulator itself.
cross_arch=""
if [ "$(dpkg --print-architecture)" = "amd64" ]; then
  cross_arch=arm64
  packages+=(
    g++-aarch64-linux-gnu qemu-user
    libssl-dev:arm64 libmbedtls-dev:arm64 libprotobuf-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 liblttng-ust-dev:arm64
  )
fi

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
if [ -n "$cross_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$cross_arch"; then
  $sudo dpkg --add-architecture "$cross_arch"
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
