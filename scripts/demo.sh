#!/usr/bin/env bash
# Shows what the built deliverables do: scripts/demo.sh <build dir>
set -euo pipefail
build=${1:-build/release}
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

echo "== libboundsafe: the bounds-checked functions and what they refuse"
"$build/bin/bounds_demo"

echo
echo "== libvcmi: the card library on the simulated machine (platform/machines/default.machine)"
# The library's log files and host probes go to a scratch host tree, not /var/log.
root="$build/demo-root"
rm -rf "$root"
mkdir -p "$root/proc/self" "$root/etc"
echo "0::/" > "$root/proc/self/cgroup"
getent passwd "$(id -u)" > "$root/etc/passwd" || true
# The host's view of the machine: its PCI tree, slot table and lock folders.
"$build/bin/zentra_sim_host" "$root"
ZENTRA_SYSROOT="$root" "$build/bin/vcmi_demo"
echo "-- with the driver failing the temperature of logic id 3 (code 7):"
ZENTRA_SYSROOT="$root" ZENTRA_SIM_FORCE="vsmi_get_device_temperature@3=7" "$build/bin/vcmi_demo" | tail -n 1
echo "-- the error log line it left ($root/var/log/cardtools_LOG_ERR.log):"
cat "$root"/var/log/cardtools_LOG_ERR.log* 2>/dev/null || true

echo
echo "== libvcmi: each card's MCU and the host's board EEPROM (simulated i2c-dev, preloaded)"
mkdir -p "$root/dev"
: > "$root/dev/i2c-0"
rm -f "$root/i2c-bus.log"
ZENTRA_SYSROOT="$root" ZENTRA_SIM_I2C_LOG="$root/i2c-bus.log" \
  LD_PRELOAD="$build/lib/libzentra_i2cdev_sim.so" "$build/bin/vcmi_mcu_demo"
echo "-- the transfers on bus 0 ($root/i2c-bus.log): page pieces, each read back"
cat "$root/i2c-bus.log"

echo
echo "== npuctl: the card tool on the same machine"
ZENTRA_SYSROOT="$root" "$build/bin/npuctl" -v
ZENTRA_SYSROOT="$root" "$build/bin/npuctl" -h
echo "-- a card id the machine does not have:"
status=0
out=$(ZENTRA_SYSROOT="$root" "$build/bin/npuctl" info -t temp -i 9) || status=$?
printf '%s\n' "$out" | head -n 2
echo "(exit status $status: -9001, invalid parameter)"

echo
echo "== npuctl info: one chip's hardware status (card 0, chip 0 unless said)"
npuctl_run() {
  local status=0
  ZENTRA_SYSROOT="$root" "$build/bin/npuctl" "$@" || status=$?
  echo "(exit status $status)"
}
for type in temp board volt memory usages ecc flash; do
  echo "-- npuctl info -t $type -i 0 -c 0"
  npuctl_run info -t "$type" -i 0 -c 0
done
echo "-- npuctl info -t health -i 1 -c 0 (a chip that reports an error code)"
npuctl_run info -t health -i 1 -c 0
echo "-- npuctl info -t power -i 0 -c 0 (finch chips leave their power to the card's MCU)"
npuctl_run info -t power -i 0 -c 0
echo "-- npuctl info -t power -i 0 -c 2 (the card's MCU)"
npuctl_run info -t power -i 0 -c 2
echo "-- npuctl info -t temp -i 0 -c 2 (the MCU reads the card's temperature sensors)"
npuctl_run info -t temp -i 0 -c 2
echo "-- npuctl info -t temp -i 0 -c 0 with the driver failing the chip's temperature (code 7):"
rm -f "$root"/var/log/cardtools_LOG_ERR.log*
status=0
ZENTRA_SYSROOT="$root" ZENTRA_SIM_FORCE="vsmi_get_device_temperature@0=7" \
  "$build/bin/npuctl" info -t temp -i 0 -c 0 || status=$?
echo "(exit status $status: the low byte of the tool's code)"
echo "-- the error log lines it left:"
cat "$root"/var/log/cardtools_LOG_ERR.log* 2>/dev/null || true

echo
echo "== npuctl set: a chip setting behind its question (root)"
set_run() {
  local answer=$1 status=0
  shift
  printf '%s\n' "$answer" | ZENTRA_SYSROOT="$root" ZENTRA_SIM_UID=0 "$build/bin/npuctl" "$@" || status=$?
  echo "(exit status $status)"
}
echo "-- npuctl set -t device-share -i 0 -c 0 -d 1, answered Y"
set_run Y set -t device-share -i 0 -c 0 -d 1
echo "-- the same, answered yes (only Y or y goes on)"
set_run yes set -t device-share -i 0 -c 0 -d 1
echo "-- the audit lines it left ($root/var/log/cardtools_LOG_OP.log):"
tail -n 2 "$root/var/log/cardtools_LOG_OP.log" 2>/dev/null || true

