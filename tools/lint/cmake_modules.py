"""Reads the modules a CMake build makes, as module_description.Module, from
the reply of CMake's file API (a codemodel-v2 query written before the build
directory was configured).

    read(build_dir) -> {module name: Module}

Each shared library and executable is a module, named as the platform names
its file: libzuv_data.so is libzuv_data. The sources and compile flags of an
object library it links count as its own. What CMake adds on a host that the
platform's build gives every module by itself is left out: -fPIC and -fPIE
(position independence), the -std= flag (kept as the standard), the
<target>_EXPORTS definition, library search paths and run paths. The build
type's flags must be empty: configure with CMAKE_BUILD_TYPE=None and no
CXXFLAGS or LDFLAGS."""
import glob
import json
import os
import shlex

from module_description import (DescriptionError, Module, relative_to, sorted_once, split_version_script,
                                standard_of)

CMAKE_OWN_FLAGS = ("-fPIC", "-fPIE")


def load_reply(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        raise DescriptionError(f"{build}: no file-API reply; configure it after writing the query")
    with open(indexes[-1], encoding="utf-8") as f:
        index = json.load(f)
    codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel["jsonFile"]), encoding="utf-8") as f:
        model = json.load(f)
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
            targets[entry["id"]] = json.load(f)
    return model["paths"]["source"], targets


def compile_settings(target, group, root):
    """(flags, includes, standard) of one compile group."""
    flags = []
    standard = group.get("languageStandard", {}).get("standard", "")
    for fragment in group.get("compileCommandFragments", []):
        for flag in shlex.split(fragment["fragment"]):
            if flag.startswith("-std="):
                standard = standard_of(flag[len("-std="):])
            elif flag not in CMAKE_OWN_FLAGS:
                flags.append(flag)
    for define in group.get("defines", []):
        if define["define"] != f"{target['name']}_EXPORTS":
            flags.append("-D" + define["define"])
    # Directories outside the project come with a library (liblog's headers).
    includes = [r for r in (relative_to(i["path"], root) for i in group.get("includes", [])) if r is not None]
    return sorted(flags), sorted(set(includes)), standard


def link_settings(target, root):
    """(libraries, link flags) of a linked target."""
    libraries = []
    ldflags = []
    for fragment in target.get("link", {}).get("commandFragments", []):
        words = shlex.split(fragment["fragment"])
        if fragment["role"] == "flags":
            ldflags += words
        elif fragment["role"] == "libraries":
            for word in words:
                if word.startswith("-Wl,-rpath"):
                    continue
                if word.startswith("-l"):
                    libraries.append("lib" + word[2:])
                elif os.path.basename(word).startswith("lib") and word.endswith((".so", ".a")):
                    libraries.append(os.path.basename(word).rsplit(".", 1)[0])
                else:
                    raise DescriptionError(f"{target['name']}: cannot name the library {word}")
    return libraries, ldflags


def module_of(target, targets, root):
    parts = [target] + [targets[d["id"]] for d in target.get("dependencies", [])
                        if targets[d["id"]]["type"] == "OBJECT_LIBRARY"]
    sources = []
    settings = set()
    for part in parts:
        sources += [s["path"] for s in part.get("sources", []) if "compileGroupIndex" in s]
        for group in part.get("compileGroups", []):
            flags, includes, standard = compile_settings(part, group, root)
            settings.add((tuple(flags), tuple(includes), standard))
    if len(settings) > 1:
        raise DescriptionError(f"{target['name']}: its sources are compiled with differing flags, "
                               "which one platform module cannot say")
    flags, includes, standard = settings.pop() if settings else ((), (), "")
    libraries, ldflags = link_settings(target, root)
    script, ldflags = split_version_script(ldflags, lambda path: relative_to(path, root) or path)
    kind = "shared_library" if target["type"] == "SHARED_LIBRARY" else "executable"
    return Module(kind=kind, sources=sorted_once(sources, f"{target['name']}: source"), flags=list(flags),
                  includes=list(includes), libraries=sorted(libraries), ldflags=sorted(ldflags),
                  version_script=script, standard=standard)


def read(build):
    root, targets = load_reply(build)
    modules = {}
    for target in targets.values():
        if target["type"] not in ("SHARED_LIBRARY", "EXECUTABLE"):
            continue
        name = target["nameOnDisk"]
        if target["type"] == "SHARED_LIBRARY":
            name = name[:-len(".so")] if name.endswith(".so") else name
        modules[name] = module_of(target, targets, root)
    return modules
