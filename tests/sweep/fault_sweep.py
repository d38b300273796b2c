#!/usr/bin/env python3
"""Fault sweep: every system call that a run of the built tools makes after start-up is made
to fail in turn, with strace's fault injection, and each run must still leave a sound result.

Usage: tests/sweep/fault_sweep.py [BUILD_BIN_DIR [SCENARIO...]]
       tests/sweep/fault_sweep.py --list

BUILD_BIN_DIR defaults to build/bin. With no SCENARIO everything below runs; with names, only
the scenarios, races and codes so named run (a BROKEN line gives the name to run again), and a
name that is none of them exits 2 with the list of names. --list prints the names, one a line.
The last lines count the cases, races and codes that ran and how many broke; the exit status
is 1 when any broke.

For each scenario, a record of SCENARIOS with its own files and expected result (a copy of a
few blocks each way, into a new file, over an existing one, into a folder, with the names typed
in another case, of an empty source and of exactly two blocks, and devmkdir), the run is traced
once; a scenario in which no call after start-up is seen fails the sweep. Then each
occurrence of each system call after start-up (from the first look at standard output on) is
run again with that occurrence failing: EIO for every call, ENOSPC for writes, EAGAIN for
locks, EINTR once where a call can be interrupted. The tools' own writes to standard output
and standard error are left alone: nothing examines them. Each run must:
- exit 0 only with a destination byte-identical to the source;
- exit 1 with no destination left unless a "Delete" line says why, or, after a failed close,
  an "Empty" line says that the name was left as it was, and an existing destination either
  gone, empty or as it was;
- leave the source as it was;
- end by itself (no signal) within the time limit;
- with EINTR, as no stop is sent, never end as stopped (995); and where the stand-ins start
  the call again (a read, a write, a lock), end as the run without the fault ends: exit 0;
- write on standard error nothing but usage lines, the "CeRapiInit: 0x..." line and error
  lines of the one form.

Then the races of RACES: in each, one run's call is held with strace's delay_enter or
delay_exit while another run acts on the same name (removes the destination, makes a new one
under it, makes the same new file with O_TMPFILE or without it, makes the name in another
spelling), and runs are killed at each call while they name a new file without /proc. None may end in a file lost, filled under no name or made twice. Then errors
injected by the rows of CODES and NEW_FILES: each run must end with the code the device or the
PC would give, or, where a new file cannot be made the usual way, with a whole copy and
nothing left beside it; a copy between a PC link and the store's file it leads to
(ONTO_ITS_OWN_SOURCE), with locks and with flock refused, must be refused with 32 and change
nothing; and copies through a PC link that fail (THROUGH_A_LINK_ROWS), each of which must leave
the file the link led to empty or say why not, with the code of the step that failed. A race or
a row that judges nothing (returns no list of faults) fails the sweep.
"""
import argparse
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

BIN = os.path.abspath("build/bin")  # set from the command line in main()
BLOCK = 2048
SOURCE = bytes((i * 131 + 7) % 251 for i in range(3 * BLOCK + 100))
# Longer than any source, so that a replaced file whose old tail stays behind shows.
OLD = b"an older and longer content than any source" * 250
TIME_LIMIT = 20


DEFAULT_STORE = "home/.local/share/ce-device"


@dataclasses.dataclass
class Scenario:
    """One traced run: the program and its arguments, the files made before it ({place: bytes},
    None for a folder, a Link for a symbolic link, places under pc/ or store/), the source's
    place, which must stay as it was, and the destination's place with what it holds after a
    successful run."""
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
    # The file that a destination which is a link leads to: after a failed run it is gone, empty
    # or as it was, or an "Empty" line says why not.
    behind: typing.Optional[str] = None


@dataclasses.dataclass
class Link:
    """A symbolic link in a fixture, to target (a name beside it)."""
    target: str


def to_device(name, data, dest_arg, dest, files=None):
    return Scenario(name, "devcopy", ["pc:src.bin", dest_arg], dict({"pc/src.bin": data}, **(files or {})),
                    "pc/src.bin", dest, data)


def from_device(name, data, source_arg, dest_arg, dest, files=None, behind=None):
    return Scenario(name, "devcopy", [source_arg, dest_arg],
                    dict({"store/Temp/dev.bin": data}, **(files or {})), "store/Temp/dev.bin", dest, data,
                    behind=behind)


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
    from_device("from the device, through a PC link", SOURCE, "ce:\\Temp\\dev.bin", "pc:link", "pc/link",
                {"pc/target": OLD, "pc/link": Link("target")}, behind="pc/target"),
    to_device("to the device, an empty source", b"", "ce:\\Temp\\old.bin", "store/Temp/old.bin",
              {"store/Temp/old.bin": OLD}),
    from_device("from the device, exactly two blocks", SOURCE[:2 * BLOCK], "ce:\\Temp\\dev.bin",
                "pc:old.bin", "pc/old.bin", {"pc/old.bin": OLD}),
    Scenario("devmkdir", "devmkdir", ["\\Temp\\NewDir"], {}, None, "store/Temp/NewDir/", "folder"),
    Scenario("devmkdir, the default store made on first use", "devmkdir", ["\\Temp\\NewDir"], {},
             None, DEFAULT_STORE + "/Temp/NewDir/", "folder", default_store=True),
]

