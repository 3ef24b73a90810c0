#!/usr/bin/env bash
# The suite cross-built for 32-bit ARM and run under qemu user-mode
# emulation, once with each launcher backend, each behaviour once: the long
# lists and the timing-heavy cases are left to the native stages. Programs the tests start (the
# fake firewall tool, built for ARM too) run through binfmt_misc; the host's
# own tools (iptables, the launcher probe) run natively.
source "$(dirname "$0")/lib.sh"

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  wait_for_apt_locks
  dpkg --add-architecture armhf
  apt_sources_changed
fi
need_base_packages
need_packages g++-arm-linux-gnueabihf qemu-user qemu-user-binfmt \
  libc6:armhf libstdc++6:armhf android-liblog-dev:armhf file python3

# Lets the kernel hand ARM programs to qemu, as qemu-user-binfmt does where
# binfmt_misc is mounted at boot. Target libraries come from / (QEMU_LD_PREFIX).
# What the stage registers, enables or mounts it takes back when it ends.
binfmt_undo=()
undo_binfmt() {
  local i
  for ((i = ${#binfmt_undo[@]} - 1; i >= 0; i--)); do eval "${binfmt_undo[$i]}" || true; done
}
trap undo_binfmt EXIT
register_arm_binfmt() {
  local fs=/proc/sys/fs/binfmt_misc
  if ! mountpoint -q "$fs"; then
    mount -t binfmt_misc binfmt_misc "$fs"
    binfmt_undo+=("umount $fs")
  fi
  if [ -e "$fs/qemu-arm" ]; then
    if ! grep -qx enabled "$fs/qemu-arm"; then
      echo 1 >"$fs/qemu-arm"
      binfmt_undo+=("echo 0 >$fs/qemu-arm")
    fi
    return 0
  fi
  local binfmt=/usr/share/binfmts/qemu-arm
  local magic mask interpreter
  magic=$(sed -n 's/^magic //p' "$binfmt")
  mask=$(sed -n 's/^mask //p' "$binfmt")
  interpreter=$(sed -n 's/^interpreter //p' "$binfmt")
  printf '%s' ":qemu-arm:M:0:${magic}:${mask}:${interpreter}:P" >"$fs/register"
  binfmt_undo+=("echo -1 >$fs/qemu-arm")
}
register_arm_binfmt
export QEMU_LD_PREFIX=/

toolchain="$ROOT/cmake/toolchains/armhf.cmake"
arm="$ROOT/build/arm"

# GoogleTest from the source Debian ships, built once for the target.
gtest_prefix="$arm/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$arm/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$arm/googletest-build" -j "$JOBS" >/dev/null
  cmake --install "$arm/googletest-build" >/dev/null
fi

failed=()
for backend in posix_spawn vfork; do
  echo "== armhf, launcher backend $backend"
  configure_and_build "$arm/$backend" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$gtest_prefix" -DZUV_LAUNCHER="$backend"
  file -b "$arm/$backend/src/libzuv_data.so" | grep -q 'ARM, EABI5' \
    || { echo "40-arm: libzuv_data.so is not a 32-bit ARM library" >&2; exit 1; }
  # Each behaviour once: the long lists, the timing-heavy cases and the
  # minute-long fairness loop are the native stages' (volume and fairness in
  # tests/CMakeLists.txt). A dozen tests per process rather than one:
  # under qemu each start of a test program costs about 80 ms, which one
  # process per test paid over a thousand times per backend. The races run
  # one per process, as ctest runs them (some need a process in which the
  # controller was never made).
  python3 "$ROOT/tools/ci/run_by_program.py" "$arm/$backend" --exclude 'heavy|volume|fairness' \
    --own-process '^concurrency$' --jobs "$TEST_JOBS" --logs "$arm/$backend/test-logs" || failed+=("$backend")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "40-arm: the suite failed on armhf with: ${failed[*]}" >&2
  exit 1
fi
# The README's cross-build, as it stands (into build/arm itself).
bash "$ROOT/tools/ci/readme_examples.sh" arm
