#!/usr/bin/env bash
# Builds the CMS library's test PKI with the openssl command line:
#   make-test-pki.sh <out dir> <pki_helper program>
#
# Two hierarchies, A and B, each: a root (RSA-4096; A signs with
# sha256WithRSA, B with RSASSA-PSS), an intermediate CA, a code-signing
# certificate, a time-stamping authority, and v2 CRLs of the root (covering
# the intermediate) and of the intermediate (covering the end certificates).
# A detached CMS signature over content.bin by each signer carries an
# RFC 3161 token whose imprint is the hash of the signer's signature value.
# Raw signatures (raw.<key>.<hash>.<pkcs1|pss>) over content.bin.
# Extra objects for refusal tests: a v1 certificate, CRLs with 20 and 21
# revoked entries, a certificate with an 8192-bit key.
set -euo pipefail
out=$1
helper=$2
work="$out.tmp"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cat > pki.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,timeStamping
[release]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = 1.3.6.1.4.1.58940.2.3.1.2
[voucher]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = 1.3.6.1.4.1.58940.2.3.1.1
[tsa]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[serverauth]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth,codeSigning
[crl_ext]
authorityKeyIdentifier = keyid
[tsa_cfg]
serial = tsa.serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > tsa.serial

pss=(-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32)

key() { openssl genrsa -out "$1.key" "$2" 2>/dev/null; }

# root <name> <subject> [signing options...]
root() {
  local name=$1 subj=$2
  shift 2
  key "$name" 4096
  openssl req -x509 -new -key "$name.key" -subj "$subj" -days 7300 -sha256 -set_serial 1 \
    -config pki.cnf -extensions root -out "$name.pem" "$@"
}

# issue <name> <issuer> <extensions> <subject> <serial> <bits> [signing options...]
issue() {
  local name=$1 issuer=$2 ext=$3 subj=$4 serial=$5 bits=$6
  shift 6
  key "$name" "$bits"
  openssl req -new -key "$name.key" -subj "$subj" -config pki.cnf -out "$name.csr"
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "$serial" \
    -days 3650 -sha256 -extfile pki.cnf -extensions "$ext" -out "$name.pem" "$@" 2>/dev/null
}

# crl <issuer> <index lines file or empty> [signing options...]
crl() {
  local issuer=$1 index=$2
  shift 2
  if [ -n "$index" ]; then cp "$index" "$issuer.index"; else : > "$issuer.index"; fi
  echo 01 > "$issuer.crlnum"
  cat > "$issuer.ca.cnf" <<CNF
[ca_sect]
database = $issuer.index
crlnumber = $issuer.crlnum
default_md = sha256
default_crl_days = 3650
crl_extensions = crl_ext
[crl_ext]
authorityKeyIdentifier = keyid
CNF
  openssl ca -batch -gencrl -config "$issuer.ca.cnf" -name ca_sect -keyfile "$issuer.key" -cert "$issuer.pem" \
    -out "$issuer.crl.pem" "$@" 2>/dev/null
  openssl crl -in "$issuer.crl.pem" -outform DER -out "$issuer.crl.der"
}

# sign <signer> <ca> <tsa> <out base> [cms signing options...]
sign() {
  local signer=$1 ca=$2 tsa=$3 base=$4
  shift 4
  openssl cms -sign -binary -in content.bin -signer "$signer.pem" -inkey "$signer.key" -certfile "$ca.pem" \
    -md sha256 -nosmimecap -outform DER -out "$base.notoken.der" "$@"
  local imprint
  imprint=$("$helper" imprint "$base.notoken.der" sha256)
  openssl ts -query -digest "$imprint" -sha256 -cert -no_nonce -out "$base.tsq" 2>/dev/null
  openssl ts -reply -config pki.cnf -section tsa_cfg -queryfile "$base.tsq" -signer "$tsa.pem" -inkey "$tsa.key" \
    -chain "$ca.pem" -token_out -out "$base.token.der" 2>/dev/null
  "$helper" attach "$base.notoken.der" "$base.token.der" "$base.der"
  openssl cms -cmsout -inform DER -in "$base.der" -outform PEM -out "$base.pem"
}

