# What the test stages share; sourced, not run. The set-up helpers live in
# tools/lib/setup.sh, which the benchmarks source too.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc)}
# Tests at once. Most of a test's time is spent waiting (on a tool's time
# limit, a held lock, a keeper's period, a child's exit), so one test per core
# leaves about half of the cores idle: on 2 cores the native suite kept them
# 54% busy and took 221 s, at three per core 123 s. The suite's time bounds
# are stated with the slack such load needs. Past 16 at once the run is
# bound by its longest tests (a minute each) rather than by the cores.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 3 > 16 ? 16 : JOBS * 3))}
source "$ROOT/tools/lib/setup.sh"
