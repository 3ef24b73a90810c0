#!/usr/bin/env bash
# Runs the README's shell examples as they stand, from the top of the tree:
# every ```sh block whose opening line follows a line "<!-- example -->"
# (blank lines between allowed), or "<!-- example: TAG -->" when TAG is
# given, each in its own bash with -e and pipefail. Fails when an example
# fails, when none is marked, or when a marker has no block after it; a
# marked block that runs the demo or the suite is refused, as it would run
# this check again.
#
#   tools/ci/readme_examples.sh [--readme FILE] [TAG]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readme=$ROOT/README.md
tag=""
while [ $# -gt 0 ]; do
  case $1 in
    --readme) readme=$2; shift 2 ;;
    -*) echo "usage: readme_examples.sh [--readme FILE] [TAG]" >&2; exit 2 ;;
    *) tag=$1; shift ;;
  esac
done
if [ -n "$tag" ]; then
  marker="<!-- example: $tag -->"
else
  marker="<!-- example -->"
fi

blocks=$(mktemp -d /tmp/zuv-examples.XXXXXX)
trap 'rm -rf "$blocks"' EXIT
# One file per block, named after the line of its first command.
awk -v marker="$marker" -v dir="$blocks" '
  $0 == marker { if (armed) { print "line " armed ": a marker with no block after it" > "/dev/stderr"; bad = 1 }
                 armed = NR; next }
  inblock && /^```[[:space:]]*$/ { inblock = 0; close(file); next }
  inblock { print > file; next }
  armed && /^```sh[[:space:]]*$/ { file = sprintf("%s/%06d", dir, NR + 1); printf "" > file
                                   inblock = 1; armed = 0; next }
  armed && !/^[[:space:]]*$/ { print "line " armed ": a marker with no ```sh block after it" > "/dev/stderr"
                               bad = 1; armed = 0 }
  END { if (armed) { print "line " armed ": a marker with no block after it" > "/dev/stderr"; bad = 1 }
        if (inblock) { print "an example block that never ends" > "/dev/stderr"; bad = 1 }
        exit bad }
' "$readme" || { echo "readme_examples: $readme: markers out of place" >&2; exit 1; }

shopt -s nullglob
examples=("$blocks"/*)
if [ ${#examples[@]} -eq 0 ]; then
  echo "readme_examples: no block of $readme is marked \"$marker\"" >&2
  exit 1
fi
failed=0
for example in "${examples[@]}"; do
  line=$((10#$(basename "$example")))
  if grep -qE 'tools/(demo|test-all)\.sh|\.ci/run' "$example"; then
    echo "readme_examples: the example at $(basename "$readme") line $line runs the demo or the suite" >&2
    failed=$((failed + 1))
    continue
  fi
  echo "== example at $(basename "$readme") line $line"
  sed 's/^/    /' "$example"
  rc=0
  (cd "$ROOT" && bash -e -o pipefail "$example") || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "== example at line $line passed"
  else
    echo "== example at line $line FAILED with exit status $rc" >&2
    failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ] || { echo "readme_examples: $failed of ${#examples[@]} examples failed" >&2; exit 1; }
echo "readme_examples: all ${#examples[@]} examples passed"
