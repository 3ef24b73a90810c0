"""Reads the modules an Android.bp defines, as module_description.Module,
with what their defaults give them.

    read(android_bp) -> {module name: Module}

Only the module types and properties below are understood; any other is an
error, so that nothing the file says escapes the comparison."""
import os

from blueprint import BlueprintError, Parser
from module_description import DescriptionError, Module, sorted_once, split_version_script, standard_of

KINDS = {"cc_library_shared": "shared_library", "cc_binary": "executable", "cc_defaults": None}
PROPERTIES = {"name", "defaults", "srcs", "cflags", "cppflags", "local_include_dirs", "export_include_dirs",
              "shared_libs", "ldflags", "version_script", "compile_multilib", "required", "cpp_std",
              "init_rc"}


def merged(name, by_name, seen=()):
    """name's properties with its defaults', lists joined defaults first."""
    if name in seen:
        raise DescriptionError(f"{name}: defaults that include themselves")
    kind, props = by_name[name]
    result = {}
    for default in props.get("defaults", []):
        if default not in by_name or by_name[default][0] != "cc_defaults":
            raise DescriptionError(f"{name}: no cc_defaults named {default}")
        for key, value in merged(default, by_name, seen + (name,)).items():
            result[key] = result.get(key, []) + value if isinstance(value, list) else value
    for key, value in props.items():
        if key == "defaults":
            continue
        result[key] = result.get(key, []) + value if isinstance(value, list) else value
    return result


def read(path):
    with open(path, encoding="utf-8") as f:
        try:
            parsed = Parser(f.read()).file()
        except BlueprintError as e:
            raise DescriptionError(str(e)) from e
    by_name = {}
    for kind, props in parsed:
        if kind not in KINDS:
            raise DescriptionError(f"module type {kind} is not one this check knows")
        unknown = sorted(set(props) - PROPERTIES)
        if unknown:
            raise DescriptionError(f"{props.get('name', kind)}: properties this check does not know: "
                                   f"{' '.join(unknown)}")
        if props.get("name") in by_name:
            raise DescriptionError(f"module {props.get('name')} defined twice")
        by_name[props.get("name")] = (kind, props)
    place = os.path.normpath
    modules = {}
    for name, (kind, _) in by_name.items():
        if KINDS[kind] is None:
            continue
        props = merged(name, by_name)
        exported = [place(p) for p in props.get("export_include_dirs", [])]
        local = [place(p) for p in props.get("local_include_dirs", [])]
        script = place(props["version_script"]) if "version_script" in props else ""
        flag_script, ldflags = split_version_script(props.get("ldflags", []), place)
        if flag_script and script:
            raise DescriptionError(f"{name}: a version script both as a property and as a flag")
        modules[name] = Module(
            kind=KINDS[kind],
            sources=sorted_once([place(p) for p in props.get("srcs", [])], f"{name}: source"),
            flags=sorted(props.get("cflags", []) + props.get("cppflags", [])),
            includes=sorted(set(exported + local)),
            libraries=sorted_once(props.get("shared_libs", []), f"{name}: library"),
            ldflags=sorted(ldflags),
            version_script=script or flag_script,
            standard=standard_of(props["cpp_std"]) if "cpp_std" in props else "",
            exported_includes=sorted(set(exported)),
            multilib=props.get("compile_multilib", ""),
            required=sorted(props.get("required", [])),
            init_rc=sorted(place(p) for p in props.get("init_rc", [])))
    return modules
