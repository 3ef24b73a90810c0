#!/usr/bin/env bash
# The suite's test programs under valgrind memcheck: no invalid access, no
# use of uninitialised memory, no leak. The fake firewall tool that the
# tests start is not traced.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages valgrind
configure_and_build "$ROOT/build/native"

# Under valgrind, posix_spawn runs as a plain fork and cannot report a failed
# exec: a missing tool shows as a child exiting with 127 instead of a launch
# failure. The tests that state the launch failure's lines run natively and
# under the sanitizers instead. Valgrind also keeps the descriptor limit to
# itself (setrlimit(RLIMIT_NOFILE) fails), so the test at that limit is left
# to the same stages.
exclude='Runner.MissingToolFailsWithStatusZero:Cases/MissingTool.*:Faults.ThousandMixedRunsLeakNoDescriptor'
exclude+=':Faults.RunsAtTheDescriptorLimitFailCleanlyOrSucceed'

failed=()
for program in unit_tests entry_tests fault_tests concurrency_tests; do
  echo "== valgrind $program"
  log="$ROOT/build/native/valgrind-$program.log"
  if valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --error-exitcode=1 --trace-children=no \
      "$ROOT/build/native/tests/$program" --gtest_filter="-$exclude" >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    cat "$log"
    failed+=("$program")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "valgrind failed: ${failed[*]}"; exit 1; }