echo
echo "== npuctl upgrade: a signed MCU package on a finch card (root, scratch host tree)"
# The package is made with the openssl command line from the build's test
# PKI, whose roots are the anchors this build trusts.
uroot="$build/demo-upgrade-root"
rm -rf "$uroot"
mkdir -p "$uroot/proc/self" "$uroot/etc" "$uroot/bin" "$uroot/run" "$uroot/sim" "$uroot/work"
echo "0::/" > "$uroot/proc/self/cgroup"
echo "root:x:0:0:root:/root:/bin/sh" > "$uroot/etc/passwd"
ln -s /bin/tar "$uroot/bin/tar"
cat > "$uroot/finch.machine" <<'MACHINE'
[machine]
platform = ep

[card 0]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500

[chip 0]
card = 0
pci_address = 0000:81:00.0

[mcu 0]
board_id = 177
reply.26 = 0 100
reply.5 = 1 2 10
MACHINE
ZENTRA_SIM_MACHINE="$uroot/finch.machine" "$build/bin/zentra_sim_host" "$uroot"
upki="$build/share/cms-test-pki"
usign() { bash "$build/share/npuctl/sign-upgrade-file.sh" "$upki" "$build/bin/cms_pki_helper" A "$@"; }
cat "$upki/rootA.crl.der" "$upki/caA.crl.der" "$upki/caA.der" > "$uroot/work/crl.der"
seq 1 3000 > "$uroot/work/firmware.bin"
usign "$uroot/work/firmware.bin" "$uroot/work/crl.der" "$uroot/work/mcu.bin"
tar -czf "$uroot/work/mcu.tar.gz" -C "$uroot/work" mcu.bin
len=$(stat -c %s "$uroot/work/mcu.tar.gz")
le32=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((len & 255)) $((len >> 8 & 255)) $((len >> 16 & 255)) $((len >> 24)))
{
  head -c 44 /dev/zero       # payload head
  head -c 297 /dev/zero      # record header: length at 297, name at 301
  printf "$le32"
  printf 'mcu.tar.gz'
  head -c 238 /dev/zero
  cat "$uroot/work/mcu.tar.gz"
} > "$uroot/work/payload.bin"
usign "$uroot/work/payload.bin" "$uroot/work/crl.der" "$uroot/work/good.hpm"
upgrade_run() {
  local status=0
  ZENTRA_SYSROOT="$uroot" ZENTRA_SIM_MACHINE="$uroot/finch.machine" ZENTRA_SIM_UID=0 \
    ZENTRA_SIM_MCU_STORE="$uroot/sim" ZENTRA_SLEEP_SCALE=0 "$build/bin/npuctl" "$@" || status=$?
  echo "(exit status $status)"
}
echo "-- npuctl upgrade -t mcu -i 0 -f good.hpm"
upgrade_run upgrade -t mcu -i 0 -f "$uroot/work/good.hpm"
cmp -s "$uroot/work/mcu.bin" "$uroot/sim/mcu0.24" && echo "-- the MCU holds the package's mcu.bin"
echo "-- the local CRL store it created: $(stat -c '%a %n' "$uroot/etc/vlmsipcrl/zentrasip.crl")"
echo "-- the same package with one payload byte changed:"
cp "$uroot/work/good.hpm" "$uroot/work/bad.hpm"
printf 'X' | dd of="$uroot/work/bad.hpm" bs=1 seek=$(( $(stat -c %s "$uroot/work/bad.hpm") - 5 )) conv=notrunc 2>/dev/null
upgrade_run upgrade -t mcu -i 0 -f "$uroot/work/bad.hpm"
echo "-- npuctl upgrade -b mcu -i 0, then -a mcu -i 0"
upgrade_run upgrade -b mcu -i 0
upgrade_run upgrade -a mcu -i 0

echo
echo "== npuctl upgrade -t bootloader: a station board's MCU on SMBus (scratch host tree)"
broot="$build/demo-bootloader-root"
rm -rf "$broot"
mkdir -p "$broot/proc/self" "$broot/etc" "$broot/run" "$broot/sim"
echo "0::/" > "$broot/proc/self/cgroup"
echo "root:x:0:0:root:/root:/bin/sh" > "$broot/etc/passwd"
bmachine="$(cd "$(dirname "$0")/.." && pwd)/card/cli/tests/machines/station_bootloader.machine"
ZENTRA_SIM_MACHINE="$bmachine" "$build/bin/zentra_sim_host" "$broot"
seq 1 2000 > "$broot/boot.bin"
bstatus=0
ZENTRA_SYSROOT="$broot" ZENTRA_SIM_MACHINE="$bmachine" ZENTRA_SIM_UID=0 ZENTRA_SIM_MCU_STORE="$broot/sim" \
  ZENTRA_SLEEP_SCALE=0 LD_PRELOAD="$build/lib/libzentra_i2cdev_sim.so" \
  "$build/bin/npuctl" upgrade -t bootloader -i 0 -f "$broot/boot.bin" || bstatus=$?
echo "(exit status $bstatus)"
cmp -s "$broot/boot.bin" "$broot/sim/mcu0.24" && echo "-- the MCU holds the image"
echo "-- the 40-byte header that started it (version 1, length, SHA-256 of the image):"
od -An -tx1 -v "$broot/sim/mcu0.1288"
echo "-- sha256sum: $(sha256sum < "$broot/boot.bin")"

