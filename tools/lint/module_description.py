"""What one module of the platform build is, in words that the CMake build,
Android.bp and Android.mk can each be read into, so that the three can be
compared field by field. Paths are relative to the project's top."""
import os
from dataclasses import dataclass, field
from typing import List, Optional


class DescriptionError(Exception):
    pass


@dataclass
class Module:
    # "shared_library" or "executable".
    kind: str
    sources: List[str] = field(default_factory=list)
    # Compile flags the module states, beyond what its build system gives
    # every module (optimisation, position independence, the standard).
    flags: List[str] = field(default_factory=list)
    # The project's own include directories the module compiles with.
    includes: List[str] = field(default_factory=list)
    # Platform module names: "liblog", "libdl".
    libraries: List[str] = field(default_factory=list)
    # Link flags beyond the version script.
    ldflags: List[str] = field(default_factory=list)
    version_script: str = ""
    # The C++ standard the module asks for ("14", "17"); "" for the tree's
    # default.
    standard: str = ""
    # What only the platform's build files say; None where CMake has no word
    # for it.
    exported_includes: Optional[List[str]] = None
    multilib: Optional[str] = None
    required: Optional[List[str]] = None
    # The init scripts installed with the module.
    init_rc: Optional[List[str]] = None
    # Android.mk's LOCAL_CLANG; None where the file has no word for it.
    clang: Optional[str] = None


# The fields the CMake build and a platform build file must agree on.
SHARED_FIELDS = ("kind", "sources", "flags", "includes", "libraries", "ldflags", "version_script")
# The fields only the platform's build files have.
PLATFORM_FIELDS = ("exported_includes", "multilib", "required", "init_rc")


def standard_of(text):
    """The year of a -std= or cpp_std value: "gnu++14" -> "14", "c++1z" -> "17"."""
    aliases = {"0x": "11", "1y": "14", "1z": "17", "2a": "20"}
    for prefix in ("gnu++", "c++"):
        if text.startswith(prefix):
            year = text[len(prefix):]
            return aliases.get(year, year)
    raise DescriptionError(f"not a C++ standard: {text}")


def relative_to(path, base):
    """path relative to base, or None when it lies outside base."""
    relative = os.path.relpath(os.path.normpath(path), os.path.normpath(base))
    if relative == os.pardir or relative.startswith(os.pardir + os.sep):
        return None
    return relative


def split_version_script(ldflags, place):
    """(version script, other flags) from a list of link flags; place says
    how a path found there is made relative to the project's top."""
    script = ""
    rest = []
    for flag in ldflags:
        for prefix in ("-Wl,--version-script,", "-Wl,--version-script="):
            if flag.startswith(prefix):
                if script:
                    raise DescriptionError("two version scripts")
                script = place(flag[len(prefix):])
                break
        else:
            rest.append(flag)
    return script, rest


def sorted_once(items, what):
    """items sorted; an item given twice is an error."""
    if len(set(items)) != len(items):
        twice = sorted({i for i in items if items.count(i) > 1})
        raise DescriptionError(f"{what} given twice: {' '.join(twice)}")
    return sorted(items)
