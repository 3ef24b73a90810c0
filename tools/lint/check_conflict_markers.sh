#!/usr/bin/env bash
# Fails when a tracked file holds a merge-conflict region: a line that starts
# with "<<<<<<< ", "||||||| " or ">>>>>>> " (git writes each with a label
# after it), or "=======" alone between such lines. "=======" elsewhere is a
# Markdown heading's underline and passes. Binary files are not read, nor
# the fuzzers' corpus, whose inputs may hold any line (the uid splitter's
# seeds include a run of "|").
#
#   check_conflict_markers.sh [TREE]   (default: this tree)
#   check_conflict_markers.sh --self-test
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

check() {
  local tree=$1 found
  # git grep's own matches, then each file read whole for the lone "=======".
  found=$(git -C "$tree" grep -n -I -E '^(<<<<<<<|\|\|\|\|\|\|\||>>>>>>>) |^=======$' -- . ':!tests/fuzz/corpus' |
    awk -F: '
      { file = $1; line = $2; text = substr($0, length(file) + length(line) + 3) }
      text ~ /^<<<<<<</ { open[file] = 1 }
      text !~ /^=======$/ || open[file] { print file ":" line ": " text }
      text ~ /^>>>>>>>/ { open[file] = 0 }
    ') || true
  if [ -n "$found" ]; then
    echo "conflict markers in tracked files (resolve the merge):" >&2
    printf '%s\n' "$found" | sed 's/^/  /' >&2
    return 1
  fi
}

if [ "${1:-}" = "--self-test" ]; then
  scratch=$(mktemp -d /tmp/zuv-conflict-selftest.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  git -C "$scratch" init -q
  printf '%s\n' 'Title' '=======' '' 'text' >"$scratch/heading.md"
  git -C "$scratch" add heading.md
  if ! check "$scratch" 2>/dev/null; then
    echo "self-test FAILED: a heading underlined with ======= is taken for a conflict" >&2
    exit 1
  fi
  echo "self-test passed: a heading underlined with ======= is not taken for a conflict"
  printf '%s\n' 'a' '<<<<<<< HEAD' 'ours' '=======' 'theirs' '>>>>>>> topic' 'b' >"$scratch/merged.txt"
  git -C "$scratch" add merged.txt
  if found=$(check "$scratch" 2>&1); then
    echo "self-test FAILED: a conflict region in a tracked file is not caught" >&2
    exit 1
  fi
  expected='  merged.txt:2: <<<<<<< HEAD
  merged.txt:4: =======
  merged.txt:6: >>>>>>> topic'
  if [ "$(printf '%s\n' "$found" | tail -n +2)" != "$expected" ]; then
    printf 'self-test FAILED: a conflict region is reported as\n%s\n' "$found" >&2
    exit 1
  fi
  echo "self-test passed: a conflict region in a tracked file is caught, each marker line named"
  exit 0
fi

tree=${1:-$(cd "$here/../.." && pwd)}
if ! git -C "$tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_conflict_markers: $tree is not a git work tree; nothing tracked to check" >&2
  exit 1
fi
check "$tree"
echo "no conflict markers in tracked files"
