#!/usr/bin/env bash
# The suite's test programs under valgrind memcheck: no invalid access, no
# use of uninitialised memory, no leak. The tools the tests start (the fake
# firewall tool, the real one in private namespaces) are not traced.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages valgrind python3
build="$ROOT/build/native"
configure_and_build "$build"

# The tests are picked by their ctest labels (tests/CMakeLists.txt says why
# these are left out), then each program runs once under valgrind with the
# tests picked from it, all side by side: one start of valgrind per program
# rather than per test (tools/ci/run_by_program.py).
python3 "$ROOT/tools/ci/run_by_program.py" "$build" --exclude 'heavy|volume|no-valgrind|fairness' \
  --chunk 0 --jobs 1000 --logs "$build/valgrind-logs" -- \
  valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
  --error-exitcode=1 --trace-children=no
