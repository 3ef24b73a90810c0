#!/usr/bin/env bash
# Static analysis of the library and the command-line driver, once for each
# launcher backend; their build as C++14 by the oldest clang Debian ships;
# the checks that Android.bp and Android.mk build what CMake builds; and the
# check that no other program compiles a file of src/ outside the library's
# list; the keeper's init script and SELinux policy, as far as they can be
# checked without a platform tree; the self-test of the ARM stage's test
# runner; and that no tracked file holds a merge-conflict region. Any finding
# fails the stage.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages clang-tidy cppcheck blueprint-tools python3 clang-13 make checkpolicy m4 setools
bash "$ROOT/tools/lint/check_conflict_markers.sh" --self-test
bash "$ROOT/tools/lint/check_conflict_markers.sh"
# clang-tidy reads the compile commands only: the trees are configured, not
# built. A source both backends compile alike is tidied once, in the first
# (tools/lint/tidy_sources.py); the files run side by side, JOBS at a time.
tidied="$ROOT/build/lint-tidied.txt"
rm -f "$tidied"
for backend in posix_spawn vfork; do
  dir="$ROOT/build/lint-$backend"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZUV_BUILD_TESTS=OFF \
    -DZUV_LAUNCHER="$backend" >/dev/null
  # Only what this configuration compiles: the library and the driver.
  python3 "$ROOT/tools/lint/tidy_sources.py" "$dir" "$tidied" >"$dir/tidy-sources.txt"
  mapfile -t sources <"$dir/tidy-sources.txt"
  echo "== clang-tidy, $backend backend: ${#sources[@]} sources"
  [ ${#sources[@]} -gt 0 ] || continue
  # Only real findings: clang-tidy counts the warnings of every header it
  # reads ("N warnings generated."), most of them in system headers it hides.
  (cd "$ROOT" && printf '%s\0' "${sources[@]}" |
    xargs -0 -n 1 -P "$JOBS" sh -c 'out=$(clang-tidy -p "$0" --quiet "$1" 2>&1); status=$?
      [ -z "$out" ] || printf "%s\n" "$out" | grep -v -E "^[0-9]+ warnings? generated\.$" || true
      exit $status' "$dir")
done
(cd "$ROOT" && cppcheck -j "$JOBS" --error-exitcode=1 --inline-suppr --enable=warning,performance,portability --quiet \
  --suppress=passedByValue:src/per_rule/chain_prepare.cpp -I include -I src src programs)
# The device's oldest toolchain is clang 3.8 with libc++ 3.8: C++14 and no
# more. clang-13 with -Wc++17-extensions and -Werror refuses C++17's
# language, libstdc++ in C++14 mode most of its library; check_cxx14.py the
# rest. clang 3.8 does not know that flag, so it stays out of the project's
# flags, which the device's clang must take too.
use_compiler_cache
for backend in posix_spawn vfork; do
  dir="$ROOT/build/lint-clang13-$backend"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-13 -DCMAKE_CXX_FLAGS=-Wc++17-extensions \
    "${ZUV_CACHE_FLAGS[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZUV_BUILD_TESTS=OFF -DZUV_LAUNCHER="$backend" >/dev/null
  cmake --build "$dir" -j "$JOBS" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
  python3 "$ROOT/tools/lint/check_cxx14.py" "$dir"
done
python3 "$ROOT/tools/lint/check_cxx14.py" --self-test "$ROOT/build/lint-clang13-vfork"
bash "$ROOT/tools/lint/check_android_bp.sh"
bash "$ROOT/tools/lint/check_android_mk.sh"
bash "$ROOT/tools/lint/check_source_subsets.sh"
bash "$ROOT/tools/lint/check_sepolicy.sh"
# The ARM stage's runner: a process that ran fewer tests than it was given fails.
python3 "$ROOT/tools/ci/run_by_program.py" --self-test
echo "lint: clean"
