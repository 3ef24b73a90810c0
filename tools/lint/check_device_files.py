#!/usr/bin/env python3
"""Fails when the keeper's init script or file_contexts lines say what a
device build cannot use, as far as that can be told without a platform
tree:

  check_device_files.py RC FILE_CONTEXTS POLICY_CONF
  check_device_files.py --self-test RC FILE_CONTEXTS POLICY_CONF

The .rc is read as init reads it (sections "on TRIGGER" and "service NAME
PATH", commands and options one a line, "#" comments) and must: know only
the commands and options below; start the keeper at post-fs-data after
making its directories (the data directory 0711 root root, writable and
readable by root alone, as the library wants its lock's directory; the
lists 0700 by the writer); run /system/bin/zuvkeeper as root, restarted when killed (not
oneshot), never left to class_start alone (not disabled without a start);
restart it when an encrypted phone's framework restarts on the real /data
(on property:vold.decrypt=trigger_restart_framework), so that a keeper
started on the temporary one does not stay with its lists.

file_contexts must: parse (a regular expression and a context
u:object_r:TYPE:s0 a line, optionally a file kind between); name only
types the compiled policy declares; give the binary and each directory the
.rc makes the types the policy has rules for.

--self-test shows on changed copies that a oneshot service, a group-writable
data directory, one readable by others, a keeper not restarted on the real
/data and an undeclared type are caught."""
import re
import sys

RC_COMMANDS = {"mkdir", "start", "restart", "stop", "chmod", "chown", "write", "setprop", "restorecon"}
RC_OPTIONS = {"class", "user", "group", "writepid", "oneshot", "disabled", "seclabel", "capabilities", "socket",
              "critical", "onrestart"}
EXPECTED_DIRS = {"/data/misc/zuv_data": ("0711", "root", "root"),
                 "/data/misc/zuv_data/lists": ("0700", "system", "system")}
EXPECTED_TYPES = {"/system/bin/zuvkeeper": "zuvkeeper_exec",
                  "/data/misc/zuv_data": "zuvkeeper_data_file",
                  "/data/misc/zuv_data/replace.lock": "zuvkeeper_data_file",
                  "/data/misc/zuv_data/lists": "zuvkeeper_list_file",
                  "/data/misc/zuv_data/lists/data.list": "zuvkeeper_list_file",
                  "/data/misc/zuv_data/lists/mms.list": "zuvkeeper_list_file"}
FILE_KINDS = {"--", "-d", "-l", "-s", "-p", "-c", "-b"}
DECRYPTED_TRIGGER = "property:vold.decrypt=trigger_restart_framework"


def read_rc(text):
    """[(kind, head words, [body lines as word lists])]"""
    sections = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] in ("on", "service"):
            sections.append((words[0], words[1:], []))
        elif not sections:
            raise ValueError(f"line {number}: {words[0]} outside a section")
        else:
            sections[-1][2].append(words)
    return sections


def check_rc(text):
    problems = []
    try:
        sections = read_rc(text)
    except ValueError as e:
        return [f".rc: {e}"]
    services = {}
    post_fs_data = []
    decrypted = []
    for kind, head, body in sections:
        known = RC_COMMANDS if kind == "on" else RC_OPTIONS
        for words in body:
            if words[0] not in known:
                problems.append(f".rc: {kind} {' '.join(head)}: {words[0]} is not a {'command' if kind == 'on' else 'service option'} this check knows")
        if kind == "service":
            if len(head) < 2:
                problems.append(f".rc: service {' '.join(head)}: needs a name and a path")
                continue
            services[head[0]] = (head[1], body)
        elif head == ["post-fs-data"]:
            post_fs_data += body
        elif head == [DECRYPTED_TRIGGER]:
            decrypted += body
    if "zuvkeeper" not in services:
        return problems + [".rc: no service zuvkeeper"]
    path, options = services["zuvkeeper"]
    names = [o[0] for o in options]
    if path != "/system/bin/zuvkeeper":
        problems.append(f".rc: zuvkeeper runs {path}, not /system/bin/zuvkeeper")
    if ["user", "root"] not in options:
        problems.append(".rc: zuvkeeper does not run as user root")
    if "oneshot" in names:
        problems.append(".rc: zuvkeeper is oneshot, so init would not start it again when it is killed")
    made = {}
    started_at = None
    for index, words in enumerate(post_fs_data):
        if words[0] == "mkdir":
            made[words[1]] = (tuple(words[2:5]), index)
        if words[0] == "start" and words[1:] == ["zuvkeeper"]:
            started_at = index
    if started_at is None:
        problems.append(".rc: post-fs-data does not start zuvkeeper")
    if ["restart", "zuvkeeper"] not in decrypted:
        problems.append(f".rc: on {DECRYPTED_TRIGGER} does not restart zuvkeeper, which would keep the lists of "
                        "an encrypted phone's temporary /data")
    for directory, expected in EXPECTED_DIRS.items():
        if directory not in made:
            problems.append(f".rc: post-fs-data does not make {directory}")
            continue
        got, index = made[directory]
        if got != expected:
            problems.append(f".rc: {directory} is made {' '.join(got)}, expected {' '.join(expected)}")
        if directory == "/data/misc/zuv_data" and len(got) == 3 and (int(got[0], 8) & 0o022 or got[1] != "root"):
            problems.append(f".rc: {directory} must be writable by root alone: it holds the replace lock")
        if directory == "/data/misc/zuv_data" and len(got) == 3 and int(got[0], 8) & 0o044:
            problems.append(f".rc: {directory} must be readable by root alone: its flock is the replace turn")
        if started_at is not None and index > started_at:
            problems.append(f".rc: {directory} is made after zuvkeeper starts")
    return problems