echo
echo "== npuctl info: the whole system (summary, chip mapping, topology) and one card"
echo "-- npuctl info"
npuctl_run info
echo "-- npuctl info -m"
npuctl_run info -m
echo "-- npuctl info -t temp -i 1 (each chip, then the card's MCU)"
npuctl_run info -t temp -i 1
echo "-- npuctl info -t topo (from the host's PCI tree: one card on each NUMA node)"
npuctl_run info -t topo

echo
echo "== imgcheck: CRL files of the generated test PKI, run as root in a scratch host tree"
pki="$build/share/cms-test-pki"
croot="$build/demo-imgcheck-root"
rm -rf "$croot"
mkdir -p "$croot/etc" "$croot/var/log"
echo "root:x:0:0:root:/root:/bin/sh" > "$croot/etc/passwd"
imgcheck_run() {
  local status=0
  ZENTRA_SYSROOT="$croot" ZENTRA_SIM_UID=0 "$build/bin/imgcheck" "$@" || status=$?
  echo "(exit status $status)"
}
imgcheck_run --help
echo "-- imgcheck 2 crlA.pem: the file compared with itself, valid under anchor 0"
imgcheck_run 2 "$pki/crlA.pem"
echo "-- imgcheck 1 crlA.v2.pem crlA.pem: the first file is newer"
imgcheck_run 1 "$pki/crlA.v2.pem" "$pki/crlA.pem"
echo "-- imgcheck 2 crlA.nocert.pem: CRLs without the CA that signed them, invalid under both anchors"
imgcheck_run 2 "$pki/crlA.nocert.pem"
echo "-- the last lines of its operation log ($croot/var/log/upgradetool/upgrade_crl.log):"
grep -v '^$' "$croot/var/log/upgradetool/upgrade_crl.log" | tail -n 4

echo
echo "== kynpureport: the device log report tool's command line on the same machine"
kyn_run() {
  local status=0
  echo "-- kynpureport $*"
  ZENTRA_SYSROOT="$root" "$build/bin/kynpureport" "$@" || status=$?
  echo "(exit status $status)"
}
kyn_run version
kyn_run config --set --aic_switch 0 --coreid 1,2,2
kyn_run config --get -d 9
kyn_run report --permanent --bbox_num 0
kyn_run report --all extra

echo
echo "== keyagent: the key vault scenario (CFS service without TLS on 127.0.0.1, vault over TLS)"
ka="$(cd "$build" && pwd -P)/demo-keyagent"
rm -rf "$ka"
mkdir -p "$ka"
pki="$build/testdata/keyagent_pki"
[ -f "$pki/made" ] || { sh "$(dirname "$0")/../keyagent/tests/pki/make_test_pki.sh" "$pki" && touch "$pki/made"; }
cfs_port=$((20000 + RANDOM % 20000))
vault_port=$((cfs_port + 1))
"$build/bin/keyvault_demo" prepare "$ka" "$pki" "$cfs_port" "$vault_port"
# The agent takes its plug-in from the library folder beside its program, below the scratch root.
libdir=$(cd "$build/lib" && pwd -P)
mkdir -p "$ka$libdir"
cp "$build/lib/libkeyvault.so" "$ka$libdir/"
as_agent=()
if [ "$(id -u)" = 0 ]; then
  # The agent refuses to run as root.
  chown -R 65534:65534 "$ka"
  as_agent=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "$(dirname "$0")/check-agent-reach.sh" "$build/bin" "$ka"
fi
HOME="$ka/home" ZENTRA_SYSROOT="$ka" "${as_agent[@]}" "$build/bin/keyagent" "$ka/conf.ini" "$ka/ks/ks.dat" \
  > "$ka/agent.out" 2>&1 &
agent=$!
for _ in $(seq 1 100); do
  grep -q "keyagent started." "$ka/logs/keyagent_run.log" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "keyagent started." "$ka/logs/keyagent_run.log" 2>/dev/null; then
  echo "keyagent did not start within 10 s; the first lines it printed:" >&2
  head -n 5 "$ka/agent.out" >&2
  kill -TERM "$agent" 2>/dev/null || true
  exit 1
fi
peers_status=0
"$build/bin/keyvault_demo" peers "$pki" "$cfs_port" "$vault_port" || peers_status=$?
kill -TERM "$agent"
status=0
wait "$agent" || status=$?
echo "(keyagent stopped by SIGTERM, exit status $status)"
echo "-- its operation log ($ka/logs/keyagent_operation.log):"
tail -n 2 "$ka/logs/keyagent_operation.log"
if [ "$peers_status" != 0 ]; then
  echo "demo: the key vault scenario failed (keyvault_demo peers exited $peers_status)" >&2
  exit "$peers_status"
fi

