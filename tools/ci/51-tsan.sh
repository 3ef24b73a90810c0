#!/usr/bin/env bash
# The suite built with ThreadSanitizer (gcc): the concurrency tests first,
# then the rest but the heavy and volume ones (see tests/CMakeLists.txt).
# Any reported race fails the test.
source "$(dirname "$0")/lib.sh"
need_base_packages
cd "$ROOT"
use_compiler_cache
cmake --preset tsan "${ZUV_CACHE_FLAGS[@]}" >/dev/null
cmake --build --preset tsan -j "$JOBS"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp"
ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$TEST_JOBS" -L concurrency
ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$TEST_JOBS" -LE 'concurrency|heavy|volume|fairness'
