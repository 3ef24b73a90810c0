#!/usr/bin/env bash
# The whole suite, built natively with the default launcher backend.
source "$(dirname "$0")/lib.sh"
need_base_packages
configure_and_build "$ROOT/build/native"
# The 80,000-run list is cheap enough here, where nothing else is traced.
ZUV_HEAVY_TESTS=1 ctest --test-dir "$ROOT/build/native" --output-on-failure -j "$JOBS"