echo
echo "== keyagent: the configuration editor and the certificate commands (on the installation above)"
ka_run() {
  local status=0 out
  out=$(HOME="$ka/home" ZENTRA_SYSROOT="$ka" "${as_agent[@]}" "$build/bin/keyagent" "$@" 2>&1) || status=$?
  # A refusal ends with the whole usage text; its first lines say why.
  printf '%s\n' "$out" | sed -n '/^Usage1:/q;p'
  echo "(exit status $status)"
}
conf=("$ka/conf.ini" "$ka/ks/ks.dat")
echo "-- keyagent -c conf.ini -k ks.dat -s KEYAGENT_LOG -n MaxLogFileNum -v 5 (re-signs the file)"
ka_run -c "$ka/conf.ini" -k "$ka/ks/ks.dat" -s KEYAGENT_LOG -n MaxLogFileNum -v 5
grep -E '^(MaxLogFileNum|FileCheckData) = ' "$ka/conf.ini"
echo "-- the editor's own bound: WarnFdNums must be above 500"
ka_run -c "$ka/conf.ini" -k "$ka/ks/ks.dat" -s KEYAGENT_PERFORMANCE -n WarnFdNums -v 500
echo "-- tls-client get-csr rsa:4096:sha256 'CN|Guangdong|Shenzhen|Example Corp|Key Service'"
ka_run tls-client get-csr rsa:4096:sha256 'CN|Guangdong|Shenzhen|Example Corp|Key Service' "${conf[@]}"
openssl req -in "$ka/vault/main/tmp/keyagent.csr" -noout -subject
echo "-- the test PKI's intermediate CA signs it; tls-client set-cert 'issued.pem root_ca.pem inter_ca.pem'"
openssl x509 -req -in "$ka/vault/main/tmp/keyagent.csr" -CA "$pki/inter.pem" -CAkey "$pki/inter.key" \
  -set_serial 4096 -days 30 -extfile "$pki/ext.cnf" -extensions leaf -out "$ka/issued.pem" 2>/dev/null
cp "$pki/root.pem" "$ka/root_ca.pem"
cp "$pki/inter.pem" "$ka/inter_ca.pem"
ka_run tls-client set-cert "$ka/issued.pem $ka/root_ca.pem $ka/inter_ca.pem" "${conf[@]}"
echo "-- the main certificate directory now (mirrored in the backup):"
ls "$ka/vault/main"
echo "-- a chain whose root is not the issuer's is refused and the directory put back (909):"
ka_run tls-client set-cert "$ka/issued.pem $pki/other_root.pem" "${conf[@]}"
ka_run tls-client cert-info "${conf[@]}"

echo
echo "== libztrace_server: a traced program's save reaching the host over the HDC stand-in"
# Three processes: the device daemon's part (the library loaded and started),
# the host test client on its long link, and a device program that saves
# through libztrace. Their files live in a scratch host tree.
(
  troot="$build/demo-trace"
  rm -rf "$troot"
  mkdir -p "$troot/usr/ylog" "$troot/etc"
  echo "VlmKoAiUser:x:$(id -g):" > "$troot/etc/group"
  getent passwd "$(id -u)" > "$troot/etc/passwd" || true
  printf '[machine]\n[chip 5]\n' > "$troot/trace.machine"
  export ZENTRA_SYSROOT="$troot" ZENTRA_SIM_MACHINE="$troot/trace.machine" ZENTRA_SIM_YLOG="$troot/ylog.txt"
  mkfifo "$troot/server.in" "$troot/client.in" "$troot/client.out"
  "$build/bin/ztrace_server_harness" "$build/lib/libztrace_server.so" < "$troot/server.in" > "$troot/server.out" &
  server=$!
  exec 7> "$troot/server.in"
  "$build/bin/ztrace_host_client" < "$troot/client.in" > "$troot/client.out" &
  client=$!
  exec 8> "$troot/client.in" 9< "$troot/client.out"
  # One client command; its answer lines up to the one that ends it.
  host() {
    echo "$*" >&8
    local line
    while read -r -t 10 line <&9; do
      echo "   $line" | cut -c 1-150
      case "$line" in
        event*|open*|end-msg|timeout|closed*|marker|rc*|*failed) break ;;
      esac
    done
  }
  for _ in $(seq 100); do
    grep -q '^process=' "$troot/server.out" 2>/dev/null && break
    sleep 0.1
  done
  echo "-- the daemon starts the server for every chip of the machine: $(cat "$troot/server.out")"
  for _ in $(seq 50); do
    echo "hello 5" >&8
    first=""
    read -r -t 10 first <&9 || true
    [ "$first" = "${first#hello}" ] || { read -r -t 10 _ <&9 || true; break; }
    sleep 0.1
  done
  echo "-- host (pid $client): hello on device 5"
  host hello 5
  echo "-- host: a long link on device 5, draining up to 5 s after its end"
  host open 5 5000
  sleep 0.3
  echo "-- device: ztrace_client_prog saves its tracer objects for host process $client"
  "$build/bin/ztrace_client_prog" save 1 5 "$client"
  echo "-- host reads its long link (data shown in hex, cut)"
  for _ in 1 2 3 4 5 6; do host read 2000; done
  echo "-- host: end request on a short link, then the daemon stops the server"
  host end 5
  exec 7>&- 8>&-
  wait "$server" "$client"
  echo "   daemon: $(tail -n 1 "$troot/server.out")"
)

