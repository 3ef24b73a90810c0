#!/usr/bin/env bash
# Runs every test stage of tools/ci/ in order; each stage installs what it
# needs with apt-get. Must run as root: the firewall tests make their own
# network namespaces. Exits non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/ci"
if [ "$(id -u)" -ne 0 ]; then
  echo "test-all.sh: run as root (the firewall tests create network namespaces)" >&2
  exit 2
fi
# A folder for what the stages share during this run only (the mark that apt's
# lists are fresh); it goes when the run ends.
ZUV_RUN_DIR=$(mktemp -d /tmp/zuv-run.XXXXXX)
export ZUV_RUN_DIR
trap 'rm -rf "$ZUV_RUN_DIR"' EXIT
# Earlier versions kept that mark in /tmp for good, and later runs then
# skipped apt-get update.
rm -f /tmp/.zuv-apt-updated
failed=()
passed=0
for stage in [0-9][0-9]-*.sh; do
  echo "=== stage ${stage%.sh}"
  start=$(date +%s)
  if bash "$stage"; then
    passed=$((passed + 1))
    echo "=== stage ${stage%.sh} passed in $(($(date +%s) - start)) s"
  else
    failed+=("${stage%.sh}")
    echo "=== stage ${stage%.sh} FAILED in $(($(date +%s) - start)) s"
  fi
done
echo "stages: ${passed} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || { echo "failed stages: ${failed[*]}"; exit 1; }
