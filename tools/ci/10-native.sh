#!/usr/bin/env bash
# The whole suite, built natively with the default launcher backend.
source "$(dirname "$0")/lib.sh"
need_base_packages
configure_and_build "$ROOT/build/native"
# Every test, the heavy ones too: here nothing is traced or emulated.
ctest --test-dir "$ROOT/build/native" --output-on-failure -j "$TEST_JOBS"
