#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: installs what it needs, builds
# the library, zuvctl and zuvkeeper, then inside a private network namespace,
# with the host's own iptables, blocks two uids from mobile data (IPv4 and
# IPv6) and one from MMS, shows the blocks, replaces the lists, shows, checks
# them against a block lifted behind their back and an ACCEPT put above their
# jumps, replaces them above it, lifts them and shows again; then starts the
# keeper on two list files, flushes its chain behind its back and shows the
# repair, and writes a new list to a file and shows it in force. The
# machine's own firewall is never touched: the namespace,
# and every rule in it, vanish when it ends.
#
#   bash tools/demo.sh        (as root)
set -euo pipefail

IPTABLES=/usr/sbin/iptables
IP6TABLES=/usr/sbin/ip6tables

step() { printf '\n== %s\n' "$*"; }

# The library's log lines, without liblog's time and pid columns.
show_log() { sed -E 's/^(zuvctl|zuvkeeper) ([A-Z]) [0-9-]+ [0-9:.]+ +[0-9]+ +[0-9]+ /    log \2 /' "$1"; }

# Waits up to 20 s for text in the keeper's log; prints the lines it wrote
# since the last call. Stops the demo if the text does not come.
KEEPER_SHOWN=0
await_keeper() {
  local i
  for i in $(seq 200); do
    grep -qF -- "$1" "$KEEPER_LOG" && break
    sleep 0.1
  done
  tail -n +$((KEEPER_SHOWN + 1)) "$KEEPER_LOG" >"$KEEPER_LOG.new"
  KEEPER_SHOWN=$(wc -l <"$KEEPER_LOG")
  show_log "$KEEPER_LOG.new"
  if ! grep -qF -- "$1" "$KEEPER_LOG"; then
    echo "demo: the keeper did not log \"$1\" within 20 s" >&2
    exit 1
  fi
}

# zuvctl with the host's tools; prints its log and stops the demo on failure.
zuvctl() {
  local log rc=0
  log=$(mktemp)
  echo "\$ zuvctl $1 \"$2\""
  "$ZUVCTL" --iptables "$IPTABLES" --ip6tables "$IP6TABLES" --lock "$LOCK_DIR/replace.lock" "$@" 2>"$log" || rc=$?
  show_log "$log"
  rm -f "$log"
  if [ "$rc" -ne 0 ]; then
    echo "demo: zuvctl $* failed with exit code $rc" >&2
    exit 1
  fi
}

# zuvctl check-* that must find the list not in force (exit 1); prints its log.
expect_not_in_force() {
  local log rc=0
  log=$(mktemp)
  echo "\$ zuvctl $1 \"$2\""
  "$ZUVCTL" --iptables "$IPTABLES" --ip6tables "$IP6TABLES" --lock "$LOCK_DIR/replace.lock" "$@" 2>"$log" || rc=$?
  show_log "$log"
  rm -f "$log"
  if [ "$rc" -ne 1 ]; then
    echo "demo: zuvctl $* exited with $rc, expected 1 (not in force)" >&2
    exit 1
  fi
}

expect_show() {
  local got
  echo "\$ zuvctl show"
  got=$("$ZUVCTL" --iptables "$IPTABLES" --ip6tables "$IP6TABLES" --lock "$LOCK_DIR/replace.lock" show 2>/dev/null)
  echo "$got" | sed 's/^/    /'
  if [ "$got" != "$1" ]; then
    printf 'demo: expected\n%s\n' "$1" >&2
    exit 1
  fi
}