echo
echo "== kynpureport: configuration requests and a one-shot log export on a two-device machine"
# The device end (kyn_device_sim) answers from a device folder; the export
# tree lands in a scratch working folder.
(
  kroot="$(cd "$build" && pwd)/demo-kyn"
  rm -rf "$kroot"
  mkdir -p "$kroot/work" "$kroot/device/dev0/files/ylog" "$kroot/device/dev1/files/message"
  printf '[machine]\nplatform = ep\nhost_driver_log.kern.log = host kernel lines\n\n[card 0]\nslot = 0\n\n[chip 0]\ncard = 0\nboot_status = 3\n\n[chip 1]\ncard = 0\nboot_status = 3\n' \
    > "$kroot/kyn.machine"
  printf 'icache:256,singlecommit:0|Global:INFO,Event:ENABLE,FMK:DEBUG' > "$kroot/device/dev0/config.txt"
  echo "device 0 application log" > "$kroot/device/dev0/files/ylog/device-app.log"
  echo "device 1 system messages" > "$kroot/device/dev1/files/message/messages"
  export ZENTRA_SYSROOT="$kroot" ZENTRA_SIM_MACHINE="$kroot/kyn.machine" ZENTRA_SIM_YLOG="$kroot/ylog.txt" ZENTRA_SIM_UID=0
  "$build/bin/kyn_device_sim" "$kroot/device" > "$kroot/device.out" &
  sim=$!
  for _ in $(seq 100); do
    grep -q ready "$kroot/device.out" 2>/dev/null && break
    sleep 0.1
  done
  echo "-- kynpureport config --get -d 0"
  "$build/bin/kynpureport" config --get -d 0 || true
  echo "-- kynpureport config --set --singlecommit 1 -d 1"
  "$build/bin/kynpureport" config --set --singlecommit 1 -d 1 || true
  echo "-- kynpureport report --print 1 (in the scratch folder work/)"
  kyn="$(cd "$build/bin" && pwd)/kynpureport"
  (cd "$kroot/work" && "$kyn" report --print 1) || true
  echo "-- the export tree:"
  (cd "$kroot/work" && find . -mindepth 1 | sort | sed 's/^/   /')
  kill "$sim"
  wait "$sim" 2>/dev/null || true
)

echo
echo "== kynpureport report --permanent: a continuous export until the devices go away"
# Device 0 streams two log packets, pushes a file and raises a fault event;
# both devices go away after a while, and the run ends on its own.
(
  kroot="$(cd "$build" && pwd)/demo-kyn-permanent"
  rm -rf "$kroot"
  mkdir -p "$kroot/work" "$kroot/device/dev0/files" "$kroot/device/dev1/files"
  printf '[machine]\nplatform = ep\nfault_event_feed = %s\n\n[card 0]\nslot = 0\n\n[chip 0]\ncard = 0\n\n[chip 1]\ncard = 0\n' \
    "$kroot/device/fault_events" > "$kroot/kyn.machine"
  echo "stack of a crashed task" > "$kroot/device/dev0/core.txt"
  printf 'accept\npacket 2 0 run log line one\npacket 3 0 event log line\nwait 500\ngone\n' > "$kroot/device/dev0/ylogd.script"
  printf 'accept\nfile stackcore/dev-os-0/udf/stackcore.demo core.txt\nfault 0x80E01801 1\nwait 800\ngone\n' \
    > "$kroot/device/dev0/files/report.script"
  printf 'accept\nwait 800\ngone\n' > "$kroot/device/dev1/ylogd.script"
  cp "$kroot/device/dev1/ylogd.script" "$kroot/device/dev1/files/report.script"
  export ZENTRA_SYSROOT="$kroot" ZENTRA_SIM_MACHINE="$kroot/kyn.machine" ZENTRA_SIM_YLOG="$kroot/ylog.txt" ZENTRA_SIM_UID=0
  export ZENTRA_SLEEP_SCALE=0.01 LD_LIBRARY_PATH="$(cd "$build/lib" && pwd)"
  "$build/bin/kyn_device_sim" "$kroot/device" > "$kroot/device.out" &
  sim=$!
  for _ in $(seq 100); do
    grep -q ready "$kroot/device.out" 2>/dev/null && break
    sleep 0.1
  done
  echo "-- kynpureport report --permanent (in the scratch folder work/)"
  kyn="$(cd "$build/bin" && pwd)/kynpureport"
  (cd "$kroot/work" && "$kyn" report --permanent) || true
  echo "-- the export tree:"
  (cd "$kroot/work" && find . -mindepth 1 | sort | sed 's/^/   /')
  kill "$sim"
  wait "$sim" 2>/dev/null || true
)

