#!/usr/bin/env bash
# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc): any memory error, leak or undefined behaviour in the library, the
# tests or the fake tool ends the test that met it. The heavy list is left
# to the native stage.
source "$(dirname "$0")/lib.sh"
need_base_packages
cd "$ROOT"
use_compiler_cache
cmake --preset asan-ubsan "${ZUV_CACHE_FLAGS[@]}" >/dev/null
cmake --build --preset asan-ubsan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$ROOT/build/asan-ubsan" --output-on-failure -j "$TEST_JOBS" -LE heavy