# Sample content: text long enough to span several reads.
for i in $(seq 1 400); do printf 'firmware block %04d of the sample image\n' "$i"; done > content.bin

root rootA "/C=XX/O=Zentra Test/CN=Test Root A"
issue caA rootA ca "/C=XX/O=Zentra Test/CN=Test CA A" 16 2048
issue signerA caA signer "/C=XX/O=Org1/CN=Signer1" 32 2048
issue tsaA caA tsa "/C=XX/O=Zentra Test/CN=Test TSA A" 33 2048
crl rootA ""
crl caA ""

root rootB "/C=XX/O=Zentra Test/CN=Test Root B" "${pss[@]}"
issue caB rootB ca "/C=XX/O=Zentra Test/CN=Test CA B" 16 3072 "${pss[@]}"
issue signerB caB signer "/C=XX/O=Org1/CN=Signer B" 32 3072 "${pss[@]}"
issue tsaB caB tsa "/C=XX/O=Zentra Test/CN=Test TSA B" 33 2048 "${pss[@]}"
crl rootB "" "${pss[@]}"
crl caB "" "${pss[@]}"

sign signerA caA tsaA sigA
sign signerB caB tsaB sigB -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32

# CRL files as a device keeps them: the CRLs with the CA that signed them.
cat rootA.crl.pem caA.crl.pem caA.pem > crlA.pem
cat rootB.crl.pem caB.crl.pem caB.pem > crlB.pem
cat caA.pem | openssl x509 -outform DER > caA.der
cat rootA.crl.der caA.crl.der caA.der > crlA.der

for c in rootA rootB caA caB signerA signerB tsaA tsaB; do openssl x509 -in "$c.pem" -outform DER -out "$c.der"; done

# Refusal material.
key v1 2048
openssl req -new -key v1.key -subj "/C=XX/O=Zentra Test/CN=Version One" -config pki.cnf -out v1.csr
openssl x509 -req -in v1.csr -CA caA.pem -CAkey caA.key -set_serial 40 -days 3650 -sha256 -out v1.pem 2>/dev/null
openssl x509 -in v1.pem -outform DER -out v1.der

revoked() {
  local n=$1
  for i in $(seq 1 "$n"); do
    printf 'R\t491231235959Z\t240101000000Z,keyCompromise\t%04X\tunknown\t/CN=gone %d\n' $((0x1000 + i)) "$i"
  done
}
revoked 20 > idx20
revoked 21 > idx21
cp caA.key caA20.key; cp caA.pem caA20.pem; crl caA20 idx20
cp caA.key caA21.key; cp caA.pem caA21.pem; crl caA21 idx21

"$helper" fakekey 8192 big.pub.der
openssl pkey -pubin -inform DER -in big.pub.der -out big.pub.pem
openssl req -new -key signerA.key -subj "/C=XX/O=Zentra Test/CN=Big Key" -config pki.cnf -out big.csr
openssl x509 -req -in big.csr -CA caA.pem -CAkey caA.key -set_serial 41 -days 3650 -sha256 -extfile pki.cnf \
  -extensions ca -force_pubkey big.pub.pem -out big.pem 2>/dev/null
openssl x509 -in big.pem -outform DER -out big.der

# Raw signatures over content.bin for the crypto callbacks: keys of 2048,
# 3072 and 4096 bits, three hashes, PKCS#1 v1.5 and PSS (salt 32).
for k in signerA signerB rootA; do
  for md in sha256 sha384 sha512; do
    openssl dgst -"$md" -sign "$k.key" -out "raw.$k.$md.pkcs1" content.bin
    openssl dgst -"$md" -sign "$k.key" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
      -out "raw.$k.$md.pss" content.bin
  done
done

rm -f ./*.csr ./*.tsq
cd ..
rm -rf "$out"
mv "$work" "$out"
