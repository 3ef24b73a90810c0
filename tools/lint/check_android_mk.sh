#!/usr/bin/env bash
# Fails when Android.mk, evaluated with GNU make at each PLATFORM_SDK_VERSION,
# describes other programs than the CMake build and Android.bp at 24 and 25,
# or anything at all at another level (check_android_files.py says in what);
# then shows on changed copies that the check catches a missing source, a
# missing guard and a wrong library (selftest_android_mk.py).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$ROOT/tools/lint"
build="$ROOT/build/lint-android-mk"

bash "$here/configure_android_view.sh" "$build"
python3 "$here/check_android_files.py" mk "$build" "$ROOT/Android.bp" "$ROOT/Android.mk"
python3 "$here/selftest_android_mk.py" "$build" "$ROOT/Android.bp" "$ROOT/Android.mk"