INTERRUPTIBLE = {"read", "write", "openat", "flock", "close", "fcntl", "ftruncate"}
# The interrupted calls that the stand-ins start again unless a stop has been noted.
RESTARTED = {"read", "write", "flock"}
WRITES = {"write", "pwrite64", "writev"}
LOCKS = {"flock"}
STDERR_LINE = re.compile(
    r"(Usage: .*|Paths must have prefix ce: or pc:|CeRapiInit: 0x[0-9a-f]{8}|.*: OSError -?\d+: .*|)$")
CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\((.*)")
CALL_PID = re.compile(r"^(\d+) +[a-z_0-9]+\(")


def make_fixture(root, files):
    for place in ("store/My Documents", "store/Temp", "store/Windows", "pc"):
        os.makedirs(os.path.join(root, place), exist_ok=True)
    for place, data in files.items():
        path = os.path.join(root, place)
        if data is None:
            os.makedirs(path, exist_ok=True)
        elif isinstance(data, Link):
            os.symlink(data.target, path)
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


def judge(scenario, root, status, err, inject=None):
    """What is wrong with a run of scenario that ended with status and err, with inject
    (call, error, occurrence) made to fail, or none."""
    files, source, dest = scenario.files, scenario.source, scenario.dest
    faults = []
    if status == "hung":
        return ["no end within %d s" % TIME_LIMIT]
    if inject and inject[1] == "EINTR":
        # No stop was sent: the signal that interrupted the call was another one.
        if "OSError 995: " in err:
            faults.append("an interrupted call taken for a stop")
        if inject[0] in RESTARTED and status != 0:
            faults.append("an interrupted %s not started again" % inject[0])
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
    left_as_it_was = "Close: " in err and "Empty: " in err
    if status == 1 and result is not None and "Delete: " not in err and not left_as_it_was:
        before = files.get(scenario.behind or dest)
        if before is None or result not in (b"", before):
            faults.append("exit 1 leaves a destination (%d bytes) and no Delete or Empty line" %
                          (len(result) if isinstance(result, bytes) else 0))
    kept = contents(root, scenario.behind) if scenario.behind else None
    if status == 1 and kept not in (None, b"", files.get(scenario.behind)) and "Empty: " not in err:
        faults.append("exit 1 leaves %d bytes in the file the link led to and no Empty line" %
                      len(kept))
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
    faults = judge(scenario, root, status, err, inject)
    shutil.rmtree(root, ignore_errors=True)
    return case, status, err, faults


def nth_lock_of(program, args, files, names, nth=1, injections=()):
    """Which flock of a run (counting from 1, as strace's when= does) is the nth lock taken on a
    file opened under a name ending in one of names, or, names being a pattern, one in which
    it is found; found by tracing the run once."""
    named = names.search if isinstance(names, re.Pattern) else lambda name: name.endswith(names)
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
                if "LOCK_NB" in call.group(2) and named(opened_as.get(fd, "")):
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


@dataclasses.dataclass
class Check:
    """A run staged and judged on its own, a race or an injected error: its name, and the
    function that stages it and returns what went wrong, an empty list when nothing did."""
    name: str
    stage: typing.Callable[[], list]


def held_call(injections):
    """The call that one of the injections delays, and which of its calls: (name, n)."""
    for injection in injections:
        fields = injection.split(":")
        if any(field.startswith(("delay_enter=", "delay_exit=")) for field in fields):
            when = [field[len("when="):] for field in fields if field.startswith("when=")]
            return fields[0], int(when[0]) if when else 1
    raise ValueError("no injection holds a call: %r" % (injections,))


def reached(log, name, n, run):
    """Whether the run's trace shows its n-th call of name begun, waiting for it while the run
    lasts: strace writes a call's start before it delays the call."""
    started = re.compile(r"^(?:\d+ +)?%s\(" % re.escape(name), re.M)
    deadline = time.monotonic() + TIME_LIMIT
    while time.monotonic() < deadline and run.poll() is None:
        with open(log, errors="replace") as trace:
            if len(started.findall(trace.read())) >= n:
                return True
        time.sleep(0.005)  # paces the look at the trace
    return False


def race(files, program, args, injections, act):
    """Starts a run held by its injections, lets act(root) do what another run would meanwhile
    once the run is inside its held call, and waits for the run: its fixture's root, exit
    status (None when the run never reached that call) and standard error. What act returns,
    a descriptor or None, is closed once the run has ended."""
    root = tempfile.mkdtemp(prefix="sweep-race-")
    make_fixture(root, files)
    log = os.path.join(root, "held.trace")
    open(log, "w").close()
    run = start(root, program, args, injections, log)
    name, n = held_call(injections)
    inside = reached(log, name, n, run)
    held = act(root) if inside else None
    err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
    if held is not None:
        os.close(held)
    if not inside:
        return root, None, "the run never reached its held call %s #%d; %s" % (name, n, err)
    return root, run.returncode, err


RACE_TARGET = "store/Temp/x.bin"
RACE_FILES = {"pc/src.bin": SOURCE, "store/Temp/x.bin": OLD}
RACE_COPY = ["pc:src.bin", "ce:\\Temp\\x.bin"]


def removed_between_open_and_lock():
    """While the destination's lock waits, another run removes the file."""
    lock = nth_lock_of("devcopy", RACE_COPY, RACE_FILES, "x.bin")

    def remove(root):
        os.unlink(os.path.join(root, RACE_TARGET))

    root, status, err = race(RACE_FILES, "devcopy", RACE_COPY,
                             ["flock:delay_enter=1000000:when=%d" % lock], remove)
    faults = []
    if status != 0 or contents(root, RACE_TARGET) != SOURCE:
        faults.append("exit %s, destination %s; %r" % (
            status, "whole" if contents(root, RACE_TARGET) == SOURCE else "lost or wrong", err))
    shutil.rmtree(root, ignore_errors=True)
    return faults


def made_anew_before_the_removal():
    """The first write to the destination fails (the run's second write: the announcement goes
    out first), and while the removal's lock waits, another run makes a new file under the name
    and holds it."""
    failing = ["write:error=ENOSPC:when=2"]
    lock = nth_lock_of("devcopy", RACE_COPY, RACE_FILES, "x.bin", 2, failing)

    def replace(root):
        path = os.path.join(root, RACE_TARGET)
        os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
        os.write(fd, b"another run's")
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    root, status, err = race(RACE_FILES, "devcopy", RACE_COPY,
                             failing + ["flock:delay_enter=1000000:when=%d" % lock], replace)
    faults = []
    if status != 1 or contents(root, RACE_TARGET) != b"another run's" or \
            "Delete: OSError 32: " not in err:
        faults.append("exit %s, the other run's file %s; %r" % (
            status, "kept" if contents(root, RACE_TARGET) == b"another run's" else "lost", err))
    shutil.rmtree(root, ignore_errors=True)
    return faults


def two_runs_make_one_file(without_tmpfile_road=False, without_noreplace=False):
    """Two runs make one new PC file: this run's lock of the file it made waits, and meanwhile
    a slow run makes the file too and holds it while it writes. Neither may lose the other's
    file: whichever exits 0 leaves its whole copy under the name. Without the O_TMPFILE road,
    both runs make the file under a name of their own and rename it into place; without a
    rename that refuses to replace (renameat2 failing EINVAL, as on NFS), they link it."""
    other = SOURCE[::-1]
    files = {"store/Temp/dev.bin": SOURCE, "store/Temp/other.bin": other}
    new = ["ce:\\Temp\\dev.bin", "pc:new.bin"]
    slow_copy = ["ce:\\Temp\\other.bin", "pc:new.bin"]
    held, slowed = [], ["write:delay_enter=400000"]
    # The lock that makes the new file is taken on its folder (".", a file made without a
    # name) or on the name itself (a file made under its name and locked after): either is
    # the moment to hold. Without O_TMPFILE it is taken on the file under its own name.
    names = (".", "new.bin")
    if without_tmpfile_road:
        no_noreplace = ["renameat2:error=EINVAL"] if without_noreplace else []
        held = [without_tmpfile(new, files)] + no_noreplace
        slowed = [without_tmpfile(slow_copy, files)] + no_noreplace + slowed
        names = re.compile(r"/\.~devtools[:-][0-9a-f]{16}$")
    made = nth_lock_of("devcopy", new, files, names, injections=held)
    slow = []

    def make_slowly(root):
        slow.append(start(root, "devcopy", slow_copy, slowed))

    root, status, err = race(files, "devcopy", new,
                             held + ["flock:delay_enter=1000000:when=%d" % made], make_slowly)
    other_status = slow[0].wait(timeout=TIME_LIMIT)
    result = contents(root, "pc/new.bin")
    faults = []
    if other_status != 0 or result != other or status not in (0, 1) or \
            (status == 1 and "OSError 32: " not in err):
        faults.append("exits %s and %s, the file %s; %r" % (
            status, other_status, "the slow run's" if result == other else "lost or wrong", err))
    shutil.rmtree(root, ignore_errors=True)
    return faults


def two_spellings_at_once():
    """A copy and devmkdir make one name in two spellings at once: the copy's open has listed
    the folder and found no such name (the third listing: the attribute query's listing and its
    end come first), and waits; meanwhile devmkdir asks for the other spelling. One entry may
    come of it, never two."""
    files = {"pc/src.bin": SOURCE}

    def make_folder(root):
        subprocess.run([os.path.join(BIN, "devmkdir"), "\\Temp\\NEW.TXT"], capture_output=True,
                       env=dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store")),
                       timeout=TIME_LIMIT)

    root, status, err = race(files, "devcopy", ["pc:src.bin", "ce:\\Temp\\new.txt"],
                             ["getdents64:delay_exit=1000000:when=3"], make_folder)
    entries = sorted(os.listdir(os.path.join(root, "store/Temp")))
    faults = []
    if status is None or len(entries) != 1:
        faults.append("exit %s, Temp holds %s; %r" % (status, entries, err))
    shutil.rmtree(root, ignore_errors=True)
    return faults


def another_file_written_while_naming():
    """A run that makes a new PC file without /proc is held at the rename that names it, its own
    name the file's only one; meanwhile another run writes another file of the folder, which
    has a name of its own that a killed run left (a second name, which that write drops). The
    write drops that file's own name alone: the held run's is its file's, and its copy is still
    whole under its name. (In the store the folder's lock keeps the two apart.)"""
    leftover = "pc/.~devtools-0123456789abcdef"
    other = SOURCE[::-1]
    files = {"store/Temp/dev.bin": SOURCE, "store/Temp/other.bin": other, "pc/old.bin": OLD}

    def write_the_other(root):
        os.link(os.path.join(root, "pc/old.bin"), os.path.join(root, leftover))
        subprocess.run([os.path.join(BIN, "devcopy"), "ce:\\Temp\\other.bin", "pc:old.bin"],
                       capture_output=True, cwd=os.path.join(root, "pc"), timeout=TIME_LIMIT,
                       env=dict(os.environ, CE_DEVICE_ROOT=os.path.join(root, "store")))

    root, status, err = race(files, "devcopy", ["ce:\\Temp\\dev.bin", "pc:new.bin"],
                             WITHOUT_PROC + ["renameat2:delay_enter=1000000:when=1"],
                             write_the_other)
    left = sorted(os.listdir(os.path.join(root, "pc")))
    faults = []
    if status != 0 or contents(root, "pc/new.bin") != SOURCE or \
            contents(root, "pc/old.bin") != other or left != ["new.bin", "old.bin"]:
        faults.append("exit %s, the PC folder holds %s; %r" % (status, left, err))
    shutil.rmtree(root, ignore_errors=True)
    return faults


OWN_NAME = re.compile(r'"[^"]*\.~devtools[:-][0-9a-f]{16}"')


def second_names(root, folder):
    """The regular files in the fixture's folder that have another name too."""
    path = os.path.join(root, folder)
    return sorted(name for name in os.listdir(path)
                  if os.path.isfile(os.path.join(path, name)) and
                  os.lstat(os.path.join(path, name)).st_nlink > 1)


def ended(pid):
    """Waits while the process pid lives; true once it is a zombie or gone."""
    deadline = time.monotonic() + TIME_LIMIT
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.005)  # paces the look at the process
    return False


