#!/usr/bin/env python3
"""Runs the end-to-end binary on one Windows build under Wine and gives the rows' verdict.

Usage: run_rows.py NAME LOG BOUND -- COMMAND...

COMMAND runs once, its output shown and kept in LOG, for BOUND seconds at most (then it and
every process it started are ended). The verdict:
- The binary must run to its end: exit 0 or 1 and GoogleTest's closing summary line. One that
  a signal or the bound ended, or that stopped short of its summary, fails the rows, whatever
  it had printed.
- No failed test: the rows pass.
- A failed test runs again only where the binary printed "[ WINE OWN ] TEST" for it: every
  failure it had was a run that Wine's server ended with SIGKILL (tests/end_to_end.h, WINE_OWN);
  nothing else any row did is Wine's. Where each failed test is such, those tests run once more
  (their output in LOG with ".again" before its suffix) and must pass there, every one, with the
  binary run to its end; any other failure fails the rows.
Prints "warning: ..." for rows that passed when run again, "error: ..." for a failure; exits 0
when the rows pass, 1 when not.
"""
import os
import re
import signal
import subprocess
import sys

SUMMARY = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran\.", re.M)
FAILED = re.compile(r"^\[  FAILED  \] ([A-Za-z_][\w]*\.[\w/]+)", re.M)
WINE_OWN = re.compile(r"^\[ WINE OWN \] ([A-Za-z_][\w]*\.[\w/]+)$", re.M)


def end_session(session):
    """Ends every process of a session: the binary and the runs it started in groups of their
    own."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:  # state ppid pgrp session
                os.kill(int(entry), signal.SIGKILL)
        except (OSError, IndexError, ValueError):
            pass  # gone meanwhile


def run(command, log, bound):
    """The command's exit status (negative: the signal that ended it; None: past its bound)
    and its output, shown as it comes and kept in log."""
    with open(log, "wb") as kept:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        output = bytearray()

        def end_it(*_):
            end_session(process.pid)

        # The output is read here; the bound's timer ends the whole session of the command.
        signal.signal(signal.SIGALRM, end_it)
        signal.alarm(bound)
        for chunk in iter(lambda: process.stdout.read1(65536), b""):
            output += chunk
            kept.write(chunk)
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        status = process.wait()
        left = signal.alarm(0)
        if left == 0 and status == -signal.SIGKILL:
            status = None
        end_session(process.pid)  # whatever of it is left
    return status, output.decode("utf-8", "replace")


def verdict(status, output, bound):
    """(failed tests, their Wine-own subset, why the run itself failed or None)."""
    if status is None:
        return [], [], "did not end within %d s" % bound
    if status < 0:
        return [], [], "was ended by signal %d" % -status
    if status not in (0, 1):
        return [], [], "ended with status %d" % status
    if not SUMMARY.search(output):
        return [], [], "stopped before its closing summary (status %d)" % status
    failed = sorted(set(FAILED.findall(output)))
    if status == 1 and not failed:
        return [], [], "ended with status 1 and named no failed test"
    if status == 0 and failed:
        return [], [], "named failed tests but ended with status 0"
    return failed, sorted(set(WINE_OWN.findall(output)) & set(failed)), None


def main(argv):
    if len(argv) < 5 or argv[4] != "--":
        sys.stderr.write("usage: run_rows.py NAME LOG BOUND -- COMMAND...\n")
        return 2
    name, log, bound, command = argv[1], argv[2], int(argv[3]), argv[5:]
    status, output = run(command, log, bound)
    failed, wine_own, broken = verdict(status, output, bound)
    if broken:
        print("error: the end-to-end binary of the %s build %s" % (name, broken))
        return 1
    if not failed:
        return 0
    others = [test for test in failed if test not in wine_own]
    if others:
        print("error: end-to-end rows of the %s build failed under Wine: %s" %
              (name, " ".join(others)))
        return 1
    print("the %s rows %s met Wine's own end (a SIGKILL from its server); they run once more" %
          (name, " ".join(wine_own)))
    stem, suffix = os.path.splitext(log)
    again = stem + ".again" + suffix
    status, output = run(command + ["--gtest_filter=" + ":".join(wine_own)], again, bound)
    failed, _, broken = verdict(status, output, bound)
    ran = SUMMARY.search(output)
    if not broken and int(ran.group(1)) != len(wine_own):
        broken = "ran %s tests, not the %d named" % (ran.group(1), len(wine_own))
    if broken or failed:
        print("error: the %s rows %s failed when run again, after Wine's own end: %s" %
              (name, " ".join(wine_own), broken or " ".join(failed)))
        return 1
    print("warning: the %s rows %s passed when run again, after Wine's own end" %
          (name, " ".join(wine_own)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
