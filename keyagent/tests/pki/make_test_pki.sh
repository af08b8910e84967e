#!/bin/sh
# Builds the key agent's test PKI with the openssl command line into the
# folder given (created if missing). Everything is made fresh; nothing of it
# is kept in the repository.
#   root.pem / root.key        RSA-3072 root CA (sha256)
#   inter.pem / inter.key      RSA-3072 intermediate CA, signed by root
#   leaf.pem / leaf.key        RSA-3072 end entity, signed by inter (CN localhost)
#   revoked.pem / revoked.key  RSA-3072 end entity, signed by inter, revoked
#   chain.pem                  inter + root
#   rsa2048.pem, p256.pem, ed25519.pem, sha1.pem, v1.pem (+ .key): policy cases
#                              (p256 and ed25519 are self-signed)
#   other_root.pem / other_leaf.pem (+ .key): a second, unrelated CA
#   inter.crl                  CRL of inter revoking revoked.pem
#   expired.crl                CRL of inter whose nextUpdate has passed
set -eu
out=$1
mkdir -p "$out"
cd "$out"

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth, clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
CNF

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }
csr() { openssl req -new -key "$1.key" -subj "/C=US/O=Keyagent Test/CN=$2" -out "$1.csr"; }
sign() { # name issuer ext digest [days]
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -extfile ext.cnf \
    -extensions "$3" -"$4" -days "${5:-3650}" -out "$1.pem" 2>/dev/null
}

rsa root 3072
openssl req -x509 -new -key root.key -subj "/C=US/O=Keyagent Test/CN=Keyagent Test Root" -days 3650 \
  -sha256 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out root.pem
rsa inter 3072; csr inter "Keyagent Test Intermediate"; sign inter root ca sha256
rsa leaf 3072; csr leaf localhost; sign leaf inter leaf sha256
rsa revoked 3072; csr revoked revoked; sign revoked inter leaf sha256
cat inter.pem root.pem > chain.pem

rsa rsa2048 2048; csr rsa2048 rsa2048; sign rsa2048 root leaf sha256
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key 2>/dev/null
openssl req -x509 -new -key p256.key -subj "/CN=p256" -days 3650 -sha256 -out p256.pem
openssl genpkey -algorithm ED25519 -out ed25519.key
openssl req -x509 -new -key ed25519.key -subj "/CN=ed25519" -days 3650 -out ed25519.pem
rsa sha1 3072; csr sha1 sha1; sign sha1 root leaf sha1
# Version 1: no extensions at all.
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -sha256 -days 3650 \
  -out v1.pem 2>/dev/null
cp leaf.key v1.key

rsa other_root 3072
openssl req -x509 -new -key other_root.key -subj "/CN=Other Test Root" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out other_root.pem
rsa other_leaf 3072; csr other_leaf localhost; sign other_leaf other_root leaf sha256

# CRLs of the intermediate CA.
mkdir -p ca
: > ca/index.txt
echo 1000 > ca/crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $PWD/ca/index.txt
crlnumber = $PWD/ca/crlnumber
default_md = sha256
default_crl_days = 30
CNF
openssl ca -config ca.cnf -revoke revoked.pem -keyfile inter.key -cert inter.pem 2>/dev/null
openssl ca -config ca.cnf -gencrl -keyfile inter.key -cert inter.pem -out inter.crl 2>/dev/null
openssl ca -config ca.cnf -gencrl -keyfile inter.key -cert inter.pem -crl_lastupdate 20200101000000Z \
  -crl_nextupdate 20200201000000Z -out expired.crl 2>/dev/null
# One file of the root and the intermediate CRL, so chains are checked whole.
openssl ca -config ca.cnf -gencrl -keyfile root.key -cert root.pem -out root.crl 2>/dev/null
cat inter.crl root.crl > chain.crl
rm -f ./*.csr ./*.srl