echo
echo "== black-box parsers: a sample black-box image turned into text (bbox_parse)"
broot="$build/demo-bbox"
rm -rf "$broot"
if [ -x "$build/bin/bbox_make_corpus" ]; then
  "$build/bin/bbox_make_corpus" "$broot/images"
  "$build/bin/bbox_parse" rdr "$broot/images/rdr/image" "$broot/out" > "$broot/dump.log" || true
  echo "-- $broot/out/bbox/bbox_info.txt"
  cat "$broot/out/bbox/bbox_info.txt"
  echo "-- the OS area ($broot/out/bbox/os/os_info.txt, first lines) and its PMU dump"
  head -n 8 "$broot/out/bbox/os/os_info.txt"
  cat "$broot/out/bbox/os/regs/reset_regs.txt"
  echo "-- a core's text ($broot/out/bbox/driver.txt)"
  cat "$broot/out/bbox/driver.txt"
  echo
  echo "== black-box dump: kynpureport report -t 2 on a card whose heartbeat is lost"
  # The card's black-box DDR holds the sample image; its other regions read
  # as zeros. The tool's and the dump's log go to $broot/var/log/syslog.
  head -c 4096 /dev/zero > "$broot/zero.img"
  printf '[machine]\nplatform = ep\n\n[card 0]\nslot = 0\n\n[chip 0]\ncard = 0\nboot_status = 3\ndevice_status = 4\n%b' \
    "memory.3 = images/rdr/image\nmemory.3.size = 0xF00000\nmemory.0 = zero.img\nmemory.0.size = 0x40000\nmemory.1 = zero.img\nmemory.1.size = 0x200000\nmemory.4 = zero.img\nmemory.4.size = 0x80000\n" \
    > "$broot/card.machine"
  mkdir -p "$broot/work"
  # The tool runs from its work folder: hand it absolute paths.
  broot="$(cd "$broot" && pwd)"
  kyn="$(cd "$build/bin" && pwd)/kynpureport"
  (cd "$broot/work" && ZENTRA_SYSROOT="$broot" ZENTRA_SIM_MACHINE="$broot/card.machine" ZENTRA_SIM_UID=0 \
    "$kyn" report -t 2) || true
  echo "-- the dump tree (vosk_logs):"
  (cd "$broot/work"/*/vosk_logs && find . -mindepth 1 | sort | sed 's/^/   /')
  echo "-- vosk_logs/device_info.txt and vosk_logs/device-0/history.log"
  cat "$broot/work"/*/vosk_logs/device_info.txt "$broot/work"/*/vosk_logs/device-0/history.log
else
  echo "(bbox_make_corpus is built with the tests)"
fi

# Starts the host's end of the profiling service of device 0, storing into
# folder $1, and waits until it listens; its process id is left in $receiver.
start_prof_receiver() {
  "$build/bin/prof_host_receiver" 0 "$1" &
  receiver=$!
  for _ in $(seq 100); do
    [ -e "$1/ready" ] && break
    sleep 0.1
  done
}

echo
echo "== libzentra_devprof: the AI-CPU entry points, reporting to the host over the HDC stand-in, then through the driver"
# A device program (prof_aicpu_api_device) loads the library by name, as the
# accelerator runtime does, and calls its entry points one by one, each call
# answered on one line. The host's end of the profiling service
# (prof_host_receiver) records what reaches it; without a host process to
# reach, the records go to the driver's sample channel instead.
(
  proot="$(cd "$build" && pwd)/demo-prof-aicpu"
  rm -rf "$proot"
  mkdir -p "$proot/host"
  printf '[machine]\nprof_report_file = channel143.bin\nesched_grp.prof_aicpu_grp = 7\n\n[chip 0]\n' > "$proot/card.machine"
  export ZENTRA_SIM_MACHINE="$proot/card.machine" ZENTRA_SIM_YLOG="$proot/ylog.txt" \
    ZENTRA_SIM_CALL_LOG="$proot/calls.log" ZENTRA_SLEEP_SCALE=0.1
  lib="$build/lib/libzentra_devprof.so"
  start_prof_receiver "$proot/host"
  echo "-- host: prof_host_receiver (pid $receiver) serves the profiling service of device 0"
  echo "-- device: register (device 0, host pid $receiver, channel 143, configuration 0x10003),"
  echo "   report 20 records of 64 bytes tagged ai_cpu, ask for feature bit 1, stop"
  "$build/bin/prof_aicpu_api_device" "$lib" "register:0:$receiver:143:0x10003" report:ai_cpu:64:20 \
    feature:1 stop | sed 's/^/   /'
  wait "$receiver"
  echo "-- what reached the host ($proot/host/receiver.log):"
  echo "   the records of tag ai_cpu as one file chunk, then the stop's last, empty chunk (job context cut)"
  sed 's/ ctx=.*//; s/^/   /' "$proot/host/receiver.log"
  echo "   $(stat -c '%s bytes in %n' "$proot/host/DATA_PREPROCESS.ai_cpu.bin") (20 x 64)"
  echo "-- device: the same registration for host pid 1, which serves nothing: the driver road."
  echo "   The device program then plays the driver: it starts channel 143, the runtime reports"
  echo "   300 additional records of 256 bytes, the driver stops the channel (which clears the"
  echo "   feature bits), and the runtime asks for a dictionary id."
  "$build/bin/prof_aicpu_api_device" "$lib" register:0:1:143:0x10003 drvstart:0:143 additional:300 \
    drvstop:0:143 feature:1 hash:conv2d_fwd stop | sed 's/^/   /'
  echo "-- the driver calls it made ($proot/calls.log):"
  grep -E '^(halProfSampleRegister|halEschedSubmitEvent)' "$proot/calls.log" | sed 's/^/   /'
  echo "-- what reached channel 143 ($proot/channel143.bin, read back by zdprof_channel_read):"
  "$build/bin/zdprof_channel_read" 143 "$proot/channel143.bin" | sed -n '1,3p;$p' | sed 's/^/   /'
)

