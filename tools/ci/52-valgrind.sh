#!/usr/bin/env bash
# The suite's test programs under valgrind memcheck: no invalid access, no
# use of uninitialised memory, no leak. The tools the tests start (the fake
# firewall tool, the real one in private namespaces) are not traced.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages valgrind
configure_and_build "$ROOT/build/native"

# Under valgrind, posix_spawn runs as a plain fork and cannot report a failed
# exec: a missing tool or an argument list over the kernel's limit shows as a
# child exiting with 127 instead of a launch failure. The tests that state
# the launch failure's lines run natively and under the sanitizers instead.
# Valgrind also keeps the descriptor limit to itself (setrlimit(RLIMIT_NOFILE)
# fails), so the test at that limit goes the same way. The list-volume tests
# (tens of thousands of runs) would take most of an hour here; the smaller
# lists go through the same code.
exclude='Runner.MissingToolFailsWithStatusZero:Cases/MissingTool.*:Faults.ThousandMixedRunsLeakNoDescriptor'
exclude+=':Faults.RunsAtTheDescriptorLimitFailCleanlyOrSucceed:Lengths/UidOverTheArgumentLimit.*'
exclude+=':Lists/ManyUids.*:LargeUids.*'

programs=(unit_tests entry_tests fault_tests concurrency_tests hostile_input_tests traffic_tests lock_contention_tests
  real_firewall_tests symbols_tests zuvctl_tests)
pids=()
for program in "${programs[@]}"; do
  valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=1 --trace-children=no \
    "$ROOT/build/native/tests/$program" --gtest_filter="-$exclude" >"$ROOT/build/native/valgrind-$program.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!programs[@]}"; do
  log="$ROOT/build/native/valgrind-${programs[$i]}.log"
  if wait "${pids[$i]}"; then
    echo "== valgrind ${programs[$i]}: $(tail -n 1 "$log")"
  else
    echo "== valgrind ${programs[$i]} FAILED"
    cat "$log"
    failed+=("${programs[$i]}")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "valgrind failed: ${failed[*]}"; exit 1; }
