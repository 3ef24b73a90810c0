#!/usr/bin/env bash
# Configures DIR as the CMake build seen from a device at API level 24, for
# the checks of the platform build files: ANDROID is what the NDK's toolchain
# file sets, and 24 is the target's level. The build type None and the
# emptied CXXFLAGS and LDFLAGS keep every compile and link flag left in the
# file API's reply the project's own. Nothing is built.
#   configure_android_view.sh DIR
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$1
rm -rf "$build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
env -u CXXFLAGS -u LDFLAGS cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=None -DANDROID=ON \
  -DANDROID_PLATFORM_LEVEL=24 -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_TOOLS=ON -DZUV_BUILD_BENCH=OFF >/dev/null
