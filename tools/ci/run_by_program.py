#!/usr/bin/env python3
"""Runs a build's tests a dozen at a time per process instead of one process
per test, for where starting a test program is dear: under qemu a start
costs about 80 ms (68 cases of one program took 5.3 s one at a time, 0.3 s
in one run), under valgrind more.

  run_by_program.py BUILD --exclude LABELS [--own-process LABELS] [--jobs N]
                    [--chunk K] [--timeout S] [--logs DIR] [-- WRAPPER...]
  run_by_program.py --self-test

The tests are the ones ctest picks with -LE LABELS, each with its own
GoogleTest filter, working directory and labels. One program's tests run in
chunks of at most K (0: all in one), in ctest's order, each chunk one
process with the filter naming exactly its tests; a test ctest runs as a
whole program, and each test with a label of --own-process (tests that need
a process in which nothing ran before), runs alone. N processes at once,
the largest chunks first, each under WRAPPER (e.g. valgrind) if one is
given. A chunk passes
when its process exits 0 and GoogleTest reports every test it was given as
passed or skipped. Prints a line per process, the whole output of a failed
one, and why each skipped test was skipped; exits 1 if any failed.
"""
import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time


def picked_tests(build, exclude):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-LE", exclude],
                         check=True, capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(out).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test["command"]
        # What comes before the filter is the program, after an emulator
        # where the build names one (qemu-arm -L / PROGRAM).
        at = next((i for i, a in enumerate(command) if a.startswith("--gtest_filter=")), None)
        program = command[:at] if at is not None else command
        tests.append({
            "name": test["name"],
            "program": program,
            "args": command[at + 1:] if at is not None else [],
            "filter": command[at][len("--gtest_filter="):] if at is not None else None,
            "cwd": props.get("WORKING_DIRECTORY") or os.path.dirname(program[-1]),
            "labels": props.get("LABELS", []),
        })
    return tests


def jobs_of(tests, own_process, chunk):
    jobs = []
    groups = {}
    for test in tests:
        alone = test["filter"] is None or (own_process and any(re.search(own_process, l) for l in test["labels"]))
        if alone:
            args = test["args"] if test["filter"] is None else ["--gtest_filter=" + test["filter"]] + test["args"]
            jobs.append({"program": test["program"], "args": args, "cwd": test["cwd"],
                         "filters": [test["filter"]] if test["filter"] else [], "counted": test["filter"] is not None})
        else:
            groups.setdefault((tuple(test["program"]), test["cwd"]), []).append(test["filter"])
    for (program, cwd), filters in groups.items():
        size = chunk if chunk > 0 else len(filters)
        for start in range(0, len(filters), size):
            part = filters[start:start + size]
            jobs.append({"program": list(program), "cwd": cwd, "filters": part, "counted": True,
                         "args": ["--gtest_filter=" + ":".join(part), "--gtest_also_run_disabled_tests"]})
    jobs.sort(key=lambda j: -len(j["filters"]))
    return jobs


def counted(log):
    """Tests GoogleTest reports as passed and as skipped."""
    passed = re.findall(r"^\[  PASSED  \] (\d+) tests?\.", log, re.M)
    skipped = re.findall(r"^\[  SKIPPED \] (\d+) tests?,", log, re.M)
    return (int(passed[-1]) if passed else 0), (int(skipped[-1]) if skipped else 0)


def verdict(status, log, wanted):
    """None when a process passed; else why not. WANTED is how many tests
    its filter named, None for a program run whole."""
    if status != 0:
        return "exit status %s" % status if isinstance(status, int) else status
    passed, skips = counted(log)
    if wanted is not None and passed + skips != wanted:
        return "GoogleTest ran %d of its %d tests" % (passed + skips, wanted)
    return None


