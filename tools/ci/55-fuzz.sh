#!/usr/bin/env bash
# libFuzzer (clang, with ASan and UBSan) on the uid-list and command-line
# splitters, on the replace path's uid check, layout and texts, and on its
# reading of a save tool's output and of a kernel table, and its judgement
# of the rules above the jump, about a
# minute each, side by side, starting from the seed corpus in tests/fuzz/corpus.
# A crash, a failed property or a leak fails the stage; the input that did it
# is kept under build/fuzz/artifacts/.
#
# The run grows each corpus in build/fuzz/corpus-TARGET only (libFuzzer adds
# new inputs to the first folder it is given); the seeds in the tree are
# never written. They hold only inputs that add coverage. To regrow one,
# e.g. after a run that found new paths, merge the seeds and the run's
# corpus into a fresh folder and commit that in place of the seeds:
#   build/fuzz/tests/fuzz/TARGET_fuzz -merge=1 NEW tests/fuzz/corpus/TARGET build/fuzz/corpus-TARGET
#   rm -r tests/fuzz/corpus/TARGET && mv NEW tests/fuzz/corpus/TARGET
source "$(dirname "$0")/lib.sh"
need_base_packages
need_packages clang-14 libclang-rt-14-dev
cd "$ROOT"
use_compiler_cache
cmake --preset fuzz "${ZUV_CACHE_FLAGS[@]}" >/dev/null
cmake --build --preset fuzz -j "$JOBS"

seconds=${ZUV_FUZZ_SECONDS:-60}
out="$ROOT/build/fuzz"
mkdir -p "$out/artifacts"
pids=()
for target in uid_splitter command_line replace_text save_read above_jump kernel_table; do
  # A fresh working corpus each run; the committed seeds stay as they are.
  rm -rf "$out/corpus-$target"
  mkdir -p "$out/corpus-$target"
  "$out/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" \
    "$out/corpus-$target" "$ROOT/tests/fuzz/corpus/$target" >"$out/$target.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for target in uid_splitter command_line replace_text save_read above_jump kernel_table; do
  if wait "${pids[$i]}"; then
    echo "== $target: $(grep -E '^#[0-9]+.*DONE' "$out/$target.log" | tail -n 1)"
  else
    echo "== $target FAILED"
    tail -n 60 "$out/$target.log"
    status=1
  fi
  i=$((i + 1))
done
exit $status
