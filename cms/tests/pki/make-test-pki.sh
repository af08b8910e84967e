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
# revoked entries, a certificate with an 8192-bit key; for path checks a
# short-lived CRL, CRLs revoking the signer or the intermediate with past
# and future dates, a path of twelve certificates, two CAs naming each other.
# Key usages of two octets (a signer with keyAgreement + decipherOnly, a CA
# with keyCertSign + cRLSign + decipherOnly and a signature under it), a CA
# key rollover (an old CA that expires after a day and a new one of the same
# name that signs the name's CRL), indirect CRLs of the intermediate and of
# a sibling CA, and a signature carrying a certificate that claims the
# intermediate as issuer but was signed by another key. A renewal of one CA
# key: an expired and a current certificate of the same name and key, each
# order in signatures and CRL files.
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
[signer_ka]
basicConstraints = CA:false
keyUsage = critical,keyAgreement,decipherOnly
extendedKeyUsage = codeSigning
[ca_ku]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign,decipherOnly
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[decipher_only]
basicConstraints = CA:false
keyUsage = critical,decipherOnly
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

# crl <issuer> <out name> <index lines file or empty> [ca options...]
# writes <out>.crl.pem and <out>.crl.der; INDIRECT=1 marks it an indirect CRL
# (issuing distribution point with indirectCRL set).
crl() {
  local issuer=$1 name=$2 index=$3
  shift 3
  if [ -n "$index" ]; then cp "$index" "$name.index"; else : > "$name.index"; fi
  echo "${CRLNUM:-01}" > "$name.crlnum"
  cat > "$name.ca.cnf" <<CNF
[ca_sect]
database = $name.index
crlnumber = $name.crlnum
default_md = sha256
default_crl_days = 3650
crl_extensions = crl_ext
[crl_ext]
authorityKeyIdentifier = keyid
${INDIRECT:+issuingDistributionPoint = critical,@idp}
[idp]
indirectCRL = TRUE
CNF
  openssl ca -batch -gencrl -config "$name.ca.cnf" -name ca_sect -keyfile "$issuer.key" -cert "$issuer.pem" \
    -out "$name.crl.pem" "$@" 2>/dev/null
  openssl crl -in "$name.crl.pem" -outform DER -out "$name.crl.der"
  rm -f "$name.ca.cnf" "$name.index" "$name.index.attr" "$name.index.old" "$name.crlnum" "$name.crlnum.old"
}

# index line: revoked <serial hex> <revocation UTCTime> [reason]
revoked_line() {
  local reason=${3:+,$3}
  printf 'R\t491231235959Z\t%s%s\t%s\tunknown\t/CN=revoked\n' "$2" "$reason" "$1"
}

