#!/usr/bin/env python3
"""Prints the sources CMake compiles for a target, relative to the source
tree, one per line and sorted: python3 cmake_sources.py BUILD_DIR TARGET.
Reads the reply of CMake's file API (a codemodel-v2 query made before the
build directory was configured)."""
import glob
import json
import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: cmake_sources.py BUILD_DIR TARGET")
    build, target = sys.argv[1], sys.argv[2]
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        sys.exit(f"{build}: no file-API reply; configure it after writing the query")
    with open(indexes[-1], encoding="utf-8") as f:
        index = json.load(f)
    codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel["jsonFile"]), encoding="utf-8") as f:
        model = json.load(f)
    for entry in model["configurations"][0]["targets"]:
        if entry["name"] != target:
            continue
        with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
            details = json.load(f)
        compiled = [s["path"] for s in details.get("sources", []) if "compileGroupIndex" in s]
        print("\n".join(sorted(compiled)))
        return
    sys.exit(f"{build}: no target named {target}")


if __name__ == "__main__":
    main()