def self_test():
    """The verdicts and the chunks, on made-up runs and tests."""
    ok = "[==========] 3 tests from 1 test suite ran. (1 ms total)\n[  PASSED  ] 2 tests.\n" \
         "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] A.c\n"
    cases = [
        ("all passed or skipped", 0, ok, 3, None),
        ("a test the filter named did not run", 0, ok, 4, "GoogleTest ran 3 of its 4 tests"),
        ("a filter that matched nothing", 0, "[  PASSED  ] 0 tests.\n", 2, "GoogleTest ran 0 of its 2 tests"),
        ("a failed exit", 1, ok, 3, "exit status 1"),
        ("a killed run", -9, "", 3, "exit status -9"),
        ("a hang", "timed out after 5 s", "", 3, "timed out after 5 s"),
        ("a program run whole", 0, "", None, None),
    ]
    failures = 0
    for name, status, log, wanted, expected in cases:
        got = verdict(status, log, wanted)
        if got != expected:
            print("self-test FAILED: %s: %r, not %r" % (name, got, expected))
            failures += 1
    def test(program, name, labels=()):
        return {"name": name, "program": [program], "args": ["--gtest_also_run_disabled_tests"],
                "filter": name, "cwd": "/", "labels": list(labels)}
    tests = [test("a", "A.%d" % i) for i in range(5)] + [test("b", "B.race", ["concurrency"]), test("b", "B.x")]
    tests.append({"name": "whole", "program": ["c"], "args": [], "filter": None, "cwd": "/", "labels": []})
    chunkings = [
        (2, [("a", ("A.0", "A.1")), ("a", ("A.2", "A.3")), ("a", ("A.4",)), ("b", ("B.race",)), ("b", ("B.x",)),
             ("c", ())]),
        (0, [("a", ("A.0", "A.1", "A.2", "A.3", "A.4")), ("b", ("B.race",)), ("b", ("B.x",)), ("c", ())]),
    ]
    for chunk, expected in chunkings:
        got = sorted((j["program"][0], tuple(j["filters"])) for j in jobs_of(tests, "^concurrency$", chunk))
        if got != sorted(expected):
            print("self-test FAILED: chunks of %d: %r, not %r" % (chunk, got, sorted(expected)))
            failures += 1
    checks = len(cases) + len(chunkings)
    if failures:
        print("run_by_program self-test FAILED: %d of %d checks" % (failures, checks))
    else:
        print("run_by_program self-test passed: all %d checks (verdicts of a run, chunks of tests)" % checks)
    return 1 if failures else 0


def skip_reasons(log):
    reasons = []
    lines = log.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ] "):
                    reasons.append((follow.split()[3], " ".join(reason)))
                    break
                reason.append(follow)
    return reasons


def run(job, wrapper, timeout, logs, index):
    name = "%s-%d" % (os.path.basename(job["program"][-1]), index)
    path = os.path.join(logs, name + ".log")
    started = time.monotonic()
    with open(path, "w") as log:
        process = subprocess.Popen(wrapper + job["program"] + job["args"], cwd=job["cwd"], stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # The whole group: a test's children would hold the log open.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = "timed out after %d s" % timeout
    with open(path, errors="replace") as log:
        text = log.read()
    return name, status, text, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--exclude", required=True)
    parser.add_argument("--own-process", default="")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--chunk", type=int, default=12)
    parser.add_argument("--timeout", type=int, default=1800)
    parser.add_argument("--logs", default=None)
    argv = sys.argv[1:]
    if argv == ["--self-test"]:
        return self_test()
    wrapper = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    args.wrapper = wrapper
    logs = args.logs or os.path.join(args.build, "by-program-logs")
    os.makedirs(logs, exist_ok=True)

    tests = picked_tests(args.build, args.exclude)
    if not tests:
        print("run_by_program: ctest picked no test", flush=True)
        return 1
    jobs = jobs_of(tests, args.own_process, args.chunk)
    print("run_by_program: %d tests in %d processes, %d at once" % (len(tests), len(jobs), args.jobs), flush=True)
    failed = []
    skipped = []
    lock = threading.Lock()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run, job, args.wrapper, args.timeout, logs, i): job for i, job in enumerate(jobs)}
        for future in concurrent.futures.as_completed(futures):
            job = futures[future]
            name, status, text, took = future.result()
            passed, skips = counted(text)
            why = verdict(status, text, len(job["filters"]) if job["counted"] else None)
            with lock:
                if why is None:
                    print("== %s: %d passed, %d skipped (%.0f s)" % (name, passed, skips, took), flush=True)
                    skipped.extend(skip_reasons(text))
                else:
                    print("== %s FAILED (%s)" % (name, why), flush=True)
                    print(text, flush=True)
                    failed.append(name)
    for test, reason in skipped:
        print("skipped: %s: %s" % (test, reason))
    print("run_by_program: %d processes, %d failed" % (len(jobs), len(failed)))
    if failed:
        print("failed: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
