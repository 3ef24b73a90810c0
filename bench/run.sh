#!/usr/bin/env bash
# Builds and runs the benchmarks, then writes the results page and its plot.
#
#   bench/run.sh           full run (about 30 minutes): docs/benchmarks.md, docs/benchmarks.png
#                          (scaling) and docs/benchmarks-packets.png (packet path)
#   bench/run.sh --quick   a tiny run (under a minute) into build/bench/quick-results,
#                          emptied at each quick run, so that the benchmarks keep
#                          working; no figure is judged
#
# The scaling benchmark times the library as of commit $BEFORE (the last
# before the replace path's hardening; bench/before.md, appended to the
# page, says what changed since) beside this build, in the same rounds: a
# full run checks that commit out in a temporary worktree and builds its
# shared library. A quick run loads a copy of this
# build's library in its place, which only keeps that code path working.
#
# Run as root: the benchmark moves itself into network namespaces of its own
# before it runs any firewall tool. Installs what it needs with apt-get.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=4
# Moves together with bench/before.md, which says what changed since.
BEFORE=2011e47
source "$ROOT/tools/lib/setup.sh"

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh: run as root (the benchmark makes its own network namespaces)" >&2
  exit 2
fi

need_base_packages
need_packages gnuplot-nox

build="$ROOT/build/bench"
# With the shipped programs: the keeper's benchmark runs zuvkeeper itself.
configure_and_build "$build" -DZUV_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_TOOLS=ON

# A quick run's results stay for a look until the next quick run; a full
# run's raw figures go when it ends, its page being in docs/.
if [ "$quick" -eq 1 ]; then
  work="$build/quick-results"
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/zuv-bench-results.XXXXXX)
fi
before_tree=""
cleanup() {
  if [ -n "$before_tree" ]; then
    git -C "$ROOT" worktree remove --force "$before_tree" || true
  fi
  if [ "$quick" -eq 0 ]; then
    rm -rf "$work"
  fi
}
trap cleanup EXIT
if [ "$quick" -eq 1 ]; then
  out="$work"
  mode=(--quick)
  cp "$build/src/libzuv_data.so" "$work/libzuv_data-copy.so"
  before=(--before "$work/libzuv_data-copy.so" --before-name "a copy of this build")
else
  out="$ROOT/docs"
  mode=()
  before_tree=$(mktemp -d /tmp/zuv-bench-before.XXXXXX)
  rmdir "$before_tree"
  git -C "$ROOT" worktree add --detach "$before_tree" "$BEFORE" >/dev/null
  cmake -S "$before_tree" -B "$before_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$before_tree/build" -j "$JOBS" --target zuv_data
  before=(--before "$before_tree/build/src/libzuv_data.so" --before-name "$BEFORE")
fi
mkdir -p "$out"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
"$build/bench/zuv_bench" --out "$work" "${mode[@]}" "${before[@]}"
took=$(($(date +%s) - started))

gnuplot -e "data='$work/scaling.dat'; out='$out/benchmarks.png'" "$ROOT/bench/plot.gp"
gnuplot -e "data='$work/packets.dat'; out='$out/benchmarks-packets.png'" "$ROOT/bench/plot_packets.gp"

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem_gib=$(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
virtual=""
if grep -qw hypervisor /proc/cpuinfo; then
  virtual=" (a virtual machine)"
fi
{
  echo "# Benchmarks"
  echo
  echo "Written by \`bench/run.sh\` (as root) on $(date -u '+%Y-%m-%d %H:%M UTC'), commit" \
    "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), Release build; the run took ${took} s."
  if [ "$quick" -eq 1 ]; then
    echo
    echo "**Quick mode: tiny sizes, few rounds; the figures mean nothing.**"
  fi
  echo
  echo "Machine$virtual: $cpu, $(nproc) cores, ${mem_gib} GiB memory, kernel $(uname -r), $os," \
    "compiler $("$compiler" --version | head -1), iptables $(dpkg-query -W -f='${Version}' iptables)." \
    "Load average before the run: $load_before (the machine may be shared, so figures are medians" \
    "of interleaved rounds and every ratio is taken within a round)."
  echo
  echo "The library's log is off for every figure unless a column says otherwise: a logger that drops each" \
    "line is installed with \`__android_log_set_logger\`. The library is linked as the shared object" \
    "libzuv_data.so and uses its own posix_spawn launcher. Every firewall tool runs in a network namespace" \
    "that the benchmark process made for itself with \`unshare(CLONE_NEWNET)\` (checked before each batch)," \
    "with its own \`XTABLES_LOCKFILE\`."
  echo
  cat "$work/results.md"
  if [ "$quick" -eq 0 ]; then
    cat "$ROOT/bench/before.md"
  fi
} > "$out/benchmarks.md"

echo "bench/run.sh: wrote $out/benchmarks.md and $out/benchmarks.png"
