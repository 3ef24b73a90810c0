#!/usr/bin/env python3
"""Prints the sources of the library and the shipped programs that clang-tidy
has yet to read in a configured tree, one a line, and records them as read.

  tidy_sources.py TREE SEEN

A source counts as read when SEEN holds its compile command as another tree
compiled it, the tree's own path and the object file set aside: a source
each launcher backend compiles alike is tidied once, and one compiled with
other flags again. zuvctl compiles a few of the library's sources again,
alike, and those too are read once."""
import json
import os
import shlex
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIRS = tuple(os.path.join(ROOT, d) + os.sep for d in ("src", "programs"))


def command_of(entry, tree):
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        else:
            kept.append(word.replace(tree, "<tree>"))
    return entry["file"] + "\t" + " ".join(kept)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tree, seen_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as f:
        entries = [e for e in json.load(f) if e["file"].startswith(DIRS)]
    if not entries:
        sys.exit(f"{tree}: compiles nothing of src/ or programs/")
    seen = set()
    if os.path.exists(seen_file):
        with open(seen_file, encoding="utf-8") as f:
            seen = set(f.read().splitlines())
    fresh = sorted({command_of(e, tree) for e in entries} - seen)
    with open(seen_file, "a", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in fresh)
    for source in sorted({line.split("\t", 1)[0] for line in fresh}):
        print(source)


if __name__ == "__main__":
    main()
