# What the test stages share; sourced, not run. The set-up helpers live in
# tools/lib/setup.sh, which the benchmarks source too.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc)}
source "$ROOT/tools/lib/setup.sh"