def killed_while_naming(args, files, folder, dest, road, window):
    """Without /proc, a new file is made under a name of its own beside its place and named into
    place: a run killed (SIGKILL) before any one of its calls from the making of that name to
    its first write to the file leaves no file with a second name, and a later copy onto the
    name is whole and leaves none either. road: the injections of that road; window: whether the
    road has the moment, between a link and the removal of the own name, where a killed run
    leaves two names, which the later copy must then drop. A call that the road's injections
    fail is not held: strace takes one injection a call."""
    injected = {injection.split(":")[0] for injection in road}

    def stage():
        root = tempfile.mkdtemp(prefix="sweep-trace-")
        make_fixture(root, files)
        log = os.path.join(root, "trace")
        start(root, "devcopy", args, road, log).communicate(timeout=TIME_LIMIT)
        counts, moments, naming = {}, [], False
        with open(log) as lines:
            for line in lines:
                call = CALL.match(line)
                if not call:
                    continue
                name = call.group(1)
                counts[name] = counts.get(name, 0) + 1
                if name == "openat" and OWN_NAME.search(call.group(2)) and "O_CREAT" in call.group(2):
                    naming = True
                if not naming:
                    continue
                if name not in injected:
                    moments.append((name, counts[name]))
                if name in WRITES and not re.match(r"[12],", call.group(2)):
                    break
        shutil.rmtree(root, ignore_errors=True)
        if not moments:
            return ["no file made under a name of its own in the traced run"]
        faults = []
        for name, n in moments:
            root = tempfile.mkdtemp(prefix="sweep-race-")
            make_fixture(root, files)
            log = os.path.join(root, "held.trace")
            open(log, "w").close()
            run = start(root, "devcopy", args,
                        road + ["%s:delay_enter=10000000:when=%d" % (name, n)], log)
            if not reached(log, name, n, run):
                faults.append("killed before %s #%d: the run never reached it" % (name, n))
            else:
                with open(log) as trace:
                    killed = int(CALL_PID.match(trace.readline()).group(1))
                os.kill(killed, 9)
                # strace notices only once its delay is over: it goes too, and the run is over
                # once the kernel has ended it (its files closed, a zombie or gone).
                run.kill()
                if not ended(killed):
                    faults.append("killed before %s #%d: the run does not end" % (name, n))
            run.communicate(timeout=TIME_LIMIT)
            left = second_names(root, folder)
            if left and not window:
                faults.append("killed before %s #%d: files with a second name: %s" % (name, n, left))
            again = start(root, "devcopy", args, road)
            err = again.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
            left = second_names(root, folder)
            if again.returncode != 0 or contents(root, dest) != SOURCE or left:
                faults.append("killed before %s #%d: the later copy exits %s, %s, second names %s; %r"
                              % (name, n, again.returncode,
                                 "whole" if contents(root, dest) == SOURCE else "not whole", left, err))
            shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


