#!/usr/bin/env bash
# The suite's test programs under valgrind memcheck: no invalid access, no
# use of uninitialised memory, no leak. The tools the tests start (the fake
# firewall tool, the real one in private namespaces) are not traced.
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages valgrind jq
build="$ROOT/build/native"
configure_and_build "$build"

# The tests are picked by their ctest labels (tests/CMakeLists.txt says why
# these are left out), then each program runs once under valgrind with the
# tests picked from it, side by side: one start of valgrind per program
# rather than per test.
declare -A filters=()
while IFS=$'\t' read -r program filter; do
  filters[$program]+="${filters[$program]:+:}$filter"
done < <(ctest --test-dir "$build" --show-only=json-v1 -LE 'heavy|volume|no-valgrind|fairness' |
  jq -r '.tests[] | [.command[0],
           ((.command[1:][] | select(startswith("--gtest_filter=")) | ltrimstr("--gtest_filter=")) // "")] | @tsv')
[ ${#filters[@]} -gt 0 ] || { echo "valgrind: ctest picked no test"; exit 1; }

mapfile -t programs < <(printf '%s\n' "${!filters[@]}" | sort)
pids=()
for program in "${programs[@]}"; do
  args=()
  [ -z "${filters[$program]}" ] || args=(--gtest_filter="${filters[$program]}")
  (cd "$(dirname "$program")" &&
    valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --error-exitcode=1 --trace-children=no "$program" "${args[@]}") \
    >"$build/valgrind-$(basename "$program").log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!programs[@]}"; do
  name=$(basename "${programs[$i]}")
  log="$build/valgrind-$name.log"
  if wait "${pids[$i]}"; then
    echo "== valgrind $name: $(tail -n 1 "$log")"
  else
    echo "== valgrind $name FAILED"
    cat "$log"
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "valgrind failed: ${failed[*]}"; exit 1; }
