#!/usr/bin/env python3
"""Fails when a platform build file describes other programs than the CMake
build does (with the branch CMake takes for Android at API level 24):

  check_android_files.py bp CMAKE_BUILD ANDROID_BP
  check_android_files.py mk CMAKE_BUILD ANDROID_BP ANDROID_MK

bp: every CMake module is in Android.bp and no other, with the same kind,
sources, flags, include directories, libraries, link flags and version
script, and a standard the tree gives by default.

mk: at PLATFORM_SDK_VERSION 24 and 25, Android.mk defines the same modules,
equal to the CMake build's as above and to Android.bp's in what only the
platform's files say (exported include directories, 32-bit only, required
modules, init scripts), each built by clang (LOCAL_CLANG := true: a 7.x
tree built with USE_CLANG_PLATFORM_BUILD=false gives the others GCC and
-std=gnu++11); at every other level it defines nothing at all."""
import sys
from collections import Counter

import bp_modules
import cmake_modules
import mk_modules
from module_description import PLATFORM_FIELDS, SHARED_FIELDS, DescriptionError

# What a 7.x tree's make and an 8.x tree's Soong compile C++ as when a module
# names no standard: gnu++14.
TREE_DEFAULT_STANDARD = "14"
MODULE_LEVELS = (24, 25)
OTHER_LEVELS = (21, 22, 23, 26, 27, 28, 29, 30)


def field_differences(label, name, reference, candidate, fields, reference_label):
    problems = []
    for field in fields:
        want, have = getattr(reference, field), getattr(candidate, field)
        if want == have:
            continue
        if isinstance(want, list) and isinstance(have, list):
            missing = sorted((Counter(want) - Counter(have)).elements())
            extra = sorted((Counter(have) - Counter(want)).elements())
            words = [f"lacks {' '.join(missing)}"] if missing else []
            words += [f"adds {' '.join(extra)}"] if extra else []
            problems.append(f"{label}, {name}: {field} differ from {reference_label}'s: {'; '.join(words)}")
        else:
            problems.append(f"{label}, {name}: {field} is {have!r}, {reference_label}'s is {want!r}")
    return problems


def standard_problems(label, name, cmake, candidate):
    if candidate.standard == "" and cmake.standard != TREE_DEFAULT_STANDARD:
        return [f"{label}, {name}: CMake compiles it as C++{cmake.standard}, the tree's default "
                f"(gnu++{TREE_DEFAULT_STANDARD} in 7.x and 8.x) differs"]
    if candidate.standard not in ("", cmake.standard):
        return [f"{label}, {name}: asks for C++{candidate.standard}, CMake compiles it as C++{cmake.standard}"]
    return []


def against_cmake(label, cmake, modules):
    problems = []
    for name in sorted(set(cmake) - set(modules)):
        problems.append(f"{label}: no module {name}, which the CMake build makes")
    for name in sorted(set(modules) - set(cmake)):
        problems.append(f"{label}: module {name}, which the CMake build does not make")
    for name in sorted(set(cmake) & set(modules)):
        problems += field_differences(label, name, cmake[name], modules[name], SHARED_FIELDS, "CMake")
        problems += standard_problems(label, name, cmake[name], modules[name])
        if modules[name].multilib != "32":
            problems.append(f"{label}, {name}: built for {modules[name].multilib or 'every'} ABI, not 32-bit only")
    return problems


def check_bp(cmake_build, android_bp):
    try:
        return against_cmake("Android.bp", cmake_modules.read(cmake_build), bp_modules.read(android_bp))
    except DescriptionError as e:
        return [f"Android.bp: {e}"]


def check_mk(cmake_build, android_bp, android_mk):
    try:
        cmake = cmake_modules.read(cmake_build)
        bp = bp_modules.read(android_bp)
    except DescriptionError as e:
        return [f"{e}"]
    problems = []
    for sdk in MODULE_LEVELS + OTHER_LEVELS:
        label = f"Android.mk at SDK {sdk}"
        try:
            modules, defined = mk_modules.read(android_mk, sdk)
        except DescriptionError as e:
            problems.append(f"{label}: {e}")
            continue
        if sdk in MODULE_LEVELS:
            problems += against_cmake(label, cmake, modules)
            for name in sorted(set(modules) & set(bp)):
                problems += field_differences(label, name, bp[name], modules[name], PLATFORM_FIELDS, "Android.bp")
            for name in sorted(modules):
                if modules[name].clang != "true":
                    problems.append(f"{label}, {name}: no LOCAL_CLANG := true, so a tree built with "
                                    "USE_CLANG_PLATFORM_BUILD=false compiles it with GCC as gnu++11")
        else:
            if modules:
                why = ("from 26 on Android.bp serves, and the names would clash" if sdk > max(MODULE_LEVELS)
                       else f"it serves {' and '.join(map(str, MODULE_LEVELS))} only")
                problems.append(f"{label}: defines {' '.join(sorted(modules))}; {why}")
            elif defined:
                problems.append(f"{label}: leaves variables defined: {' '.join(defined)}")
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "bp":
        problems, good = check_bp(sys.argv[2], sys.argv[3]), "Android.bp: the same modules as the CMake build"
    elif len(sys.argv) == 5 and sys.argv[1] == "mk":
        problems = check_mk(sys.argv[2], sys.argv[3], sys.argv[4])
        good = (f"Android.mk: the same modules as the CMake build and Android.bp at SDK "
                f"{' and '.join(map(str, MODULE_LEVELS))}, none at {', '.join(map(str, OTHER_LEVELS))}")
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(good)


if __name__ == "__main__":
    main()
