# Helpers for scripts that set the machine up and build the tree: the test
# stages (tools/ci/) and the benchmarks (bench/). Sourced, not run; the
# caller sets ROOT (the source tree) and JOBS (parallel build jobs) first.

# How long an install waits for another apt-get or dpkg (a machine's own
# updates at boot, say) to let go of dpkg's and apt's locks.
ZUV_APT_LOCK_WAIT=${ZUV_APT_LOCK_WAIT:-600}
ZUV_APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# Whether a process holds a record lock on the file: dpkg and apt take
# fcntl locks, which /proc/locks lists by device and inode.
lock_held() {
  local inode
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode) found = 1 } END { exit !found }' /proc/locks
}

# Waits, bounded, until no one holds apt's or dpkg's locks, saying once that
# it waits; apt-get's own timeout below covers whoever takes them meanwhile.
wait_for_apt_locks() {
  local waited=0 said=0 lock busy
  while :; do
    busy=""
    for lock in "${ZUV_APT_LOCKS[@]}"; do
      if lock_held "$lock"; then busy=$lock; break; fi
    done
    [ -z "$busy" ] && return 0
    if [ "$said" = 0 ]; then
      echo "== waiting for another apt-get or dpkg to finish ($busy is held; up to $ZUV_APT_LOCK_WAIT s)" >&2
      said=1
    fi
    if [ "$waited" -ge "$ZUV_APT_LOCK_WAIT" ]; then
      echo "== $busy still held after $ZUV_APT_LOCK_WAIT s; trying anyway" >&2
      return 0
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

# apt-get, once the locks are free.
apt_get() {
  wait_for_apt_locks
  apt-get -o DPkg::Lock::Timeout="$ZUV_APT_LOCK_WAIT" "$@"
}

# apt-get update runs once per run of the suite: tools/test-all.sh hands its
# stages a folder of the run's own (ZUV_RUN_DIR), which it removes when it
# ends, so that nothing outlives the run; a script run alone updates once.
apt_update_once() {
  if [ -n "${ZUV_RUN_DIR:-}" ]; then
    [ -f "$ZUV_RUN_DIR/apt-updated" ] && return 0
    apt_get update -qq && touch "$ZUV_RUN_DIR/apt-updated"
  else
    [ "${zuv_apt_updated:-0}" = 1 ] && return 0
    apt_get update -qq && zuv_apt_updated=1
  fi
}

# After apt's sources changed (an architecture added): the next install
# updates again.
apt_sources_changed() {
  zuv_apt_updated=0
  if [ -n "${ZUV_RUN_DIR:-}" ]; then
    rm -f "$ZUV_RUN_DIR/apt-updated"
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs the Debian packages that are not installed yet.
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${missing[*]}"
    apt_update_once
    # Without apt-utils, debconf defers every package's questions and says so
    # once per install. apt-utils goes in first: its own install is the one
    # that warning is about, so it alone is told to keep quiet.
    if ! installed apt-utils; then
      DEBCONF_NOWARNINGS=yes DEBIAN_FRONTEND=noninteractive \
        apt_get install -y -qq --no-install-recommends apt-utils >/dev/null
    fi
    DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The packages every native build needs.
need_base_packages() {
  need_packages build-essential cmake ninja-build pkg-config git \
    android-liblog-dev libgtest-dev libgmock-dev googletest \
    iptables iproute2 util-linux binutils ccache
}

# The compiler cache: sets ZUV_CACHE_FLAGS to the configure options that
# build through it, empty where ccache is not installed. A source compiled
# with the same flags in another tree, or in an earlier run, is compiled
# once. The cache lives in the tree (build/ccache) unless CCACHE_DIR names
# another place. Neither the build directory, which -g writes into the debug
# information, nor the absolute paths into the tree keep two trees' objects
# apart (the paths are given to the compiler relative to the build directory
# instead).
use_compiler_cache() {
  ZUV_CACHE_FLAGS=()
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/ccache}
  export CCACHE_NOHASHDIR=1
  export CCACHE_BASEDIR=$ROOT
  ZUV_CACHE_FLAGS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# configure_and_build DIR [cmake options...]
# The tests are required unless the options say otherwise: a stage must not
# pass for want of GoogleTest.
configure_and_build() {
  local dir=$1
  shift
  use_compiler_cache
  cmake -S "$ROOT" -B "$dir" -G Ninja -DZUV_BUILD_TESTS=ON "${ZUV_CACHE_FLAGS[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
