#!/usr/bin/env bash
# Fails when Android.bp and the CMake build describe different programs: the
# library's sources (with the launcher backend CMake picks for Android below
# API level 28) and zuvctl's must be the same in both. Android.bp must also
# parse and be in Blueprint's canonical format (bpfmt).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$ROOT/tools/lint"
build="$ROOT/build/lint-android-bp"

formatted=$(bpfmt -d "$ROOT/Android.bp") || { echo "Android.bp: bpfmt cannot parse it" >&2; exit 1; }
if [ -n "$formatted" ]; then
  printf 'Android.bp is not in canonical format (bpfmt -w Android.bp):\n%s\n' "$formatted" >&2
  exit 1
fi

# A host configuration that takes the device's branch: ANDROID is what the
# NDK's toolchain file sets, and API level 24 is the target's.
rm -rf "$build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
cmake -S "$ROOT" -B "$build" -DANDROID=ON -DANDROID_PLATFORM_LEVEL=24 \
  -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_TOOLS=ON -DZUV_BUILD_BENCH=OFF >/dev/null

status=0
for pair in zuv_core:libzuv_data zuvctl:zuvctl; do
  target=${pair%%:*}
  module=${pair##*:}
  if ! difference=$(diff -u --label "CMake $target" --label "Android.bp $module" \
    <(python3 "$here/cmake_sources.py" "$build" "$target") \
    <(python3 "$here/bp_sources.py" "$ROOT/Android.bp" "$module")); then
    printf 'the sources of %s differ:\n%s\n' "$module" "$difference" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "Android.bp: same sources as the CMake build"
exit $status
