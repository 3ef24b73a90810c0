#!/usr/bin/env bash
# What can be checked of the keeper's device files without a platform tree:
# sepolicy/zuvkeeper.te expands with m4 and compiles with checkpolicy (MLS,
# as Android's policy is) against the small base in sepolicy_base/, which
# declares what the .te uses and a few of the platform's neverallow rules;
# a changed copy that gives an app a capability must fail that compile;
# every permission of sepolicy/zuvkeeper.permissions is allowed in the
# result and every rule of the .te is in that list (check_permissions.py);
# the .rc and file_contexts are read by check_device_files.py. What only a
# platform tree can check is in docs/android-build.md.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$ROOT/tools/lint"
work="$ROOT/build/lint-sepolicy"
rm -rf "$work"
mkdir -p "$work"

compile() {  # TE_FILE NAME
  m4 --fatal-warnings "$here/sepolicy_base/head.m4" "$1" "$here/sepolicy_base/tail.m4" >"$work/$2.conf"
  checkpolicy -M -o "$work/$2.bin" "$work/$2.conf" >"$work/$2.log" 2>&1
}

if ! compile "$ROOT/sepolicy/zuvkeeper.te" policy; then
  cat "$work/policy.log" >&2
  echo "sepolicy: zuvkeeper.te does not compile against the base policy" >&2
  exit 1
fi
echo "sepolicy: zuvkeeper.te compiles with checkpolicy against the base policy"
{ cat "$ROOT/sepolicy/zuvkeeper.te"; echo "allow system_app self:capability net_admin;"; } >"$work/broken.te"
if compile "$work/broken.te" broken; then
  echo "sepolicy self-test: an app given a capability still compiles; the neverallow rules are not checked" >&2
  exit 1
fi
echo "sepolicy self-test passed: an app given a capability is caught by the compile"

# The list of permissions (sepolicy/zuvkeeper.permissions) against the
# compiled policy, both ways; the stub is the base with the .te's types and
# no rule of its own, so that what the .te allows is what the policy allows
# beyond it.
grep -E '^type ' "$ROOT/sepolicy/zuvkeeper.te" >"$work/stub.te"
if ! compile "$work/stub.te" stub; then
  cat "$work/stub.log" >&2
  exit 1
fi
permissions="$ROOT/sepolicy/zuvkeeper.permissions"
python3 "$here/check_permissions.py" "$work/policy.bin" "$work/stub.bin" "$permissions"
# A walk that opens / for reading, as one did, must fail the check, and so
# must a rule of the .te that no entry asks for.
{ cat "$permissions"; echo "zuvkeeper rootfs dir open openat(\"/\", O_RDONLY | O_DIRECTORY)"; } >"$work/open-root.permissions"
if python3 "$here/check_permissions.py" "$work/policy.bin" "$work/stub.bin" "$work/open-root.permissions" \
  >/dev/null 2>&1; then
  echo "sepolicy self-test: an entry asking to open / passes the permission check" >&2
  exit 1
fi
{ cat "$ROOT/sepolicy/zuvkeeper.te"; echo "allow zuvkeeper zuvkeeper_data_file:file unlink;"; } >"$work/unlisted.te"
compile "$work/unlisted.te" unlisted || { cat "$work/unlisted.log" >&2; exit 1; }
if python3 "$here/check_permissions.py" "$work/unlisted.bin" "$work/stub.bin" "$permissions" >/dev/null 2>&1; then
  echo "sepolicy self-test: a rule of the .te that no entry names passes the permission check" >&2
  exit 1
fi
echo "sepolicy self-test passed: an entry opening / and a rule no entry names are both caught by the permission check"

python3 "$here/check_device_files.py" "$ROOT/zuvkeeper.rc" "$ROOT/sepolicy/file_contexts" "$work/policy.conf"
python3 "$here/check_device_files.py" --self-test "$ROOT/zuvkeeper.rc" "$ROOT/sepolicy/file_contexts" \
  "$work/policy.conf"
