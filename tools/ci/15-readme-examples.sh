#!/usr/bin/env bash
# The README's shell examples, run as they stand (tools/ci/readme_examples.sh),
# on the trees they name: build/demo, as tools/demo.sh builds it, and
# build/native, as the native stage does. The cross-build example runs in the
# ARM stage, which installs the cross compiler.
source "$(dirname "$0")/lib.sh"
need_base_packages

# The check itself first: a failing example must fail it.
fixture=$(mktemp -d /tmp/zuv-examples-selftest.XXXXXX)
trap 'rm -rf "$fixture"' EXIT
printf '%s\n' '<!-- example -->' '```sh' 'true' '```' '<!-- example -->' '' '```sh' 'false' 'true' '```' \
  >"$fixture/README.md"
if bash "$ROOT/tools/ci/readme_examples.sh" --readme "$fixture/README.md" >/dev/null 2>&1; then
  echo "15-readme-examples: the check passed a README whose second example fails" >&2
  exit 1
fi
echo "self-test passed: a failing example fails the check"

configure_and_build "$ROOT/build/demo" -DZUV_BUILD_TESTS=OFF
configure_and_build "$ROOT/build/native"
bash "$ROOT/tools/ci/readme_examples.sh"
