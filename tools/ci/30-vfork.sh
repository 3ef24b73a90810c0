#!/usr/bin/env bash
# The whole suite, built natively with the vfork launcher backend (the one
# Android below API level 28 uses).
source "$(dirname "$0")/lib.sh"
need_base_packages
configure_and_build "$ROOT/build/vfork" -DZUV_LAUNCHER=vfork
ctest --test-dir "$ROOT/build/vfork" --output-on-failure -j "$TEST_JOBS" -LE heavy
