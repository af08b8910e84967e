#!/usr/bin/env bash
# A key agent installation to try by hand, made as `make demo` makes its own:
#
#   scripts/keyagent-quickstart.sh <folder>
#
# It writes into <folder>: the test PKI (pki/), a configuration built from the
# agent's defaults and signed with a new key store (conf.ini, ks/ks.dat and
# its backup), the certificate directories, the plug-in where the agent looks
# for it, and three scripts:
#   run.sh    starts the agent in the foreground (Ctrl-C or SIGTERM stops it);
#             as root it runs as user 65534, since the agent refuses root
#   edit.sh   changes one setting with the agent's editor (as run.sh's user):
#             edit.sh -s <section> -n <name> -v <value>
#   peers.sh  plays the crypto file system (port KEYAGENT_CFS_PORT, default
#             23456) and a key vault on the next port: a die-id request and
#             one relayed exchange pair; it prints "relay done" and exits 0
#             only when the agent relayed both
# (`keyvault_demo free-port` of the build prints a free port for
# KEYAGENT_CFS_PORT.)
# The programs come from build/release (ZENTRA_SIM_BUILD to change it).
set -euo pipefail
[[ $# -eq 1 && $1 != -h && $1 != --help ]] || { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; [[ $# -eq 1 ]]; exit $?; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The agent looks for its plug-in in the lib/ beside the folder its program
# really is in, so the build is taken where bin/ leads, links resolved.
build=$(cd -P "${ZENTRA_SIM_BUILD:-$repo/build/release}/bin/.." 2>/dev/null && pwd -P) || build=
if [[ -z $build || ! -x $build/bin/keyagent || ! -x $build/bin/keyvault_demo ]]; then
  echo "keyagent-quickstart: no keyagent in ${ZENTRA_SIM_BUILD:-build/release}; run 'make release' first" >&2
  exit 1
fi
# The folder is made here (or is empty): the installation is chowned to the
# agent's user when run as root, which must never reach files of others.
if [[ -e $1 && ( ! -d $1 || -L $1 || -n $(ls -A "$1") ) ]]; then
  echo "keyagent-quickstart: $1 exists and is not an empty folder; name a new one" >&2
  exit 2
fi
dir=$(mkdir -p "$1" && cd "$1" && pwd -P)
cfs_port=${KEYAGENT_CFS_PORT:-23456}
if ! [[ $cfs_port =~ ^[0-9]+$ ]] || ((cfs_port < 1024 || cfs_port > 65534)); then
  echo "keyagent-quickstart: KEYAGENT_CFS_PORT must be 1024..65534" >&2
  exit 2
fi
vault_port=$((cfs_port + 1))

sh "$repo/keyagent/tests/pki/make_test_pki.sh" "$dir/pki" >/dev/null
"$build/bin/keyvault_demo" prepare "$dir" "$dir/pki" "$cfs_port" "$vault_port"
# The agent loads its plug-in from the library folder beside its program,
# below its host tree (ZENTRA_SYSROOT).
mkdir -p "$dir$build/lib"
cp "$build/lib/libkeyvault.so" "$dir$build/lib/"
# What a clean start reads besides: the CRLs of both CAs of the vault's
# chain (valid a year; the agent checks them and watches their dates) and
# its own process entries, which it looks up below the host tree.
(cd "$dir/pki" && for ca in inter root; do
  openssl ca -config ca.cnf -gencrl -crldays 365 -keyfile "$ca.key" -cert "$ca.pem" -out "$ca.year.crl" 2>/dev/null
done)
cat "$dir/pki/inter.year.crl" "$dir/pki/root.year.crl" > "$dir/vault/main/service.crl"
ln -s /proc "$dir/proc"

as_agent=""
if [[ $(id -u) == 0 ]]; then
  chown -R 65534:65534 "$dir"
  as_agent="setpriv --reuid=65534 --regid=65534 --clear-groups"
  "$repo/scripts/check-agent-reach.sh" "$build/bin" "$dir"
fi
cat > "$dir/run.sh" <<RUN
#!/bin/sh
# Starts the key agent on this installation; its logs are in $dir/logs.
exec env HOME="$dir/home" ZENTRA_SYSROOT="$dir" $as_agent "$build/bin/keyagent" "$dir/conf.ini" "$dir/ks/ks.dat"
RUN
cat > "$dir/edit.sh" <<EDIT
#!/bin/sh
# Changes one setting with the agent's editor, which re-signs the configuration:
#   edit.sh -s <section> -n <name> -v <value>
exec env HOME="$dir/home" ZENTRA_SYSROOT="$dir" $as_agent "$build/bin/keyagent" -c "$dir/conf.ini" -k "$dir/ks/ks.dat" "\$@"
EDIT
cat > "$dir/peers.sh" <<PEERS
#!/bin/sh
# The crypto file system and a key vault talking to the running agent.
exec "$build/bin/keyvault_demo" peers "$dir/pki" $cfs_port $vault_port
PEERS
chmod 0755 "$dir/run.sh" "$dir/edit.sh" "$dir/peers.sh"
echo "keyagent-quickstart: installation in $dir (CFS port $cfs_port, vault port $vault_port); start it with $dir/run.sh, then run $dir/peers.sh"
