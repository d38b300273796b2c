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


DEFAULT_STORE = "home/.local/share/ce-device"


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
    # With default_store, the run has no CE_DEVICE_ROOT and HOME is home/ of the fixture: the
    # default store is made on first use, and must be whole (its three folders) or absent,
    # with nothing left beside it.
    default_store: bool = False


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
    Scenario("devmkdir, the default store made on first use", "devmkdir", ["\\Temp\\NewDir"], {},
             None, DEFAULT_STORE + "/Temp/NewDir/", "folder", default_store=True),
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


def start(root, program, args, injections=(), log="/dev/null", traced=None, default_store=False):
    """Starts a traced run in the fixture at root, with strace's injections; traced: the one
    call to trace. With default_store the run has no CE_DEVICE_ROOT, and home/ is its HOME."""
    command = ["strace", "-qq", "-f", "-o", log]
    if traced:
        command += ["-e", "trace=" + traced]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    command += [os.path.join(BIN, program)] + list(args)
    env = dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store"))
    if default_store:
        del env["CE_DEVICE_ROOT"]
        env.pop("XDG_DATA_HOME", None)
        env["HOME"] = os.path.join(root, "home")
    return subprocess.Popen(command, cwd=os.path.join(root, "pc"), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def run(scenario, inject=None, log=None):
    root = tempfile.mkdtemp(prefix="sweep-")
    make_fixture(root, scenario.files)
    injections = ["%s:error=%s:when=%d" % inject] if inject else []
    traced = start(root, scenario.program, scenario.args, injections, log or "/dev/null",
                   inject[0] if inject else None, scenario.default_store)
    try:
        err = traced.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        status = traced.returncode
    except subprocess.TimeoutExpired:
        traced.kill()
        traced.communicate()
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
    if scenario.default_store:
        made = os.path.join(root, DEFAULT_STORE)
        beside = os.listdir(os.path.dirname(made)) if os.path.isdir(os.path.dirname(made)) else []
        if os.path.exists(made) and not {"My Documents", "Temp", "Windows"} <= set(os.listdir(made)):
            faults.append("a default store without its folders: %s" % sorted(os.listdir(made)))
        if [name for name in beside if name != "ce-device"]:
            faults.append("left beside the default store: %s" % beside)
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


def nth_lock_of(program, args, files, names, nth=1, injections=()):
    """Which flock of a run (counting from 1, as strace's when= does) is the nth lock taken on a
    file opened under a name ending in one of names; found by tracing the run once."""
    root = tempfile.mkdtemp(prefix="sweep-trace-")
    make_fixture(root, files)
    log = os.path.join(root, "trace")
    start(root, program, args, injections, log).communicate(timeout=TIME_LIMIT)
    opened_as = {}
    locks = 0
    seen = 0
    with open(log) as lines:
        for line in lines:
            call = CALL.match(line)
            if not call:
                continue
            opened = re.match(r'openat\(\S+, "([^"]*)", .*\) = (\d+)$', line[call.start(1):].strip())
            if opened:
                opened_as[opened.group(2)] = opened.group(1)
            if call.group(1) == "flock":
                locks += 1
                fd = call.group(2).split(",")[0]
                if "LOCK_NB" in call.group(2) and opened_as.get(fd, "").endswith(names):
                    seen += 1
                    if seen == nth:
                        shutil.rmtree(root, ignore_errors=True)
                        return locks
    shutil.rmtree(root, ignore_errors=True)
    sys.exit("fault sweep: no lock %d on %s in the run %s %s" % (nth, names, program, args))


def nth_call_of(program, args, files, name, text):
    """Which call of name in a run (counting from 1, as strace's when= does) is the first whose
    arguments hold text; found by tracing the run once."""
    root = tempfile.mkdtemp(prefix="sweep-trace-")
    make_fixture(root, files)
    log = os.path.join(root, "trace")
    start(root, program, args, log=log).communicate(timeout=TIME_LIMIT)
    count = 0
    with open(log) as lines:
        for line in lines:
            call = CALL.match(line)
            if call and call.group(1) == name:
                count += 1
                if text in call.group(2):
                    shutil.rmtree(root, ignore_errors=True)
                    return count
    shutil.rmtree(root, ignore_errors=True)
    sys.exit("fault sweep: no %s with %s in the run %s %s" % (name, text, program, args))


def races():
    """Each race's faults, by name. A run is held with strace's delay_enter while another acts."""
    target = "store/Temp/x.bin"
    fixture = {"pc/src.bin": SOURCE, "store/Temp/x.bin": OLD}
    copy = ["pc:src.bin", "ce:\\Temp\\x.bin"]
    found = {}

    def race(files, program, args, injections, act):
        root = tempfile.mkdtemp(prefix="sweep-race-")
        make_fixture(root, files)
        run = start(root, program, args, injections)
        time.sleep(0.4)
        held = act(root)
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        if held is not None:
            os.close(held)
        return root, run.returncode, err

    # While the destination's lock waits, another run removes the file.
    lock = nth_lock_of("devcopy", copy, fixture, "x.bin")

    def remove(root):
        os.unlink(os.path.join(root, target))

    root, status, err = race(fixture, "devcopy", copy, ["flock:delay_enter=1000000:when=%d" % lock],
                             remove)
    if status != 0 or contents(root, target) != SOURCE:
        found["a destination removed between open and lock"] = \
            "exit %s, destination %s; %r" % (status, "whole" if contents(root, target) == SOURCE
                                             else "lost or wrong", err)
    shutil.rmtree(root, ignore_errors=True)

    # The first write fails, and while the removal's lock waits, another run makes a new file
    # under the name and holds it.
    failing = ["write:error=ENOSPC:when=1"]
    lock = nth_lock_of("devcopy", copy, fixture, "x.bin", 2, failing)

    def replace(root):
        path = os.path.join(root, target)
        os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
        os.write(fd, b"another run's")
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    root, status, err = race(fixture, "devcopy", copy,
                             failing + ["flock:delay_enter=1000000:when=%d" % lock], replace)
    if status != 1 or contents(root, target) != b"another run's" or "Delete: OSError 32: " not in err:
        found["a new destination made between a failed run's open and lock for the removal"] = \
            "exit %s, the other run's file %s; %r" % (
                status, "kept" if contents(root, target) == b"another run's" else "lost", err)
    shutil.rmtree(root, ignore_errors=True)

    # Two runs make one new PC file: this run's lock of the file it made waits, and meanwhile
    # a slow run makes the file too and holds it while it writes. Neither may lose the other's
    # file: whichever exits 0 leaves its whole copy under the name.
    other = SOURCE[::-1]
    files = {"store/Temp/dev.bin": SOURCE, "store/Temp/other.bin": other}
    new = ["ce:\\Temp\\dev.bin", "pc:new.bin"]
    # The file is made without a name ("." is its folder) and locked, or, as it once was, made
    # under the name and locked after.
    made = nth_lock_of("devcopy", new, files, (".", "new.bin"))
    slow = []

    def make_slowly(root):
        slow.append(start(root, "devcopy", ["ce:\\Temp\\other.bin", "pc:new.bin"],
                          ["write:delay_enter=400000"]))

    root, status, err = race(files, "devcopy", new, ["flock:delay_enter=1000000:when=%d" % made],
                             make_slowly)
    other_status = slow[0].wait(timeout=TIME_LIMIT)
    result = contents(root, "pc/new.bin")
    if other_status != 0 or result != other or status not in (0, 1) or \
            (status == 1 and "OSError 32: " not in err):
        found["two runs making one new file"] = "exits %s and %s, the file %s; %r" % (
            status, other_status, "the slow run's" if result == other else "lost or wrong", err)
    shutil.rmtree(root, ignore_errors=True)

    # A copy and devmkdir make one name in two spellings at once: the copy's open has listed the
    # folder and found no such name (the third listing: the attribute query's listing and its
    # end come first), and waits; meanwhile devmkdir asks for the other spelling. One entry may
    # come of it, never two.
    files = {"pc/src.bin": SOURCE}

    def make_folder(root):
        subprocess.run([os.path.join(BIN, "devmkdir"), "\\Temp\\NEW.TXT"], capture_output=True,
                       env=dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store")),
                       timeout=TIME_LIMIT)

    root, status, err = race(files, "devcopy", ["pc:src.bin", "ce:\\Temp\\new.txt"],
                             ["getdents64:delay_exit=1000000:when=3"], make_folder)
    entries = sorted(os.listdir(os.path.join(root, "store/Temp")))
    if len(entries) != 1:
        found["two spellings of one new name"] = "exit %s, Temp holds %s" % (status, entries)
    shutil.rmtree(root, ignore_errors=True)
    return found


# Errors made to happen, each with the line its run must end with: the code the device or the
# PC would give, never another one.
CODES = [
    ("a folder listing that fails is no missing name", "devmkdir", ["\\Temp\\New"],
     "getdents64:error=EIO:when=1", "CreateDirectory: OSError 1117: ", "store/Temp/New/"),
    ("a folder that may not be listed is access denied", "devmkdir", ["\\Temp\\New"],
     "getdents64:error=EACCES:when=1", "CreateDirectory: OSError 5: ", "store/Temp/New/"),
    ("a folder made meanwhile by another run is the device's 183", "devmkdir", ["\\Temp\\New"],
     "mkdirat:error=EEXIST:when=1", "CreateDirectory: OSError 183: ", None),
]


def codes():
    """Each row's faults, by name."""
    found = {}
    for what, program, args, injection, line, absent in CODES:
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, {})
        run = start(root, program, args, [injection])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        if run.returncode != 1 or line not in err or (absent and contents(root, absent)):
            found[what] = "exit %s; %r" % (run.returncode, err)
        shutil.rmtree(root, ignore_errors=True)
    # Where the file system has no O_TMPFILE, or there is no /proc to link through, the new
    # file is made under a name of its own beside its place, linked into place and unnamed
    # again: the copy is whole and nothing else is left.
    made = nth_call_of("devcopy", ["pc:src.bin", "ce:\\Temp\\new.bin"], {"pc/src.bin": SOURCE},
                       "openat", "O_TMPFILE")
    for what, injection in [("without O_TMPFILE", "openat:error=EOPNOTSUPP:when=%d" % made),
                            ("without /proc", "linkat:error=ENOENT:when=1")]:
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, {"pc/src.bin": SOURCE})
        run = start(root, "devcopy", ["pc:src.bin", "ce:\\Temp\\new.bin"], [injection])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        left = sorted(os.listdir(os.path.join(root, "store/Temp")))
        if run.returncode != 0 or contents(root, "store/Temp/new.bin") != SOURCE or left != ["new.bin"]:
            found["a new file " + what] = "exit %s, Temp holds %s; %r" % (run.returncode, left, err)
        shutil.rmtree(root, ignore_errors=True)
    # A name someone else takes between this run's look and its own link is looked at again.
    root = tempfile.mkdtemp(prefix="sweep-code-")
    make_fixture(root, {"pc/src.bin": SOURCE})
    run = start(root, "devcopy", ["pc:src.bin", "ce:\\Temp\\new.bin"], ["linkat:error=EEXIST:when=1"])
    err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
    if run.returncode != 0 or contents(root, "store/Temp/new.bin") != SOURCE:
        found["a name taken meanwhile"] = "exit %s; %r" % (run.returncode, err)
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
    print("races: 4 run, %d broken" % len(lost))
    wrong = codes()
    for name, what in wrong.items():
        print("BROKEN code, %s: %s" % (name, what))
    print("codes: %d run, %d broken" % (len(CODES) + 3, len(wrong)))
    return 1 if broken or lost or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
