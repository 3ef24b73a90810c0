#!/usr/bin/env bash
# Fails when Android.bp and the CMake build describe different programs
# (check_android_files.py says in what), or when Android.bp does not parse or
# is not in Blueprint's canonical format (bpfmt).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$ROOT/tools/lint"
build="$ROOT/build/lint-android-bp"

formatted=$(bpfmt -d "$ROOT/Android.bp") || { echo "Android.bp: bpfmt cannot parse it" >&2; exit 1; }
if [ -n "$formatted" ]; then
  printf 'Android.bp is not in canonical format (bpfmt -w Android.bp):\n%s\n' "$formatted" >&2
  exit 1
fi
bash "$here/configure_android_view.sh" "$build"
python3 "$here/check_android_files.py" bp "$build" "$ROOT/Android.bp"
