#!/usr/bin/env python3
"""Fault sweep: every system call that a run of the built tools makes after start-up is made
to fail in turn, with strace's fault injection, and each run must still leave a sound result.

Usage: tests/sweep/fault_sweep.py BUILD_BIN_DIR

For each scenario, a record of SCENARIOS with its own files and expected result (a copy of a
few blocks each way, into a new file, over an existing one, into a folder, with the names typed
in another case, of an empty source and of exactly two blocks, and devmkdir), the run is traced
once; a scenario in which no call after start-up is seen fails the sweep. Then each
occurrence of each system call after start-up (from the first look at standard output on) is
run again with that occurrence failing: EIO for every call, ENOSPC for writes, EAGAIN for
locks, EINTR once where a call can be interrupted. The tools' own writes to standard output
and standard error are left alone: nothing examines them. Each run must:
- exit 0 only with a destination byte-identical to the source;
- exit 1 with no destination left unless a "Delete" line says why, and an existing
  destination either gone, empty or as it was;
- leave the source as it was;
- end by itself (no signal) within the time limit;
- write on standard error nothing but usage lines, the "CeRapiInit: 0x..." line and error
  lines of the one form.

Then two races, made with strace's delay_enter: another run removes the destination between
this run's open and its lock, and another run makes a new destination between a failed run's
open and lock for the removal. Neither may end in a file lost or filled under no name.
"""
import concurrent.futures
import dataclasses
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import typing

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
BLOCK = 2048
SOURCE = bytes((i * 131 + 7) % 251 for i in range(3 * BLOCK + 100))
# Longer than any source, so that a replaced file whose old tail stays behind shows.
OLD = b"an older and longer content than any source" * 250
TIME_LIMIT = 20


@dataclasses.dataclass
class Scenario:
    """One traced run: the program and its arguments, the files made before it ({place: bytes},
    None for a folder, places under pc/ or store/), the source's place, which must stay as it
    was, and the destination's place with what it holds after a successful run."""
    name: str
    program: str
    args: list
    files: dict
    source: typing.Optional[str]
    dest: str
    expected: typing.Union[bytes, str]  # the destination's bytes, or "folder"


def to_device(name, data, dest_arg, dest, files=None):
    return Scenario(name, "devcopy", ["pc:src.bin", dest_arg], dict({"pc/src.bin": data}, **(files or {})),
                    "pc/src.bin", dest, data)


def from_device(name, data, source_arg, dest_arg, dest, files=None):
    return Scenario(name, "devcopy", [source_arg, dest_arg],
                    dict({"store/Temp/dev.bin": data}, **(files or {})), "store/Temp/dev.bin", dest, data)


SCENARIOS = [
    to_device("to the device, new file", SOURCE, "ce:\\Temp\\new.bin", "store/Temp/new.bin"),
    to_device("to the device, over a file", SOURCE, "ce:\\Temp\\old.bin", "store/Temp/old.bin",
              {"store/Temp/old.bin": OLD}),
    to_device("to the device, into a folder", SOURCE, "ce:\\Temp", "store/Temp/src.bin"),
    to_device("to the device, another case", SOURCE, "ce:\\TEMP\\OLD.BIN", "store/Temp/old.bin",
              {"store/Temp/old.bin": OLD}),
    from_device("from the device, new file", SOURCE, "ce:\\Temp\\dev.bin", "pc:new.bin", "pc/new.bin"),
    from_device("from the device, over a file", SOURCE, "ce:\\Temp\\dev.bin", "pc:old.bin",
                "pc/old.bin", {"pc/old.bin": OLD}),
    from_device("from the device, into a folder", SOURCE, "ce:\\Temp\\dev.bin", "pc:out",
                "pc/out/dev.bin", {"pc/out/": None}),
    from_device("from the device, another case", SOURCE, "ce:\\temp\\DEV.BIN", "pc:new.bin", "pc/new.bin"),
    to_device("to the device, an empty source", b"", "ce:\\Temp\\old.bin", "store/Temp/old.bin",
              {"store/Temp/old.bin": OLD}),
    from_device("from the device, exactly two blocks", SOURCE[:2 * BLOCK], "ce:\\Temp\\dev.bin",
                "pc:old.bin", "pc/old.bin", {"pc/old.bin": OLD}),
    Scenario("devmkdir", "devmkdir", ["\\Temp\\NewDir"], {}, None, "store/Temp/NewDir/", "folder"),
]