# sign <signer> <ca> <tsa> <out base> <content> [cms signing options...]
sign() {
  local signer=$1 ca=$2 tsa=$3 base=$4 input=$5
  shift 5
  openssl cms -sign -binary -in "$input" -signer "$signer.pem" -inkey "$signer.key" -certfile "$ca.pem" \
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
crl rootA rootA ""
crl caA caA ""

root rootB "/C=XX/O=Zentra Test/CN=Test Root B" "${pss[@]}"
issue caB rootB ca "/C=XX/O=Zentra Test/CN=Test CA B" 16 3072 "${pss[@]}"
issue signerB caB signer "/C=XX/O=Org1/CN=Signer B" 32 3072 "${pss[@]}"
issue tsaB caB tsa "/C=XX/O=Zentra Test/CN=Test TSA B" 33 2048 "${pss[@]}"
crl rootB rootB "" "${pss[@]}"
crl caB caB "" "${pss[@]}"

# The ini block of a signed image, signed under each hierarchy.
printf '[image]\nname=sample\nversion=1.0.0\nsha256=%s\n' "$(openssl dgst -sha256 -r content.bin | cut -d' ' -f1)" > ini.txt
sign signerA caA tsaA sigA content.bin
sign signerB caB tsaB sigB content.bin -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32
sign signerA caA tsaA iniA ini.txt
sign signerB caB tsaB iniB ini.txt -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32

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
crl caA caA20 idx20
crl caA caA21 idx21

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

# A later issue of the A hierarchy's CRLs, for comparisons (a second on, so
# the update times differ), and an earlier one that carries a higher number.
CRLNUM=05 crl caA caA.hiNum ""
sleep 1
CRLNUM=02 crl rootA rootA.v2 ""
CRLNUM=02 crl caA caA.v2 ""
cat rootA.v2.crl.pem caA.v2.crl.pem caA.pem > crlA.v2.pem
# A CRL file without the CA that signed its CRLs.
cat rootA.crl.pem caA.crl.pem > crlA.nocert.pem

# Path material (signerA is serial 20, caA serial 10 in hex).
future=300101000000Z
past=240101000000Z
crl caA caA.short "" -crldays 1
revoked_line 20 "$future" keyCompromise > idx; crl caA caA.revFuture idx
revoked_line 20 "$past" keyCompromise > idx; crl caA caA.revPast idx
# The root CRL that revokes the intermediate is issued a second after
# rootA.v2, so it is newer in both number and time.
sleep 1
revoked_line 10 "$future" superseded > idx; CRLNUM=03 crl rootA rootA.caSuperseded idx
revoked_line 10 "$future" > idx; crl rootA rootA.caNoReason idx
rm -f idx
# A path of twelve: rootA, ten intermediates, a leaf.
prev=rootA
for i in $(seq 1 10); do
  issue "long$i" "$prev" ca "/C=XX/O=Zentra Test/CN=Long CA $i" $((100 + i)) 2048
  prev="long$i"
done
issue longLeaf long10 signer "/C=XX/O=Zentra Test/CN=Long Leaf" 200 2048
crl long1 long1 ""
for c in long1 long2 long3 long4 long5 long6 long7 long8 long9 long10 longLeaf; do
  openssl x509 -in "$c.pem" -outform DER -out "$c.der"
done
# Two CAs that name each other as issuer.
key loopX 2048
key loopY 2048
openssl req -x509 -new -key loopX.key -subj "/C=XX/O=Zentra Test/CN=Loop X" -days 3650 -config pki.cnf \
  -extensions root -out loopX.self.pem
openssl req -x509 -new -key loopY.key -subj "/C=XX/O=Zentra Test/CN=Loop Y" -days 3650 -config pki.cnf \
  -extensions root -out loopY.self.pem
openssl req -new -key loopX.key -subj "/C=XX/O=Zentra Test/CN=Loop X" -config pki.cnf -out loopX.csr
openssl req -new -key loopY.key -subj "/C=XX/O=Zentra Test/CN=Loop Y" -config pki.cnf -out loopY.csr
openssl x509 -req -in loopX.csr -CA loopY.self.pem -CAkey loopY.key -set_serial 301 -days 3650 -sha256 \
  -extfile pki.cnf -extensions ca -outform DER -out loopX.der 2>/dev/null
openssl x509 -req -in loopY.csr -CA loopX.self.pem -CAkey loopX.key -set_serial 302 -days 3650 -sha256 \
  -extfile pki.cnf -extensions ca -outform DER -out loopY.der 2>/dev/null
# A signature whose time-stamp imprint covers the content instead of the
# signature value, and one without a token.
openssl ts -query -data content.bin -sha256 -cert -no_nonce -out bad.tsq 2>/dev/null
openssl ts -reply -config pki.cnf -section tsa_cfg -queryfile bad.tsq -signer tsaA.pem -inkey tsaA.key \
  -chain caA.pem -token_out -out badimprint.token.der 2>/dev/null
"$helper" attach sigA.notoken.der badimprint.token.der sigA.badimprint.der

# JSON vouchers: embedded content of the voucher type, time-stamped; one by a
# voucher-signing certificate, one by the code signer.
issue voucherA caA voucher "/C=XX/O=Zentra Test/CN=Voucher Signer A" 34 2048
openssl x509 -in voucherA.pem -outform DER -out voucherA.der
printf '{"voucher":{"serial-number":"ZT-0001","created-on":"2026-01-01T00:00:00Z","assertion":"verified"}}' \
  > voucher.json
voucher() {
  local signer=$1 base=$2
  openssl cms -sign -nodetach -binary -econtent_type 1.2.840.113549.1.9.16.1.40 -in voucher.json \
    -signer "$signer.pem" -inkey "$signer.key" -certfile caA.pem -md sha256 -nosmimecap -outform DER \
    -out "$base.notoken.der"
  local imprint
  imprint=$("$helper" imprint "$base.notoken.der" sha256)
  openssl ts -query -digest "$imprint" -sha256 -cert -no_nonce -out "$base.tsq" 2>/dev/null
  openssl ts -reply -config pki.cnf -section tsa_cfg -queryfile "$base.tsq" -signer tsaA.pem -inkey tsaA.key \
    -chain caA.pem -token_out -out "$base.token.der" 2>/dev/null
  "$helper" attach "$base.notoken.der" "$base.token.der" "$base.der"
}
voucher voucherA voucherA.cms
voucher signerA voucherBySigner.cms
# Update-list material: the current file whose root CRL lists the
# intermediate (superseded, later) and a CRL file of a second issuer.
cat rootA.caSuperseded.crl.pem caA.crl.pem caA.pem > crlA.rootRevokes.pem
cat rootA.crl.pem caA.hiNum.crl.pem caA.pem > crlA.hiNum.pem

# Key usages of two octets.
issue signerKA caA signer_ka "/C=XX/O=Org1/CN=Key Agreement Signer" 35 2048
sign signerKA caA tsaA sigKA content.bin
issue decipherOnly caA decipher_only "/C=XX/O=Org1/CN=Decipher Only" 36 2048
issue caKU rootA ca_ku "/C=XX/O=Zentra Test/CN=Test CA KU" 17 2048
issue signerKU caKU signer "/C=XX/O=Org1/CN=Signer KU" 32 2048
crl caKU caKU ""
# The signature carries both CAs: the signer's and the time-stamp signer's.
cat caKU.pem caA.pem > caKU.chain.pem
sign signerKU caKU.chain tsaA sigKU content.bin
# A key rollover under root A: the old CA (serial 24, expiring after a day)
# issued the signer; the new CA of the same name (serial 25) signs the
# name's CRL. The root's CRL may revoke the old CA.
issue caOld rootA ca "/C=XX/O=Zentra Test/CN=Test CA R" 24 2048 -days 1
issue caNew rootA ca "/C=XX/O=Zentra Test/CN=Test CA R" 25 2048
issue signerR caOld signer "/C=XX/O=Org1/CN=Signer R" 48 2048
crl caNew caR ""
revoked_line 18 "$past" keyCompromise > idx; crl rootA rootA.caOldCompromised idx
rm -f idx
# Indirect CRLs: the intermediate's own, and a sibling CA's.
issue caS rootA ca "/C=XX/O=Zentra Test/CN=Test CA S" 26 2048
INDIRECT=1 crl caA caA.indirect ""
INDIRECT=1 crl caS caS.indirect ""
# A certificate naming the intermediate as issuer, signed by another key of
# that name, carried by an otherwise good signature.
key rogueCa 2048
openssl req -x509 -new -key rogueCa.key -subj "/C=XX/O=Zentra Test/CN=Test CA A" -days 3650 -config pki.cnf \
  -extensions root -out rogueCa.pem
issue rogue rogueCa signer "/C=XX/O=Org1/CN=Rogue" 49 2048
cat caA.pem rogue.pem > caA.rogue.pem
sign signerA caA.rogue tsaA sigA.rogue content.bin
# A renewal of one CA key under root A: the old certificate (serial 27)
# expired before the PKI was made, the new one (serial 28) of the same name
# and key is current. The key issued signerN and signs the name's CRL caN.
# CRL files and signatures carry both certificates, in either order.
key caRenew 2048
openssl req -new -key caRenew.key -subj "/C=XX/O=Zentra Test/CN=Test CA N" -config pki.cnf -out caRenew.csr
: > renew.index
echo 1B > renew.serial
cat > renew.ca.cnf <<'CNF'
[ca_sect]
database = renew.index
serial = renew.serial
new_certs_dir = .
default_md = sha256
policy = any
unique_subject = no
[any]
countryName = optional
organizationName = optional
commonName = supplied
CNF
openssl ca -batch -notext -preserveDN -config renew.ca.cnf -name ca_sect -keyfile rootA.key -cert rootA.pem \
  -in caRenew.csr -startdate 200101000000Z -enddate 210101000000Z -extfile pki.cnf -extensions ca \
  -out caRenewOld.pem 2>/dev/null
openssl ca -batch -notext -preserveDN -config renew.ca.cnf -name ca_sect -keyfile rootA.key -cert rootA.pem \
  -in caRenew.csr -days 3650 -extfile pki.cnf -extensions ca -out caRenewNew.pem 2>/dev/null
rm -f renew.* ./1B.pem ./1C.pem
cp caRenew.key caRenewNew.key
issue signerN caRenewNew signer "/C=XX/O=Org1/CN=Signer N" 50 2048
crl caRenewNew caN ""
cat caRenewOld.pem caRenewNew.pem caA.pem > caRenew.oldFirst.pem
cat caRenewNew.pem caRenewOld.pem caA.pem > caRenew.newFirst.pem
sign signerN caRenew.oldFirst tsaA sigN.oldFirst content.bin
sign signerN caRenew.newFirst tsaA sigN.newFirst content.bin
cat caRenewOld.pem > caRenew.oldOnly.pem
cat caA.pem >> caRenew.oldOnly.pem
sign signerN caRenew.oldOnly tsaA sigN.oldOnly content.bin
cat rootA.crl.pem caA.crl.pem caN.crl.pem caRenewOld.pem caRenewNew.pem caA.pem > crlN.oldFirst.pem
cat rootA.crl.pem caA.crl.pem caN.crl.pem caRenewNew.pem caRenewOld.pem caA.pem > crlN.newFirst.pem
cat rootA.crl.pem caA.crl.pem caN.crl.pem caA.pem > crlN.noCa.pem
for c in signerKA decipherOnly caKU signerKU caOld caNew signerR caS rogue caRenewOld caRenewNew signerN; do
  openssl x509 -in "$c.pem" -outform DER -out "$c.der"
done

rm -f ./*.csr ./*.tsq
cd ..
rm -rf "$out"
mv "$work" "$out"
