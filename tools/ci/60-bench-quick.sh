#!/usr/bin/env bash
# The benchmarks in their quick mode, so that they keep building and running.
# Nothing about speed is judged here: a failure means a benchmark broke.
source "$(dirname "$0")/lib.sh"
bash "$ROOT/bench/run.sh" --quick