inside_namespace() {
  local outer_ns=$1
  # Refuse to go on if unshare somehow left us in the machine's namespace.
  if [ "$(readlink /proc/self/ns/net)" = "$outer_ns" ]; then
    echo "demo: not in a private network namespace; stopping before any firewall change" >&2
    exit 1
  fi
  export XTABLES_LOCKFILE
  XTABLES_LOCKFILE=$(mktemp /tmp/zuv-demo-xtables-XXXXXX)
  # The replace turn's lock file lives in a directory only root may write,
  # as the device's /data/misc/zuv_data is.
  LOCK_DIR=$(mktemp -d /tmp/zuv-demo-turn-XXXXXX)
  chmod 0700 "$LOCK_DIR"
  trap 'rm -f "$XTABLES_LOCKFILE"; rm -rf "$LOCK_DIR"' EXIT
  echo "In a private network namespace ($(readlink /proc/self/ns/net)); firewall tool: $("$IPTABLES" -V)"
  echo "Below each zuvctl command: the library's log (I info, W warning, E error)."
  echo "The E lines below are expected: a check that finds a list not in force, the keeper's repair and a"
  echo "refused file are logged at error priority, as on a device, where someone must see them; every result"
  echo "is compared with the one expected, and the demo stops at the first that differs."

  step "Block uids 10001 and 10002 from mobile data, IPv4 and IPv6 (chain blacklist-data)"
  zuvctl replace-data "10001|10002"
  step "Block uid 10003 from MMS, IPv4 (chain blacklist-mms)"
  zuvctl replace-mms "10003"

  step "What the firewall holds now"
  expect_show "IPv4:
blacklist-mms: 10003
blacklist-data: 10001-10002
IPv6:
blacklist-mms: absent
blacklist-data: 10001-10002"
  echo "\$ iptables -S"
  "$IPTABLES" -w -S | sed 's/^/    /'
  echo "\$ ip6tables -S"
  "$IP6TABLES" -w -S | sed 's/^/    /'

  step "Replace the lists: each family changes in one commit, the old list in force until then"
  zuvctl replace-data "10002|10005|10006"
  zuvctl replace-mms "10003|10004"

  step "What the firewall holds now"
  expect_show "IPv4:
blacklist-mms: 10003-10004
blacklist-data: 10002 10005-10006
IPv6:
blacklist-mms: absent
blacklist-data: 10002 10005-10006"

  step "Is the list still in force? Something else lifts the IPv4 block; the check finds it; a replace closes it"
  zuvctl check-data "10002|10005|10006"
  echo "\$ iptables -I blacklist-data 1 -j RETURN"
  "$IPTABLES" -w -I blacklist-data 1 -j RETURN
  expect_not_in_force check-data "10002|10005|10006"
  zuvctl replace-data "10002|10005|10006"
  zuvctl check-data "10002|10005|10006"

  step "Another firewall puts an ACCEPT above the jumps; the check names it, show says so, a replace goes above it"
  echo "\$ iptables -I OUTPUT 1 -o rmnet+ -j ACCEPT"
  "$IPTABLES" -w -I OUTPUT 1 -o rmnet+ -j ACCEPT
  expect_not_in_force check-data "10002|10005|10006"
  expect_show "IPv4:
blacklist-mms: 10003-10004 (OUTPUT rule 1 \"-A OUTPUT -o rmnet+ -j ACCEPT\" may accept before the jump)
blacklist-data: 10002 10005-10006 (OUTPUT rule 1 \"-A OUTPUT -o rmnet+ -j ACCEPT\" may accept before the jump)
IPv6:
blacklist-mms: absent
blacklist-data: 10002 10005-10006"
  zuvctl replace-data "10002|10005|10006"
  zuvctl replace-mms "10003|10004"
  zuvctl check-data "10002|10005|10006"
  echo "\$ iptables -S OUTPUT"
  "$IPTABLES" -w -S OUTPUT | sed 's/^/    /'

  step "Lift every block: an empty list"
  zuvctl replace-data ""
  zuvctl replace-mms ""

  step "What the firewall holds now"
  expect_show "IPv4:
blacklist-mms: none
blacklist-data: none
IPv6:
blacklist-mms: absent
blacklist-data: none"

  step "The keeper: zuvkeeper keeps the lists of two files in force (period 2 s here, 60 s by default)"
  KEEPER_DIR=$(mktemp -d /tmp/zuv-demo-keeper-XXXXXX)
  KEEPER_LOG=$KEEPER_DIR/keeper.log
  lists=$KEEPER_DIR/lists
  mkdir -m 0700 "$lists"
  trap 'kill -KILL "$KEEPER_PID" 2>/dev/null || true; rm -rf "$KEEPER_DIR" "$LOCK_DIR" "$XTABLES_LOCKFILE"' EXIT
  echo "\$ zuvctl write-list $lists/data.list \"10011|10012\"   (a temporary file, synced, renamed over the list)"
  "$ZUVCTL" write-list "$lists/data.list" "10011|10012"
  echo "\$ zuvctl write-list $lists/mms.list \"10013\""
  "$ZUVCTL" write-list "$lists/mms.list" "10013"
  echo "\$ zuvkeeper --data-list $lists/data.list --mms-list $lists/mms.list --period-ms 2000 &"
  "$(dirname "$ZUVCTL")/zuvkeeper" --data-list "$lists/data.list" --mms-list "$lists/mms.list" --period-ms 2000 \
    --iptables "$IPTABLES" --ip6tables "$IP6TABLES" --lock "$LOCK_DIR/replace.lock" 2>"$KEEPER_LOG" &
  KEEPER_PID=$!
  await_keeper "applied the MMS list"
  expect_show "IPv4:
blacklist-mms: 10013
blacklist-data: 10011-10012
IPv6:
blacklist-mms: absent
blacklist-data: 10011-10012"

  step "Something else flushes the chain (as a firewall app's \"flush all\" would); the keeper repairs it within a period"
  echo "\$ iptables -F blacklist-data"
  "$IPTABLES" -w -F blacklist-data
  expect_show "IPv4:
blacklist-mms: 10013
blacklist-data: none
IPv6:
blacklist-mms: absent
blacklist-data: 10011-10012"
  await_keeper "repaired the data list"
  expect_show "IPv4:
blacklist-mms: 10013
blacklist-data: 10011-10012
IPv6:
blacklist-mms: absent
blacklist-data: 10011-10012"

  step "The system app's side: a new list written to the file is in force at once, without waiting for the period"
  echo "\$ zuvctl write-list $lists/data.list \"10011|10014\""
  "$ZUVCTL" write-list "$lists/data.list" "10011|10014"
  await_keeper "after its file changed"
  expect_show "IPv4:
blacklist-mms: 10013
blacklist-data: 10011 10014
IPv6:
blacklist-mms: absent
blacklist-data: 10011 10014"

  step "A file the keeper cannot trust is refused, and the list in force stays"
  echo "\$ chmod 0666 $lists/data.list"
  chmod 0666 "$lists/data.list"
  await_keeper "refused $lists/data.list"
  chmod 0600 "$lists/data.list"

  step "SIGTERM: the keeper exits 0 and the blocks stay in force"
  kill -TERM "$KEEPER_PID"
  wait "$KEEPER_PID"
  await_keeper "SIGTERM"
  zuvctl check-data "10011|10014"

  printf '\nDone: blocked, shown, replaced, checked, put above a foreign ACCEPT, lifted, kept by the keeper. This namespace and its rules end with the demo.\n'
}

if [ "${1:-}" = "--inside-namespace" ]; then
  ZUVCTL=$3
  inside_namespace "$2"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh: run as root (it installs packages and makes a network namespace)" >&2
  exit 2
fi
source "$(dirname "$0")/ci/lib.sh"

step "Installing what the build needs (apt-get, only what is missing)"
need_packages build-essential cmake ninja-build android-liblog-dev iptables util-linux
step "Building libzuv_data.so, zuvctl and zuvkeeper in build/demo"
configure_and_build "$ROOT/build/demo" -DZUV_BUILD_TESTS=OFF

step "Entering a private network namespace (unshare --net)"
unshare --net -- bash "$ROOT/tools/demo.sh" --inside-namespace "$(readlink /proc/self/ns/net)" \
  "$ROOT/build/demo/src/zuvctl"
