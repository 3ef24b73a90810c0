#!/usr/bin/env python3
"""Shows that the Android.mk check fails where it must: on copies of
Android.mk with one source left out, with the SDK guard taken away, and with
a wrong library, each must fail with the difference named; the unchanged
copy must pass.

  selftest_android_mk.py CMAKE_BUILD ANDROID_BP ANDROID_MK

The changes are found in the file itself (its first source line, its guard,
its liblog), not named here, so that the test follows the file."""
import os
import re
import sys
import tempfile

from check_android_files import check_mk


def without_first_source(text):
    match = re.search(r"^[ \t]+(\S+\.cpp)[ \t]*\\\n", text, re.M)
    return text[:match.start()] + text[match.end():], f"lacks {match.group(1)}"


def without_guard(text):
    guard = re.search(r"^ifneq \(\$\(filter [^)]*,\$\(PLATFORM_SDK_VERSION\)\),\)\n", text, re.M)
    end = text.rindex("\nendif") + 1
    unguarded = text[:guard.start()] + text[guard.end():end] + text[end + len("endif"):].lstrip("\n")
    return unguarded, "Android.mk at SDK 26: defines"


def with_wrong_library(text):
    line = re.search(r"^LOCAL_SHARED_LIBRARIES :=.*\bliblog\b.*$", text, re.M)
    changed = line.group(0).replace("liblog", "libcutils")
    return text[:line.start()] + changed + text[line.end():], "libraries differ from CMake's: lacks liblog; adds libcutils"


def without_clang(text):
    line = re.search(r"^LOCAL_CLANG := true\n", text, re.M)
    return text[:line.start()] + text[line.end():], "no LOCAL_CLANG := true"


CHANGES = (
    ("a missing source", without_first_source),
    ("a missing guard", without_guard),
    ("a wrong library", with_wrong_library),
    ("a module left to GCC", without_clang),
)


def run(cmake_build, android_bp, android_mk, text):
    with tempfile.TemporaryDirectory() as where:
        copy = os.path.join(where, os.path.basename(android_mk))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        return check_mk(cmake_build, android_bp, copy)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cmake_build, android_bp, android_mk = sys.argv[1:]
    with open(android_mk, encoding="utf-8") as f:
        original = f.read()
    failed = False
    problems = run(cmake_build, android_bp, android_mk, original)
    if problems:
        print("self-test: the unchanged copy of Android.mk fails:\n  " + "\n  ".join(problems), file=sys.stderr)
        failed = True
    for what, change in CHANGES:
        try:
            text, expected = change(original)
        except (AttributeError, ValueError):
            print(f"self-test: cannot make {what}: Android.mk no longer has the shape it looks for",
                  file=sys.stderr)
            failed = True
            continue
        problems = run(cmake_build, android_bp, android_mk, text)
        if not any(expected in p for p in problems):
            print(f"self-test: the check does not catch {what} (expected {expected!r}, got: "
                  f"{problems or 'no failure'})", file=sys.stderr)
            failed = True
        else:
            print(f"self-test passed: {what} is caught: " + next(p for p in problems if expected in p))
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