WITHOUT_PROC = ["linkat:error=ENOENT:when=1"]
# And a file system whose rename takes no RENAME_NOREPLACE (NFS): the file is linked into place.
WITHOUT_NOREPLACE = WITHOUT_PROC + ["renameat2:error=EINVAL"]
NAMED_TO_DEVICE = (["pc:src.bin", "ce:\\Temp\\new.bin"], {"pc/src.bin": SOURCE}, "store/Temp",
                   "store/Temp/new.bin")
NAMED_TO_PC = (["ce:\\Temp\\dev.bin", "pc:new.bin"], {"store/Temp/dev.bin": SOURCE}, "pc", "pc/new.bin")

RACES = [
    Check("a destination removed between open and lock", removed_between_open_and_lock),
    Check("a new destination made between a failed run's open and lock for the removal",
          made_anew_before_the_removal),
    Check("two runs making one new file", two_runs_make_one_file),
    Check("two runs making one new file without O_TMPFILE",
          lambda: two_runs_make_one_file(without_tmpfile_road=True)),
    Check("two runs making one new file without O_TMPFILE where the rename cannot refuse to replace",
          lambda: two_runs_make_one_file(without_tmpfile_road=True, without_noreplace=True)),
    Check("another PC file written while a run names a new one without /proc",
          another_file_written_while_naming),
    Check("two spellings of one new name", two_spellings_at_once),
    Check("a run killed while it names a new device file without /proc",
          killed_while_naming(*NAMED_TO_DEVICE, WITHOUT_PROC, False)),
    Check("a run killed while it names a new PC file without /proc",
          killed_while_naming(*NAMED_TO_PC, WITHOUT_PROC, False)),
    Check("a run killed while it links a new device file into place",
          killed_while_naming(*NAMED_TO_DEVICE, WITHOUT_NOREPLACE, True)),
    Check("a run killed while it links a new PC file into place",
          killed_while_naming(*NAMED_TO_PC, WITHOUT_NOREPLACE, True)),
]