def declared_types(policy):
    return set(re.findall(r"^\s*type\s+([A-Za-z0-9_]+)", policy, re.MULTILINE))


def check_file_contexts(text, policy):
    problems = []
    types = declared_types(policy)
    entries = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip() if not raw.lstrip().startswith("#") else ""
        if not line:
            continue
        words = line.split()
        if len(words) == 3 and words[1] in FILE_KINDS:
            words = [words[0], words[2]]
        if len(words) != 2:
            problems.append(f"file_contexts line {number}: not REGEX [KIND] CONTEXT")
            continue
        try:
            pattern = re.compile("^(?:" + words[0] + ")$")
        except re.error as e:
            problems.append(f"file_contexts line {number}: {words[0]}: {e}")
            continue
        context = re.fullmatch(r"u:object_r:([A-Za-z0-9_]+):s0", words[1])
        if context is None:
            problems.append(f"file_contexts line {number}: {words[1]} is not u:object_r:TYPE:s0")
            continue
        if context.group(1) not in types:
            problems.append(f"file_contexts line {number}: type {context.group(1)} is not declared by the policy")
        entries.append((pattern, context.group(1)))
    for path, expected in EXPECTED_TYPES.items():
        # As the platform's matcher does: the last line that matches wins.
        matched = [t for p, t in entries if p.match(path)]
        if not matched:
            problems.append(f"file_contexts: no line for {path}")
        elif matched[-1] != expected:
            problems.append(f"file_contexts: {path} gets {matched[-1]}, expected {expected}")
    return problems


def check(rc, contexts, policy):
    return check_rc(rc) + check_file_contexts(contexts, policy)


def self_test(rc, contexts, policy):
    cases = [
        ("a oneshot service", rc.replace("    class core\n", "    class core\n    oneshot\n"), contexts,
         "is oneshot"),
        ("a group-writable data directory", rc.replace("zuv_data 0711 root root", "zuv_data 0771 root root"),
         contexts, "must be writable by root alone"),
        ("a keeper not restarted on the real /data", rc.replace("    restart zuvkeeper\n", ""), contexts,
         "does not restart zuvkeeper"),
        ("a data directory readable by others", rc.replace("zuv_data 0711 root root", "zuv_data 0755 root root"),
         contexts, "must be readable by root alone"),
        ("an undeclared type", rc, contexts.replace("zuvkeeper_list_file", "zuvkeeper_lists_file"),
         "type zuvkeeper_lists_file is not declared"),
    ]
    failed = False
    for what, changed_rc, changed_contexts, wanted in cases:
        found = check(changed_rc, changed_contexts, policy)
        if not any(wanted in p for p in found):
            print(f"self-test: {what} is not caught: {found}", file=sys.stderr)
            failed = True
        else:
            print(f"self-test passed: {what} is caught")
    if failed:
        sys.exit(1)


def main():
    args = sys.argv[1:]
    test = args[:1] == ["--self-test"]
    if test:
        args = args[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    texts = []
    for path in args:
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    if test:
        self_test(*texts)
        return
    problems = check(*texts)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("device files: the .rc and file_contexts are as the keeper needs them")


if __name__ == "__main__":
    main()