echo
echo "== libzentra_devprof: the device collector, its jobs' data reaching driver channel 145"
# A device program (zdprof_collector_device) starts the library's collector
# with key:value arguments and waits until the driver lets it go. The driver
# stand-in plays the driver of channel 145 (prof_sample_drive.145): it starts
# the channel, pulls records for 150 rounds of 10 ms, then stops it. The jobs
# read /proc and run the collection script below a scratch device tree.
(
  croot="$(cd "$build" && pwd)/demo-prof-collector"
  rm -rf "$croot"
  mkdir -p "$croot/proc/4242" "$croot/usr/bin" "$croot/var"
  # The device's /proc: this machine's processor and memory lines, and one
  # process (this shell, as pid 4242).
  cat /proc/stat > "$croot/proc/stat"
  cat /proc/meminfo > "$croot/proc/meminfo"
  for f in stat statm comm; do cat "/proc/$$/$f" > "$croot/proc/4242/$f"; done
  # The collection program and script the control-CPU job runs: the script
  # plays a recording that leaves a numbered slice every 0.2 s until killed,
  # and converts a slice by printing it.
  printf '#!/bin/sh\nexec "$@"\n' > "$croot/usr/bin/sudo"
  cat > "$croot/var/prof_collect.sh" <<'SCRIPT'
#!/bin/sh
pidfile="$(dirname "$0")/record.pid"
case "$1" in
--record)
  echo $$ > "$pidfile"
  n=0
  while :; do
    printf 'slice %s: events %s at %s Hz\n  npu_sched  %s cycles\n' "$n" "$4" "$3" $((1200 + 37 * n)) > "$2.$n"
    n=$((n + 1))
    sleep 0.2
  done ;;
--script) cat "$2" ;;
--kill) [ -e "$pidfile" ] && kill "$(cat "$pidfile")"; rm -f "$pidfile" ;;
esac
exit 0
SCRIPT
  chmod 755 "$croot/usr/bin/sudo" "$croot/var/prof_collect.sh"
  printf '[machine]\nplatform = rc\nprof_report_file = channel145.bin\nesched_grp.prof_zdprof_grp = 12\nprof_sample_drive.145 = 150\n\n[chip 0]\n' \
    > "$croot/card.machine"
  export ZENTRA_SYSROOT="$croot" ZENTRA_SIM_MACHINE="$croot/card.machine" ZENTRA_SIM_YLOG="$croot/ylog.txt" \
    ZENTRA_SIM_CALL_LOG="$croot/calls.log"
  args=(dev_id:0 host_pid:4242 cpu_profiling:on aiCtrlCpuProfiling:on ai_ctrl_cpu_profiling_events:0x11,0x8
    sys_profiling:on sys_sampling_interval:100 pid_profiling:on pid_sampling_interval:100)
  echo "-- device: zdprof_collector_device ${args[*]}"
  "$build/bin/zdprof_collector_device" "${args[@]}" | sed 's/^/   /'
  echo "-- the driver's side ($croot/calls.log, the 150 pulls counted):"
  grep -E '^(halProfSampleRegister|halEschedSubmitEvent|prof_sample_drive.(start|stop)|halProfSampleDataReport)' \
    "$croot/calls.log" | sed 's/^/   /'
  echo "   $(grep -c '^prof_sample_drive.sample' "$croot/calls.log") pulls"
  echo "-- what reached channel 145 ($croot/channel145.bin), by data file (the tag is empty here):"
  read145() { "$build/bin/zdprof_channel_read" "$@" 145 "$croot/channel145.bin"; }
  read145 --files | sed 's/^/   /'
  echo "-- the control-CPU job's converted slices (data/ai_ctrl_cpu.data.), first lines:"
  read145 --text data/ai_ctrl_cpu.data. | sed -n '1,6s/^/   /p'
  echo "-- the system processor job's first sample (data/SystemCpuUsage.data.):"
  read145 --text data/SystemCpuUsage.data. | sed '/^$/,$d; s/^/   /'
  echo "-- the per-process memory job's first sample (data/4242-Memory.data.):"
  read145 --text data/4242-Memory.data. | sed '/^$/,$d; s/^/   /'
  echo "-- the collector's log ($croot/ylog.txt): the jobs it started, and its end"
  { grep 'Zdprof collector start collect' "$croot/ylog.txt"; grep -m 1 'Zdprof collector end' "$croot/ylog.txt"; } |
    sed 's/^[^)]*) /   /' || true
)

echo
echo "== libzentra_devprof: a driver-channel job, its channel's bytes read and sent to the host"
# A device program (prof_hwmem_device) runs the DDR bandwidth job: it starts
# driver channel 7 with its configuration record, the channel poller reads
# what the driver streams (here 5 MiB and 17 bytes of a pattern), and the
# job's uploader sends it over the HDC stand-in to the host's end of the
# profiling service (prof_host_receiver).
(
  hroot="$(cd "$build" && pwd)/demo-prof-hwmem"
  rm -rf "$hroot"
  mkdir -p "$hroot/host"
  printf '[chip 0]\nprof_channels = 7\nprof_channel_stream.7 = 5242897\nprof_channel_read_max.7 = 1000003\n' \
    > "$hroot/device.machine"
  export ZENTRA_SIM_MACHINE="$hroot/device.machine" ZENTRA_SIM_YLOG="$hroot/ylog.txt" \
    ZENTRA_SIM_CALL_LOG="$hroot/calls.log"
  start_prof_receiver "$hroot/host"
  echo "-- device: prof_hwmem_device $receiver (job init, process, bytes the driver still holds, uninit)"
  "$build/bin/prof_hwmem_device" "$receiver" | sed 's/^/   /'
  wait "$receiver"
  echo "-- the channel's start ($hroot/calls.log):"
  grep '^prof_drv_start' "$hroot/calls.log" | sed 's/^/   /'
  echo "-- what reached the host ($hroot/host/receiver.log, job context cut):"
  sed 's/ ctx=.*//; s/^/   /' "$hroot/host/receiver.log"
  echo "   $(stat -c '%s bytes in %n' "$hroot/host/ddr.data.0..bin")"
)

