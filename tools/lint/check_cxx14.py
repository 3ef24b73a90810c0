#!/usr/bin/env python3
"""Fails when the library or a shipped program stops being C++14, which is what the
device's oldest toolchain (clang 3.8 with libc++ 3.8) takes.

  check_cxx14.py BUILD_DIR              check a build made with
                                        CMAKE_EXPORT_COMPILE_COMMANDS=ON
  check_cxx14.py --self-test BUILD_DIR  show on small probes that the
                                        build's own flags reject C++17

The build itself rejects C++17's language (clang's -Wc++17-extensions and
-Werror; the lint stage adds the first) and most of its library (libstdc++
declares nothing of <string_view>, <optional>... below C++17). What it lets
through, this check catches: a source of src/ or programs/ compiled with a
standard other than C++14, and any header newer than C++14 that such a
source or one of the project's headers includes (libstdc++ opens <charconv>
to C++14)."""
import json
import os
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEVICE_DIRS = tuple(os.path.join(ROOT, d) + os.sep for d in ("src", "programs"))
STANDARD = "-std=c++14"
NEWER_HEADERS = {
    "any", "charconv", "execution", "filesystem", "memory_resource", "optional", "string_view", "variant",
    "barrier", "bit", "compare", "concepts", "coroutine", "format", "latch", "numbers", "ranges", "semaphore",
    "source_location", "span", "stop_token", "syncstream", "version",
}


def device_entries(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    chosen = [e for e in entries if e["file"].startswith(DEVICE_DIRS)]
    if not chosen:
        sys.exit(f"{build}: compiles nothing of src/ or programs/")
    return chosen


def without_output(arguments):
    """The compile command less what names its outputs: -c, -o and the
    dependency-file flags."""
    kept = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif argument not in ("-c", "-MD", "-MMD"):
            kept.append(argument)
    return kept


def project_includes(arguments, directory, source):
    """(header, includer) for each header that the source or one of the
    project's own headers includes (what the standard library includes
    inside itself is its business), or None and an error text."""
    result = subprocess.run(without_output(arguments) + ["-E", "-H", "-o", os.devnull], cwd=directory,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip()
    included = []
    # -H prints each header opened, after as many dots as it is deep.
    parents = [source]
    for line in result.stderr.splitlines():
        dots, _, path = line.partition(" ")
        if not dots or dots.strip(".") or not path:
            continue
        depth = len(dots)
        del parents[depth:]
        parent = os.path.realpath(os.path.join(directory, parents[-1]))
        if parent == os.path.realpath(source) or parent.startswith(ROOT + os.sep):
            included.append((path, os.path.relpath(parent, ROOT)))
        parents.append(path)
    return included, ""


def problems_of(arguments, directory, source):
    name = os.path.relpath(source, ROOT)
    standards = [a for a in arguments if a.startswith("-std=")]
    if standards[-1:] != [STANDARD]:
        return [f"{name}: compiled with {standards[-1] if standards else 'no -std='}, not {STANDARD}"]
    headers, error = project_includes(arguments, directory, source)
    if headers is None:
        return [f"{name}: cannot list its headers: {error}"]
    return [f"{name}: {by} includes <{os.path.basename(h)}>, newer than C++14"
            for h, by in headers if os.path.basename(h) in NEWER_HEADERS]


def check(build):
    problems = []
    entries = device_entries(build)
    for entry in entries:
        problems += problems_of(shlex.split(entry["command"]), entry["directory"], entry["file"])
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"C++14: {len(entries)} sources of the library and the shipped programs compiled as C++14, no newer header")


# Each probe is one thing the device's toolchain lacks; "clean" must pass.
PROBES = {
    "clean": '#include <string>\n#include <vector>\n'
             'int probe() { std::vector<std::string> v{"x"}; return static_cast<int>(v.size()); }\n',
    "a nested namespace (language)": "namespace zuv::probe {\nint value = 0;\n}\n",
    "if constexpr (language)": "int probe() {\n    if constexpr (sizeof(int) == 4) return 1;\n    return 2;\n}\n",
    "a structured binding (language)": "struct P { int a, b; };\n"
                                       "int probe(P p) {\n    auto [x, y] = p;\n    return x + y;\n}\n",
    "[[nodiscard]] (language)": "[[nodiscard]] int probe();\n",
    "std::string_view (library)": "#include <string>\n"
                                  "size_t probe(const std::string& s) { return std::string_view(s).size(); }\n",
    "std::optional (library)": "#include <optional>\nint probe(std::optional<int> o) { return o ? *o : 0; }\n",
    "<charconv> (a header open to C++14)": "#include <charconv>\n"
                                           "int probe(const char* b, const char* e) {\n"
                                           "    int v = 0;\n    std::from_chars(b, e, v);\n    return v;\n}\n",
    "<charconv> through a header of the project's": '#include "probe.h"\n',
}
# The header the last probe includes; it lies inside the project's tree.
PROBE_HEADER = "#include <charconv>\n"


def self_test(build):
    entry = device_entries(build)[0]
    arguments = shlex.split(entry["command"])
    failed = False
    with tempfile.TemporaryDirectory(dir=os.path.abspath(build)) as where:
        if not where.startswith(ROOT + os.sep):
            sys.exit(f"self-test: {build} must lie inside {ROOT}")
        with open(os.path.join(where, "probe.h"), "w", encoding="utf-8") as f:
            f.write(PROBE_HEADER)
        for what, text in PROBES.items():
            probe = os.path.join(where, "probe.cpp")
            with open(probe, "w", encoding="utf-8") as f:
                f.write(text)
            probe_arguments = [probe if a == entry["file"] else a for a in without_output(arguments)]
            compiled = subprocess.run(probe_arguments + ["-fsyntax-only"], cwd=entry["directory"],
                                      capture_output=True, text=True)
            caught = compiled.returncode != 0 or problems_of(probe_arguments, entry["directory"], probe)
            if what == "clean" and caught:
                print(f"self-test: the clean probe fails: {compiled.stderr.strip()}", file=sys.stderr)
                failed = True
            elif what != "clean" and not caught:
                print(f"self-test: {what} passes the library's flags", file=sys.stderr)
                failed = True
            elif what != "clean":
                print(f"self-test passed: {what} is rejected "
                      f"({'by the compiler' if compiled.returncode else 'by the header check'})")
        standard = [a if a != STANDARD else "-std=c++17" for a in arguments]
        if not problems_of(standard, entry["directory"], entry["file"]):
            print("self-test: a source compiled as C++17 passes", file=sys.stderr)
            failed = True
        else:
            print("self-test passed: a source compiled as C++17 is rejected")
    if failed:
        sys.exit(1)


def main():
    if len(sys.argv) == 2:
        check(sys.argv[1])
    elif len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        self_test(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
