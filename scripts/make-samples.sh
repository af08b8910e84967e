#!/usr/bin/env bash
# Makes the sample files that cannot be made by hand, from the build's test
# PKI (whose roots are the anchors a build without IMGCHECK_ANCHOR0/1
# trusts), into <build>/share/samples:
#
#   mcu.hpm       a signed MCU package for finch cards (npuctl upgrade -t mcu)
#   image.bin     an image signed for sign type 0 with its CRL block (imgcheck 0 and 3)
#   crl.pem       the CRL file that image verifies against (imgcheck 2 and 3)
#   crl-newer.pem a later CRL file of the same CA (imgcheck 1)
#   bbox/<kind>/  black-box images of every kind bbox_parse takes
#
#   scripts/make-samples.sh <build dir>
#
# Only the openssl command line and programs of the build are used; nothing
# opaque is kept in the repository.
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pki=$build/share/cms-test-pki
out=$build/share/samples
helper=$build/bin/cms_pki_helper
for need in "$pki/rootA.crl.der" "$helper" "$build/share/npuctl/sign-upgrade-file.sh" "$build/bin/bbox_make_corpus"; do
  [[ -e $need ]] || { echo "make-samples: $need is missing (build the release configuration first)" >&2; exit 1; }
done

work=$(mktemp -d "$build/samples.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# A little-endian 32-bit number as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# --- the MCU package: a file list signed by hierarchy A, then one record of a
# gzip'ed tar archive holding the firmware image mcu.bin.
cat "$pki/rootA.crl.der" "$pki/caA.crl.der" "$pki/caA.der" > "$work/crl.der"
seq 1 3000 > "$work/firmware.bin"
sign() { bash "$build/share/npuctl/sign-upgrade-file.sh" "$pki" "$helper" A "$@"; }
sign "$work/firmware.bin" "$work/crl.der" "$work/mcu.bin"
tar -czf "$work/mcu.tar.gz" -C "$work" mcu.bin
len=$(stat -c %s "$work/mcu.tar.gz")
{
  head -c 44 /dev/zero        # payload head
  head -c 297 /dev/zero       # record header: length at 297, name at 301
  printf "$(le32 "$len")"
  printf 'mcu.tar.gz'
  head -c 238 /dev/zero
  cat "$work/mcu.tar.gz"
} > "$work/payload.bin"
sign "$work/payload.bin" "$work/crl.der" "$out/mcu.hpm"

# --- the signed image: a 20000-byte body holding the offset word (at 1120)
# and the magic (at 1168), then the CMS block (8192 bytes for sign type 0),
# the ini block (2048) and the CRL block, each a 16-byte head with the
# payload's length at 12.
block() {
  local n
  n=$(stat -c %s "$1")
  head -c 12 /dev/zero | tr '\0' '\356'
  printf "$(le32 "$n")"
  cat "$1"
  if [[ $2 -gt 0 ]]; then head -c $(($2 - 16 - n)) /dev/zero; fi
}
{
  head -c 1120 /dev/zero
  printf "$(le32 $((20000 - 16400)))"
  head -c 44 /dev/zero
  printf '\x55\xaa\x55\xaa\x34\x12\xcd\xab'
  head -c $((20000 - 1176)) /dev/zero
  block "$pki/iniA.der" 8192
  block "$pki/ini.txt" 2048
  block "$pki/crlA.pem" 0
} > "$out/image.bin"
cp "$pki/crlA.pem" "$out/crl.pem"
cp "$pki/crlA.v2.pem" "$out/crl-newer.pem"

# --- black-box images, one folder per kind bbox_parse takes.
rm -rf "$out/bbox"
"$build/bin/bbox_make_corpus" --samples "$out/bbox"

echo "make-samples: samples in $out"