echo
echo "== libzdump: a model runtime's tensor dump to local files, operator statistics as CSV, and to a host process"
# zdump_writer plays the model runtime: each argument is one chunk, a file
# name and its bytes. A local dump lands below the folder of the dumping
# program, so a copy of it runs from app/ of a scratch tree.
(
  zroot="$(cd "$build" && pwd)/demo-zdump"
  rm -rf "$zroot"
  mkdir -p "$zroot/app" "$zroot/host"
  cp "$build/bin/zdump_writer" "$zroot/app/"
  printf '[machine]\n\n[chip 0]\n' > "$zroot/card.machine"
  export ZENTRA_SIM_MACHINE="$zroot/card.machine" ZENTRA_SIM_YLOG="$zroot/ylog.txt"
  unset ZENTRA_SYSROOT
  # put <file> <offset> <bytes> <number>: a little-endian number written into the file.
  put() {
    local file=$1 at=$2 width=$3 value=$4 bytes="" i
    for ((i = 0; i < width; i++)); do
      bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255)))
    done
    printf "$bytes" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
  }
  # An operator's statistics record (6496 bytes): two entries, the input and
  # the output of a 1x3x4 float tensor, with max, min, average and the NaN and
  # infinity counts (float values by their bits: 1.5, -2.0, 0.25, 4.0, 0.0, 0.5).
  stats="$zroot/conv1.stats"
  head -c 6496 /dev/zero > "$stats"
  put "$stats" 0 4 2          # entries
  put "$stats" 8 8 63         # statistics items: max, min, avg, nan, -inf, +inf
  entry() {                   # entry <n> <io> <max bits> <min bits> <avg bits> <nan count>
    local e=$((16 + 648 * $1))
    put "$stats" "$e" 8 48                                  # data size in bytes
    put "$stats" $((e + 8)) 4 1                             # DT_FLOAT
    put "$stats" $((e + 12)) 4 2                            # ND
    put "$stats" $((e + 16)) 4 3                            # shape 1x3x4
    put "$stats" $((e + 20)) 4 1
    put "$stats" $((e + 24)) 4 3
    put "$stats" $((e + 28)) 4 4
    put "$stats" $((e + 128)) 8 "$3"
    put "$stats" $((e + 136)) 8 "$4"
    put "$stats" $((e + 144)) 8 "$5"
    put "$stats" $((e + 152)) 8 "$6"
    put "$stats" $((e + 640)) 4 "$2"                        # 0 input, 1 output
  }
  entry 0 0 0x3FC00000 0xC0000000 0x3E800000 0
  entry 1 1 0x40800000 0x00000000 0x3F000000 1
  seq 1 1000 > "$zroot/tensor.txt"
  echo "-- local dump: three tensors (a relative name, an absolute one, an <IPv4>:<path> one) and a statistics record"
  "$zroot/app/zdump_writer" local "dump/conv1.input.0.bin=4096" "$zroot/elsewhere/conv1.output.0.bin=@$zroot/tensor.txt" \
    "192.168.1.20:/remote/conv1.weight.bin=1000" "dump/conv1.stats.bin=@$stats" | sed 's/^/   /'
  echo "-- the files it left:"
  (cd "$zroot" && find app/dump app/remote elsewhere -type f -printf '   %p %s bytes, mode %m\n' | sort)
  cmp -s "$zroot/tensor.txt" "$zroot/elsewhere/conv1.output.0.bin" && echo "   (elsewhere/conv1.output.0.bin holds the tensor's bytes)"
  echo "-- the statistics record became app/dump/conv1.stats.csv:"
  sed 's/^/   /' "$zroot/app/dump/conv1.stats.csv"
  echo "-- HDC dump: zdump_receiver plays the host process; the runtime is told its pid"
  "$build/bin/zdump_receiver" 0 "$zroot/host" &
  receiver=$!
  for _ in $(seq 100); do
    # Until the receiver listens the dump does not start ("start null", exit 1).
    out=$("$zroot/app/zdump_writer" "127.0.0.1:22118;0;$receiver" "dump/conv2.output.0.bin=@$zroot/tensor.txt") || true
    [ "${out#start ok}" != "$out" ] && break
    sleep 0.1
  done
  printf '%s\n' "$out" | sed 's/^/   /'
  wait "$receiver"
  echo "-- what the host process received ($zroot/host/receiver.log):"
  sed 's/^/   /' "$zroot/host/receiver.log"
  cmp -s "$zroot/tensor.txt" "$zroot/host/data.bin" && echo "   (the bytes it stored are the tensor's)"
)
