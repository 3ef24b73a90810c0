#!/usr/bin/env bash
# Static analysis of the library and the command-line driver, once for each
# launcher backend, and the checks that Android.bp and Android.mk build what
# CMake builds; any finding fails the stage.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages clang-tidy cppcheck blueprint-tools python3 make
for backend in posix_spawn vfork; do
  dir="$ROOT/build/lint-$backend"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZUV_BUILD_TESTS=OFF \
    -DZUV_LAUNCHER="$backend" >/dev/null
  cmake --build "$dir" -j "$JOBS" >/dev/null
  # Only what this configuration compiles: the library and the driver.
  mapfile -t sources < <(grep -o '"file": "[^"]*/\(src\|tools\)/[^"]*"' "$dir/compile_commands.json" |
    sed 's/"file": "//; s/"$//')
  # Only real findings: clang-tidy counts the warnings of every header it
  # reads ("N warnings generated."), most of them in system headers it hides.
  (cd "$ROOT" && clang-tidy -p "$dir" --quiet "${sources[@]}" 2>&1 | { grep -v -E '^[0-9]+ warnings? generated\.$' || true; })
done
(cd "$ROOT" && cppcheck --error-exitcode=1 --inline-suppr --enable=warning,performance,portability --quiet \
  --suppress=passedByValue:src/chain_prepare.cpp -I include -I src src tools)
bash "$ROOT/tools/lint/check_android_bp.sh"
bash "$ROOT/tools/lint/check_android_mk.sh"
echo "lint: clean"
