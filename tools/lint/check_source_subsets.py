#!/usr/bin/env python3
"""Fails when a program of the CMake build compiles a file of src/ that the
library does not: the benchmarks, zuvctl and the fuzzers compile a few of
the library's sources again, and must take them from its one list
(src/sources.cmake), not name a file of their own there.

  check_source_subsets.py CMAKE_BUILD   a build configured with every
                                        program on, after writing a
                                        codemodel-v2 query
  check_source_subsets.py --self-test   shows on a made-up build that a
                                        stray source is caught, and that
                                        src/sources.cmake refuses a name
                                        not in its list"""
import os
import subprocess
import sys
import tempfile

import cmake_modules
from module_description import DescriptionError, relative_to

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIBRARY = "zuv_data"
LIBRARY_DIR = "src" + os.sep


def compiled_sources(target, root):
    return [p for p in (relative_to(os.path.join(root, s["path"]), root)
                        for s in target.get("sources", []) if "compileGroupIndex" in s) if p is not None]


def library_sources(targets, root):
    """What the library compiles: its own sources and those of the object
    libraries it links."""
    library = next((t for t in targets.values() if t["name"] == LIBRARY), None)
    if library is None:
        raise DescriptionError(f"the build makes no {LIBRARY}")
    parts = [library] + [targets[d["id"]] for d in library.get("dependencies", [])
                         if targets[d["id"]]["type"] == "OBJECT_LIBRARY"]
    return {source for part in parts for source in compiled_sources(part, root)}


def strays(library, programs):
    """One line for each source under src/ that a program compiles and the
    library does not; programs maps a target's name to its sources."""
    return [f"{name} compiles {source}, which is not one of the library's sources (src/sources.cmake)"
            for name, sources in sorted(programs.items())
            for source in sorted(sources)
            if source.startswith(LIBRARY_DIR) and source not in library]


def check(build):
    root, targets = cmake_modules.load_reply(build)
    library = library_sources(targets, root)
    programs = {t["name"]: compiled_sources(t, root) for t in targets.values()}
    return strays(library, programs), len(library), len(programs)


def refused_name():
    """The error src/sources.cmake gives for a name not in its list, or ""
    when it takes it."""
    with tempfile.TemporaryDirectory() as where:
        script = os.path.join(where, "pick.cmake")
        with open(script, "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.18)\n"
                    f'include("{ROOT}/src/sources.cmake")\n'
                    "zuv_library_sources(picked replace/layout.cpp replace/not_a_source.cpp)\n")
        run = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    return run.stderr if run.returncode != 0 else ""


def self_test():
    failed = False
    library = {"src/replace/layout.cpp", "src/platform/wait_status.cpp"}
    programs = {"zuvctl": ["programs/zuvctl/zuvctl.cpp", "src/replace/layout.cpp", "src/replace/dropped.cpp"],
                "zuv_bench_pure": ["src/platform/wait_status.cpp"]}
    found = strays(library, programs)
    if found != ["zuvctl compiles src/replace/dropped.cpp, which is not one of the library's sources "
                 "(src/sources.cmake)"]:
        print(f"self-test: a stray source is not caught as it should be: {found}", file=sys.stderr)
        failed = True
    else:
        print(f"self-test passed: a stray source is caught: {found[0]}")
    refusal = refused_name()
    if "replace/not_a_source.cpp is not one of the library's sources" not in refusal:
        print(f"self-test: src/sources.cmake takes a name not in its list: {refusal or 'no error'}", file=sys.stderr)
        failed = True
    else:
        print("self-test passed: src/sources.cmake refuses a name not in its list")
    if failed:
        sys.exit(1)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        self_test()
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        problems, library, programs = check(sys.argv[1])
    except DescriptionError as e:
        sys.exit(f"sources: {e}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"sources: of src/, the build's {programs} targets compile only the library's {library} sources")


if __name__ == "__main__":
    main()