# Errors made to happen, each with the line its run must end with: the code the device or the
# PC would give, never another one; and where the call's effect must be absent, its place.
CODES = [
    ("a folder listing that fails is no missing name", "devmkdir", ["\\Temp\\New"],
     "getdents64:error=EIO:when=1", "CreateDirectory: OSError 1117: ", "store/Temp/New/"),
    ("a folder that may not be listed is access denied", "devmkdir", ["\\Temp\\New"],
     "getdents64:error=EACCES:when=1", "CreateDirectory: OSError 5: ", "store/Temp/New/"),
    ("a folder made meanwhile by another run is the device's 183", "devmkdir", ["\\Temp\\New"],
     "mkdirat:error=EEXIST:when=1", "CreateDirectory: OSError 183: ", None),
]


def ends_with_code(program, args, injection, line, absent):
    def stage():
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, {})
        run = start(root, program, args, [injection])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        faults = []
        if run.returncode != 1 or line not in err or (absent and contents(root, absent)):
            faults.append("exit %s; %r" % (run.returncode, err))
        shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


def without_tmpfile(args=("pc:src.bin", "ce:\\Temp\\new.bin"), files=None):
    """The injection that fails a devcopy run's open with O_TMPFILE, as on a file system
    without it."""
    made = nth_call_of("devcopy", list(args), files or {"pc/src.bin": SOURCE}, "openat",
                       "O_TMPFILE")
    return "openat:error=EOPNOTSUPP:when=%d" % made


def own_name_refused():
    """Without /proc, and the name of its own refused for its ':' as vfat and exFAT refuse it:
    the openat after the one with O_TMPFILE is the one that makes that name."""
    made = nth_call_of("devcopy", ["pc:src.bin", "ce:\\Temp\\new.bin"], {"pc/src.bin": SOURCE},
                       "openat", "O_TMPFILE")
    return ["linkat:error=ENOENT:when=1", "openat:error=EINVAL:when=%d" % (made + 1)]


# A name of a process id and a count in Temp, and getpid made to answer that id, as every run
# of a PID namespace may have the same one: a killed run that named its own file so would have
# left it, and a name of its own must be one that no killed run can have left.
PID_LEFTOVER = {"store/Temp/.~devtools-4242-1": b""}
SAME_PID = "getpid:retval=4242"

