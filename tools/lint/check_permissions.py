#!/usr/bin/env python3
"""Holds the keeper's policy to its list of permissions, both ways.

  check_permissions.py POLICY STUB PERMISSIONS

POLICY is the base policy compiled with sepolicy/zuvkeeper.te, STUB the
base compiled with the .te's type declarations alone. Every entry of
PERMISSIONS (sepolicy/zuvkeeper.permissions: SOURCE TARGET CLASS
PERMISSION[,PERMISSION...] CALL) must be allowed in POLICY, by the .te or by
what the base gives every domain (sesearch, attributes included); and every
permission the .te itself allows a source named in PERMISSIONS (what POLICY
allows it beyond STUB) must be an entry. Each finding is one line; any
fails the check.
"""
import re
import subprocess
import sys

RULE = re.compile(r"^allow (\S+) (\S+):(\S+) (?:\{ ([^}]*) \}|(\S+));$")


def entries(path):
    found = []
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            fields = text.split()
            if len(fields) < 5:
                raise SystemExit(f"{path}:{number}: want SOURCE TARGET CLASS PERMISSION CALL: {line.rstrip()}")
            source, target, cls, permissions = fields[:4]
            for permission in permissions.split(","):
                found.append((number, source, target, cls, permission))
    return found


def sesearch(*args):
    run = subprocess.run(["sesearch", "-A", *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"sesearch {' '.join(args)}: {run.stderr.strip()}")
    return run.stdout


def parse(output):
    rules = set()
    for line in output.splitlines():
        match = RULE.match(line.strip())
        if match is None:
            continue
        for permission in (match.group(4) or match.group(5)).split():
            rules.add((match.group(1), match.group(2), match.group(3), permission))
    return rules


def direct_rules(policy, source):
    return parse(sesearch("-s", source, "-ds", policy))


def attributes(policy, name):
    """The type and every attribute it has, as seinfo tells them."""
    run = subprocess.run(["seinfo", "-t", name, "-x", policy], capture_output=True, text=True)
    found = {name}
    match = re.search(r"type %s((?:, \S+)*);" % re.escape(name), run.stdout)
    if match:
        found.update(part.strip() for part in match.group(1).split(",") if part.strip())
    return found


def allowed(policy, wanted):
    """The entries of wanted that some rule of the policy allows, the source
    and the target matched through their attributes as sesearch would."""
    names = {}
    for _, source, target, _, _ in wanted:
        for name in (source, target):
            if name not in names:
                names[name] = attributes(policy, name)
    rules = {}
    for source in {entry[1] for entry in wanted}:
        rules[source] = parse(sesearch("-s", source, policy))
    result = set()
    for entry in wanted:
        _, source, target, cls, permission = entry
        for rule_source, rule_target, rule_class, rule_permission in rules[source]:
            target_matches = rule_target in names[target] or (rule_target == "self" and target == source)
            if (rule_source in names[source] and target_matches and rule_class == cls and
                    rule_permission == permission):
                result.add(entry)
                break
    return result


def main(policy, stub, listing):
    problems = []
    wanted = entries(listing)
    granted = allowed(policy, wanted)
    for entry in wanted:
        number, source, target, cls, permission = entry
        if entry not in granted:
            problems.append(f"{listing}:{number}: {source} {target}:{cls} {permission} is not allowed")
    listed = {(source, target, cls, permission) for _, source, target, cls, permission in wanted}
    for source in sorted({entry[1] for entry in wanted}):
        for rule in sorted(direct_rules(policy, source) - direct_rules(stub, source)):
            if rule not in listed:
                problems.append("allow %s %s:%s %s is in the policy but not in %s" % (*rule, listing))
    for problem in problems:
        print(f"sepolicy permissions: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"sepolicy permissions: all {len(wanted)} of {listing} allowed, and the .te allows no other")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
