"""Reads the modules an Android.mk defines at a given PLATFORM_SDK_VERSION,
as module_description.Module, by evaluating it with GNU make against the
stand-ins in android_mk_harness/ for the platform's CLEAR_VARS,
BUILD_SHARED_LIBRARY and BUILD_EXECUTABLE.

    read(android_mk, sdk) -> ({module name: Module}, [variables left defined])

The file is read from a stand-in tree, as <tree>/vendor/zuv/zuv_data/
Android.mk, so that LOCAL_PATH is a tree-relative path as in a real tree.
Only the LOCAL_ variables below are understood; any other a module sets is
an error. A warning from make (an undefined variable read) is an error too."""
import os
import subprocess
import tempfile

from module_description import DescriptionError, Module, sorted_once, split_version_script, standard_of

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "android_mk_harness", "platform.mk")
PLACE_IN_TREE = os.path.join("vendor", "zuv", "zuv_data")
KINDS = ("shared_library", "executable")
VARIABLES = {"LOCAL_PATH", "LOCAL_MODULE", "LOCAL_SRC_FILES", "LOCAL_CFLAGS", "LOCAL_CPPFLAGS", "LOCAL_CPP_STD",
             "LOCAL_C_INCLUDES", "LOCAL_EXPORT_C_INCLUDE_DIRS", "LOCAL_SHARED_LIBRARIES", "LOCAL_LDFLAGS",
             "LOCAL_ADDITIONAL_DEPENDENCIES", "LOCAL_MULTILIB", "LOCAL_REQUIRED_MODULES", "LOCAL_CLANG",
             "LOCAL_INIT_RC"}


def evaluate(android_mk, sdk):
    """make's output lines for android_mk at sdk."""
    with tempfile.TemporaryDirectory() as tree:
        place = os.path.join(tree, PLACE_IN_TREE)
        os.makedirs(os.path.dirname(place))
        os.symlink(os.path.dirname(os.path.abspath(android_mk)), place)
        result = subprocess.run(
            ["make", "-r", "-R", "-s", "--warn-undefined-variables", "-f", HARNESS,
             f"ANDROID_MK={os.path.join(PLACE_IN_TREE, os.path.basename(android_mk))}",
             f"PLATFORM_SDK_VERSION={sdk}"],
            cwd=tree, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        raise DescriptionError(f"make at SDK {sdk}: {result.stderr.strip() or 'failed'}")
    return result.stdout.splitlines()


def module_of(name, kind, values):
    unknown = sorted(set(values) - VARIABLES)
    if unknown:
        raise DescriptionError(f"{name}: LOCAL_ variables this check does not know: {' '.join(unknown)}")
    base = values.get("LOCAL_PATH", [""])[0]
    if not base:
        raise DescriptionError(f"{name}: no LOCAL_PATH")

    def place(path):
        # Outside LOCAL_PATH stays as it is, so that a difference shows it.
        if path == base:
            return "."
        return path[len(base) + 1:] if path.startswith(base + "/") else path

    def listed(variable):
        return values.get(variable, [])

    flags = []
    standard = standard_of(listed("LOCAL_CPP_STD")[0]) if listed("LOCAL_CPP_STD") else ""
    for flag in listed("LOCAL_CFLAGS") + listed("LOCAL_CPPFLAGS"):
        if flag.startswith("-std="):
            standard = standard_of(flag[len("-std="):])
        else:
            flags.append(flag)
    script, ldflags = split_version_script(listed("LOCAL_LDFLAGS"), place)
    extra = sorted(set(place(p) for p in listed("LOCAL_ADDITIONAL_DEPENDENCIES")) - {script})
    if extra:
        raise DescriptionError(f"{name}: LOCAL_ADDITIONAL_DEPENDENCIES beyond the version script: "
                               f"{' '.join(extra)}")
    if script and script not in (place(p) for p in listed("LOCAL_ADDITIONAL_DEPENDENCIES")):
        raise DescriptionError(f"{name}: the version script is not in LOCAL_ADDITIONAL_DEPENDENCIES, "
                               "so a change to it would not relink")
    exported = [place(p) for p in listed("LOCAL_EXPORT_C_INCLUDE_DIRS")]
    return Module(
        kind=kind,
        sources=sorted_once(listed("LOCAL_SRC_FILES"), f"{name}: source"),
        flags=sorted(flags),
        includes=sorted(set(exported + [place(p) for p in listed("LOCAL_C_INCLUDES")])),
        libraries=sorted_once(listed("LOCAL_SHARED_LIBRARIES"), f"{name}: library"),
        ldflags=sorted(ldflags),
        version_script=script,
        standard=standard,
        exported_includes=sorted(set(exported)),
        multilib=" ".join(listed("LOCAL_MULTILIB")),
        init_rc=sorted(place(p) if p.startswith(base + "/") else p for p in listed("LOCAL_INIT_RC")),
        clang=" ".join(listed("LOCAL_CLANG")),
        required=sorted(listed("LOCAL_REQUIRED_MODULES")))


def read(android_mk, sdk):
    recorded = {}
    defined = []
    for line in evaluate(android_mk, sdk):
        words = line.split()
        if words[:1] == ["module"] and len(words) == 3 and words[2] in KINDS:
            recorded[words[1]] = (words[2], {})
        elif words[:1] == ["set"] and len(words) >= 4 and words[1] in recorded:
            recorded[words[1]][1][words[2]] = words[3:]
        elif words[:1] == ["defined"] and len(words) == 2:
            defined.append(words[1])
        else:
            raise DescriptionError(f"make at SDK {sdk} printed {line!r}")
    modules = {name: module_of(name, kind, values) for name, (kind, values) in recorded.items()}
    return modules, defined
