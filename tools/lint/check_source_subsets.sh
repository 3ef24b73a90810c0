#!/usr/bin/env bash
# Fails when a program of the CMake build (the benchmarks, zuvctl, the tests,
# the fuzzers) compiles a file of src/ that the library's one list
# (src/sources.cmake) does not name; then shows that the check and the list
# refuse such a file (check_source_subsets.py says in what). Every program is
# configured, clang-13 so that the fuzzers are too; nothing is built.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$ROOT/tools/lint"
build="$ROOT/build/lint-source-subsets"

rm -rf "$build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-13 -DZUV_BUILD_TESTS=ON \
  -DZUV_BUILD_TOOLS=ON -DZUV_BUILD_BENCH=ON -DZUV_BUILD_FUZZ=ON >/dev/null
python3 "$here/check_source_subsets.py" "$build"
python3 "$here/check_source_subsets.py" --self-test
