#!/usr/bin/env bash
# Makes a signed MCU upgrade file with the openssl command line:
#   sign-upgrade-file.sh <pki dir> <pki helper> <A|B> <payload> <crl file or -> <out> [sha256|sha384|sha512]
#                        [extra list lines]
# The file list names the payload with its digest, after the lines of the
# extra file when one is given; the list is signed by the hierarchy's code
# signer (B: RSASSA-PSS) with a time-stamp token over the signature; the
# head gives the three lengths in 8-digit hexadecimal.
set -euo pipefail
pki=$(readlink -f "$1") helper=$(readlink -f "$2") h=$3 payload=$4 crl=$5 out=$6 md=${7:-sha256} extra=${8:-}
work=$(mktemp -d "$out.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

digest=$(openssl dgst -"$md" -r "$payload" | cut -d' ' -f1)
{
  printf 'Manifest-Version: 1.0\n'
  if [ -n "$extra" ]; then cat "$extra"; fi
  printf '\nName: %s\n%s-Digest: %s\n' "$(basename "$payload")" "$(echo "$md" | tr a-z A-Z)" "$digest"
} > "$work/list"

opts=()
if [ "$h" = B ]; then opts=(-keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32); fi
openssl cms -sign -binary -in "$work/list" -signer "$pki/signer$h.pem" -inkey "$pki/signer$h.key" \
  -certfile "$pki/ca$h.pem" -md sha256 -nosmimecap -outform DER -out "$work/notoken.der" "${opts[@]}"
imprint=$("$helper" imprint "$work/notoken.der" sha256)
# The PKI's own time-stamping section; its serial file is relative, so the
# reply is made in the scratch folder.
echo 01 > "$work/tsa.serial"
openssl ts -query -digest "$imprint" -sha256 -cert -no_nonce -out "$work/tsq" 2>/dev/null
(cd "$work" && openssl ts -reply -config "$pki/pki.cnf" -section tsa_cfg -queryfile tsq -signer "$pki/tsa$h.pem" \
  -inkey "$pki/tsa$h.key" -chain "$pki/ca$h.pem" -token_out -out token.der 2>/dev/null)
"$helper" attach "$work/notoken.der" "$work/token.der" "$work/sig.der"

if [ "$crl" = - ]; then : > "$work/crl"; else cp "$crl" "$work/crl"; fi
size() { stat -c %s "$1"; }
printf '%08x%08x%08x%08x%08x%08x%08x' 3 1 "$(size "$work/list")" 2 "$(size "$work/sig.der")" 3 \
  "$(size "$work/crl")" > "$out"
cat "$work/list" "$work/sig.der" "$work/crl" "$payload" >> "$out"