INTERRUPTIBLE = {"read", "write", "openat", "flock", "close", "fcntl", "ftruncate"}
WRITES = {"write", "pwrite64", "writev"}
LOCKS = {"flock"}
STDERR_LINE = re.compile(
    r"(Usage: .*|Paths must have prefix ce: or pc:|CeRapiInit: 0x[0-9a-f]{8}|.*: OSError -?\d+: .*|)$")
CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\((.*)")


def make_fixture(root, files):
    for place in ("store/My Documents", "store/Temp", "store/Windows", "pc"):
        os.makedirs(os.path.join(root, place), exist_ok=True)
    for place, data in files.items():
        path = os.path.join(root, place)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as out:
                out.write(data)


def run(scenario, inject=None, log=None):
    root = tempfile.mkdtemp(prefix="sweep-")
    make_fixture(root, scenario.files)
    command = ["strace", "-qq", "-o", log or "/dev/null"]
    if inject:
        command += ["-e", "trace=" + inject[0], "-e",
                    "inject=%s:error=%s:when=%d" % (inject[0], inject[1], inject[2])]
    command += [os.path.join(BIN, scenario.program)] + scenario.args
    env = dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store"))
    try:
        done = subprocess.run(command, cwd=os.path.join(root, "pc"), env=env,
                              capture_output=True, timeout=TIME_LIMIT)
        status, err = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, err = "hung", ""
    return root, status, err


def contents(root, place):
    path = os.path.join(root, place)
    if place.endswith("/"):
        return "folder" if os.path.isdir(path) else None
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as data:
        return data.read()


def judge(scenario, root, status, err):
    files, source, dest = scenario.files, scenario.source, scenario.dest
    faults = []
    if status == "hung":
        return ["no end within %d s" % TIME_LIMIT]
    if status not in (0, 1):
        faults.append("exit status %s" % status)
    lines = err.split("\n")
    for line in lines[:-1]:
        if not STDERR_LINE.match(line):
            faults.append("stderr line not of the forms: %r" % line)
    if lines[-1] != "":
        faults.append("stderr does not end in a line feed: %r" % lines[-1])
    result = contents(root, dest)
    if source is not None and contents(root, source) != files[source]:
        faults.append("the source changed")
    if status == 0 and result != scenario.expected:
        faults.append("exit 0 without a whole destination")
    if status == 1 and result is not None and "Delete: " not in err:
        before = files.get(dest)
        if before is None or result not in (b"", before):
            faults.append("exit 1 leaves a destination (%d bytes) and no Delete line" %
                          (len(result) if isinstance(result, bytes) else 0))
    return faults


def cases_of(scenario):
    log = tempfile.mktemp(prefix="sweep-trace-")
    root, status, err = run(scenario, log=log)
    faults = judge(scenario, root, status, err)
    shutil.rmtree(root, ignore_errors=True)
    if status != 0 or faults:
        sys.exit("%s: the run without faults fails: %s %s" % (scenario.name, status, faults))
    with open(log) as lines:
        calls = [CALL.match(line) for line in lines]
    os.unlink(log)
    counts = {}
    started = False
    cases = []
    for match in calls:
        if not match:
            continue
        name, args = match.group(1), match.group(2)
        counts[name] = counts.get(name, 0) + 1
        if name == "ioctl" and args.startswith("1,"):
            started = True
        if not started or name in ("exit_group", "exit"):
            continue
        if name in WRITES and re.match(r"[12],", args):
            continue  # the tools' own output
        errors = ["EIO"]
        if name in WRITES:
            errors.append("ENOSPC")
        if name in LOCKS:
            errors.append("EAGAIN")
        if name in INTERRUPTIBLE:
            errors.append("EINTR")
        for error in errors:
            cases.append((scenario, (name, error, counts[name])))
    if not cases:
        # The first look at standard output was never seen, or nothing came after it: a sweep
        # of this scenario would test nothing.
        sys.exit("%s: no system call to fail after start-up (no ioctl on descriptor 1 seen)" %
                 scenario.name)
    return cases


def check(case):
    scenario, inject = case
    root, status, err = run(scenario, inject)
    faults = judge(scenario, root, status, err)
    shutil.rmtree(root, ignore_errors=True)
    return case, status, err, faults


def race(injections, act):
    """Copies pc/src.bin over the store's Temp/x.bin with the injections, and calls act with the
    fixture's folder 0.4 s after the start, while a delayed call waits. Returns the folder, the
    exit status and standard error."""
    root = tempfile.mkdtemp(prefix="sweep-race-")
    make_fixture(root, {"pc/src.bin": SOURCE, "store/Temp/x.bin": OLD})
    command = ["strace", "-qq", "-o", "/dev/null"]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    command += [os.path.join(BIN, "devcopy"), "pc:src.bin", "ce:\\Temp\\x.bin"]
    env = dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store"))
    run = subprocess.Popen(command, cwd=os.path.join(root, "pc"), env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(0.4)
    held = act(root)
    err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
    if held is not None:
        os.close(held)
    return root, run.returncode, err


def races():
    """Each race's faults, by name."""
    target = "store/Temp/x.bin"
    found = {}

    # The second flock is the destination's: while it waits, another run removes the file.
    def remove(root):
        os.unlink(os.path.join(root, target))

    root, status, err = race(["flock:delay_enter=1000000:when=2"], remove)
    if status != 0 or contents(root, target) != SOURCE:
        found["a destination removed between open and lock"] = \
            "exit %s, destination %s; %r" % (status, "whole" if contents(root, target) == SOURCE
                                             else "lost or wrong", err)
    shutil.rmtree(root, ignore_errors=True)

    # The first write fails, and the third flock is the removal's: while it waits, another run
    # makes a new file under the name and holds it.
    def replace(root):
        path = os.path.join(root, target)
        os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
        os.write(fd, b"another run's")
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    root, status, err = race(["write:error=ENOSPC:when=1", "flock:delay_enter=1000000:when=3"],
                             replace)
    if status != 1 or contents(root, target) != b"another run's" or "Delete: OSError 32: " not in err:
        found["a new destination made between a failed run's open and lock for the removal"] = \
            "exit %s, the other run's file %s; %r" % (
                status, "kept" if contents(root, target) == b"another run's" else "lost", err)
    shutil.rmtree(root, ignore_errors=True)
    return found


def main():
    if shutil.which("strace") is None:
        sys.exit("fault sweep: strace is missing")
    cases = [case for scenario in SCENARIOS for case in cases_of(scenario)]
    broken = []
    workers = max(2, int(os.environ.get("JOBS") or os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for case, status, err, faults in pool.map(check, cases):
            if faults:
                broken.append((case, status, err, faults))
    for (scenario, (name, error, when)), status, err, faults in broken:
        print("BROKEN %s: %s #%d fails with %s: exit %s; %s\n  stderr: %r" %
              (scenario.name, name, when, error, status, "; ".join(faults), err))
    print("fault sweep: %d cases in %d scenarios, %d broken" %
          (len(cases), len(SCENARIOS), len(broken)))
    lost = races()
    for name, what in lost.items():
        print("BROKEN race, %s: %s" % (name, what))
    print("races: 2 run, %d broken" % len(lost))
    return 1 if broken or lost else 0


if __name__ == "__main__":
    sys.exit(main())