# A new file copied to the device with calls made to fail, the injections' text (one, or a
# list) made when the row runs, and files that are there before: the copy must still be whole,
# and, where "alone", nothing else left in Temp beside those files.
# Where the file system has no O_TMPFILE, or there is no /proc to link through, the new file is
# made under a name of its own beside its place, linked into place and unnamed again; a name
# someone else takes between this run's look and its own link is looked at again. Where the file
# system gives no lock (NFS locks no folder, and a file open for reading only with a shared
# lock), the copy goes on without it.
NEW_FILES = [
    ("a new file without O_TMPFILE", without_tmpfile, "alone", {}),
    ("a new file without /proc", lambda: "linkat:error=ENOENT:when=1", "alone", {}),
    ("a name taken meanwhile", lambda: "linkat:error=EEXIST:when=1", None, {}),
    ("a new file without O_TMPFILE, beside what a run of the same process id left",
     lambda: [without_tmpfile(), SAME_PID], "alone", PID_LEFTOVER),
    ("a new file without /proc, beside what a run of the same process id left",
     lambda: ["linkat:error=ENOENT:when=1", SAME_PID], "alone", PID_LEFTOVER),
    ("a new file without /proc where names may not hold ':'", own_name_refused, "alone", {}),
    ("a new file without /proc whose name is taken meanwhile",
     lambda: ["linkat:error=ENOENT:when=1", "renameat2:error=EEXIST:when=1"], "alone", {}),
    ("a new file without /proc where the rename cannot refuse to replace (NFS)",
     lambda: WITHOUT_NOREPLACE, "alone", {}),
    # A glibc that supports kernels older than renameat2 (Debian's) turns its ENOSYS into
    # EINVAL before the stand-in sees it; one built for newer kernels only passes it through.
    ("a new file without /proc where the kernel has no renameat2",
     lambda: WITHOUT_PROC + ["renameat2:error=ENOSYS"], "alone", {}),
    ("a new file without /proc where the file system's rename takes no flags",
     lambda: WITHOUT_PROC + ["renameat2:error=EOPNOTSUPP"], "alone", {}),
    ("a copy where a lock needs a file open for writing (NFS)", lambda: "flock:error=EBADF",
     "alone", {}),
    ("a copy where the server has no lock manager", lambda: "flock:error=ENOLCK", "alone", {}),
    ("a copy where the file system has no flock", lambda: "flock:error=EOPNOTSUPP", "alone", {}),
    ("a copy where the file system takes no flock of this kind", lambda: "flock:error=EINVAL",
     "alone", {}),
]


def whole_new_file(injection, alone, before):
    def stage():
        inject = injection()
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, dict({"pc/src.bin": SOURCE}, **before))
        run = start(root, "devcopy", ["pc:src.bin", "ce:\\Temp\\new.bin"],
                    inject if isinstance(inject, list) else [inject])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        left = sorted(os.listdir(os.path.join(root, "store/Temp")))
        there = sorted(["new.bin"] + [os.path.basename(place) for place in before])
        faults = []
        if run.returncode != 0 or contents(root, "store/Temp/new.bin") != SOURCE or \
                (alone and left != there):
            faults.append("exit %s, Temp holds %s; %r" % (run.returncode, left, err))
        shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


def read_while_written(args, files, held, line, dest):
    """Where a lock needs a file open for writing (NFS: EBADF for a reader's exclusive lock), the
    reader of a file that a writer holds locked takes a shared lock, which the writer's refuses:
    the copy ends with the writer's 32 and makes nothing, never reads what is being written."""
    def stage():
        lock = nth_lock_of("devcopy", args, files, os.path.basename(held))
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, files)
        writer = os.open(os.path.join(root, held), os.O_WRONLY)
        fcntl.flock(writer, fcntl.LOCK_EX)
        run = start(root, "devcopy", args, ["flock:error=EBADF:when=%d" % lock])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        os.close(writer)
        faults = []
        if run.returncode != 1 or line not in err or contents(root, dest) is not None:
            faults.append("exit %s, %s; %r" % (run.returncode, "a destination made"
                                               if contents(root, dest) is not None else "none made", err))
        shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


# A source that a writer holds, read where only a writer gets an exclusive lock.
READ_WHILE_WRITTEN = [
    ("a device source that a writer holds, where only writers get an exclusive lock (NFS)",
     ["ce:\\Temp\\dev.bin", "pc:new.bin"], {"store/Temp/dev.bin": SOURCE}, "store/Temp/dev.bin",
     "\\Temp\\dev.bin: OSError 32: ", "pc/new.bin"),
    ("a PC source that a writer holds, where only writers get an exclusive lock (NFS)",
     ["pc:src.bin", "ce:\\Temp\\new.bin"], {"pc/src.bin": SOURCE}, "pc/src.bin",
     "src.bin: OSError 32: ", "store/Temp/new.bin"),
]

def onto_its_own_source(args, line, injection):
    """A copy whose source and destination are one file, a PC link into the store and the
    store's file it leads to: refused with 32 before anything is emptied, with locks and where
    the file system gives none (share mode 0 between the handles of one run needs no lock)."""
    def stage():
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, {"store/Temp/notes.txt": SOURCE})
        os.symlink("../store/Temp/notes.txt", os.path.join(root, "pc/link"))
        run = start(root, "devcopy", args, [injection] if injection else [])
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        faults = []
        if run.returncode != 1 or line not in err or \
                contents(root, "store/Temp/notes.txt") != SOURCE or \
                not os.path.islink(os.path.join(root, "pc/link")):
            faults.append("exit %s, the file %s; %r" % (
                run.returncode, "as it was" if contents(root, "store/Temp/notes.txt") == SOURCE
                else "changed", err))
        shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


def calls_of(args, files, injections):
    """The system calls of a devcopy run with injections, traced once: (name, the rest of its
    line, its count among the calls of that name, as strace's when= counts them)."""
    root = tempfile.mkdtemp(prefix="sweep-trace-")
    make_fixture(root, files)
    log = os.path.join(root, "trace")
    start(root, "devcopy", args, injections, log).communicate(timeout=TIME_LIMIT)
    counts, calls = {}, []
    with open(log) as lines:
        for line in lines:
            call = CALL.match(line)
            if call:
                counts[call.group(1)] = counts.get(call.group(1), 0) + 1
                calls.append((call.group(1), call.group(2), counts[call.group(1)]))
    shutil.rmtree(root, ignore_errors=True)
    return calls


def on_descriptor(calls, opened, name, nth=1):
    """The when= of the nth call of name on the descriptor of the first openat of opened."""
    for i, (call, rest, _) in enumerate(calls):
        if call == "openat" and '"%s"' % opened in rest:
            fd = re.search(r"= (\d+)$", rest.strip()).group(1)
            found = [n for later, args, n in calls[i + 1:]
                     if later == name and re.match(r"%s[,)]" % fd, args)]
            if len(found) >= nth:
                return found[nth - 1]
    sys.exit("fault sweep: no %s #%d on the descriptor of %s" % (name, nth, opened))


def after_injected(calls, name, holding=""):
    """The when= of the first call of name, holding text in its line, after the first injected
    call."""
    injected = False
    for call, rest, n in calls:
        if injected and call == name and holding in rest:
            return n
        injected = injected or "(INJECTED)" in rest
    sys.exit("fault sweep: no %s holding %r after an injected call" % (name, holding))


LINK_COPY = ["ce:\\Temp\\dev.bin", "pc:link"]
THROUGH_A_LINK = {"store/Temp/dev.bin": SOURCE, "pc/target": OLD, "pc/link": Link("target")}


def second_block_fails(calls):
    return "write:error=ENOSPC:when=%d" % on_descriptor(calls, "link", "write", 2)


def close_fails(calls):
    return "close:error=EIO:when=%d" % on_descriptor(calls, "link", "close")


# A copy from the device through a PC link, pc/link to pc/target, with injections that fail it:
# the file the link led to keeps no part of the source, or a last line says why not, with the
# code of the step that failed. Each injection is found by tracing the run with those before it;
# then the lines standard error gives, in order (a call and its code), what the file the link
# led to holds, and whether the link stays, as it does only where a Delete line says why or the
# emptying through the path, which must find the copy's own file before the removal, failed.
# After a failed close the file is emptied through its path; strace's injected close never ran,
# so the run still holds the file open and locked there, and the path's open is refused (32),
# which is said, and the link is left.
THROUGH_A_LINK_ROWS = [
    ("a close through a link that fails is followed by the emptying through the path",
     [close_fails], ["Close: OSError 1117", "Empty: OSError 32"], SOURCE, True),
    ("a file type that cannot be told is an emptying that failed",
     [second_block_fails,
      lambda calls: "newfstatat:error=EIO:when=%d" % after_injected(calls, "newfstatat",
                                                                    "AT_EMPTY_PATH")],
     ["Write: OSError 112", "Empty: OSError 1117"], SOURCE[:BLOCK], False),
    ("an emptying that fails says its own code, not a later close's or removal's",
     [second_block_fails,
      lambda calls: "ftruncate:error=EIO:when=%d" % after_injected(calls, "ftruncate"),
      lambda calls: "close:error=ENOSPC:when=%d" % on_descriptor(calls, "link", "close"),
      lambda calls: "unlinkat:error=EACCES:when=%d" % after_injected(calls, "unlinkat", '"link"')],
     ["Write: OSError 112", "Close: OSError 112", "Delete: OSError 5", "Empty: OSError 1117"],
     SOURCE[:BLOCK], True),
]


def through_a_link(steps, lines, kept, link_stays):
    def stage():
        injections = []
        for step in steps:
            injections.append(step(calls_of(LINK_COPY, THROUGH_A_LINK, injections)))
        root = tempfile.mkdtemp(prefix="sweep-code-")
        make_fixture(root, THROUGH_A_LINK)
        run = start(root, "devcopy", LINK_COPY, injections)
        err = run.communicate(timeout=TIME_LIMIT)[1].decode("utf-8", "replace")
        said = re.findall(r"^(.*?: OSError -?\d+): ", err, re.M)
        linked = os.path.lexists(os.path.join(root, "pc/link"))
        held = contents(root, "pc/target")
        faults = []
        if run.returncode != 1 or said != lines or held != kept or linked != link_stays:
            faults.append("exit %s, said %s, the file the link led to holds %s bytes, the link %s; "
                          "%r" % (run.returncode, said, len(held) if held is not None else None,
                                  "stays" if linked else "is gone", err))
        shutil.rmtree(root, ignore_errors=True)
        return faults
    return stage


# Both ways between a PC link and the store's file it leads to, where locks work and where the
# file system gives none (flock refused as each kind of file system refuses it).
LOCKS_OR_NONE = [("", None)] + [(", where flock fails with %s" % error, "flock:error=%s" % error)
                                for error in ("ENOLCK", "EOPNOTSUPP", "EINVAL", "EBADF")]
ONTO_ITS_OWN_SOURCE = [
    (what + where, args, line, injection)
    for what, args, line in [
        ("a copy from a PC link onto the device file it leads to",
         ["pc:link", "ce:\\Temp\\notes.txt"], "\\Temp\\notes.txt: OSError 32: "),
        ("a copy from a device file onto the PC link that leads to it",
         ["ce:\\Temp\\notes.txt", "pc:link"], "link: OSError 32: "),
    ]
    for where, injection in LOCKS_OR_NONE
]

CODE_CHECKS = [Check(what, ends_with_code(program, args, injection, line, absent))
               for what, program, args, injection, line, absent in CODES] + \
              [Check(what, whole_new_file(injection, alone, before))
               for what, injection, alone, before in NEW_FILES] + \
              [Check(what, read_while_written(args, files, held, line, dest))
               for what, args, files, held, line, dest in READ_WHILE_WRITTEN] + \
              [Check(what, onto_its_own_source(args, line, injection))
               for what, args, line, injection in ONTO_ITS_OWN_SOURCE] + \
              [Check(what, through_a_link(steps, lines, kept, link_stays))
               for what, steps, lines, kept, link_stays in THROUGH_A_LINK_ROWS]


def sweep(scenarios):
    """Sweeps the scenarios; prints what broke and the count of what ran. True when none broke."""
    cases = [case for scenario in scenarios for case in cases_of(scenario)]
    broken = []
    checked = 0
    swept = set()
    workers = max(2, int(os.environ.get("JOBS") or os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for case, status, err, faults in pool.map(check, cases):
            checked += 1
            swept.add(case[0].name)
            if faults:
                broken.append((case, status, err, faults))
    for (scenario, (name, error, when)), status, err, faults in broken:
        print("BROKEN %s: %s #%d fails with %s: exit %s; %s\n  stderr: %r" %
              (scenario.name, name, when, error, status, "; ".join(faults), err))
    print("fault sweep: %d cases in %d scenarios, %d broken" % (checked, len(swept), len(broken)))
    return not broken


def judge_each(kind, checks):
    """Stages each check in turn; prints what broke and the count of what ran. True when none
    broke."""
    ran = 0
    broken = 0
    for one in checks:
        faults = one.stage()
        if not isinstance(faults, list):
            sys.exit("fault sweep: %s, %s: judged nothing (gave %r, not a list of faults)" %
                     (kind, one.name, faults))
        ran += 1
        for fault in faults:
            print("BROKEN %s, %s: %s" % (kind, one.name, fault))
        broken += bool(faults)
    print("%ss: %d run, %d broken" % (kind, ran, broken))
    return not broken


def main(argv):
    parser = argparse.ArgumentParser(
        prog="tests/sweep/fault_sweep.py",
        description="Fails each system call of the built tools in turn, stages races between "
                    "runs and injects error codes; with SCENARIO names, runs only those.")
    parser.add_argument("bin", nargs="?", default="build/bin", metavar="BUILD_BIN_DIR",
                        help="where the built devcopy and devmkdir are (default: build/bin)")
    parser.add_argument("names", nargs="*", metavar="SCENARIO",
                        help="a scenario, race or code to run alone (see --list)")
    parser.add_argument("--list", action="store_true", help="print the names, one a line")
    options = parser.parse_args(argv)
    tables = [SCENARIOS, RACES, CODE_CHECKS]
    names = [entry.name for table in tables for entry in table]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        sys.exit("fault sweep: more than one scenario named %s" % ", ".join(map(repr, twice)))
    if options.list:
        print("\n".join(names))
        return 0
    unknown = [name for name in options.names if name not in names]
    if unknown:
        sys.stderr.write("fault sweep: no scenario named %s; the names are:\n%s" % (
            ", ".join(map(repr, unknown)), "".join("  %s\n" % name for name in names)))
        return 2
    if options.bin in names:
        parser.error("%r is a scenario's name; the first argument is the build's bin folder, "
                     "e.g. build/bin" % options.bin)
    global BIN
    BIN = os.path.abspath(options.bin)
    missing = [program for program in ("devcopy", "devmkdir")
               if not os.access(os.path.join(BIN, program), os.X_OK)]
    if missing:
        sys.exit("fault sweep: no %s in %s" % (" or ".join(missing), BIN))
    if shutil.which("strace") is None:
        sys.exit("fault sweep: strace is missing")
    everything = not options.names
    scenarios, races, codes = ([entry for entry in table
                                if everything or entry.name in options.names] for table in tables)
    sound = True
    if everything or scenarios:
        sound = sweep(scenarios) and sound
    if everything or races:
        sound = judge_each("race", races) and sound
    if everything or codes:
        sound = judge_each("code", codes) and sound
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
