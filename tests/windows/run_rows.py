#!/usr/bin/env python3
"""Runs the end-to-end binary on one Windows build under Wine and gives the rows' verdict.

Usage: run_rows.py NAME LOG BOUND -- COMMAND...

COMMAND runs once, its output shown and kept in LOG, with GoogleTest's JSON report written
beside it (LOG with the suffix .json), for BOUND seconds at most (then it and every process it
started are ended). The verdict is read from the report, never from the console text:
- The binary must run to its end: exit 0 or 1 and a report that it wrote in that run, whose
  totals agree with its tests and whose failures agree with the status. One that a signal or
  the bound ended, or whose report is missing, cannot be read or disagrees, fails the rows.
- No failed test: the rows pass.
- A failed test runs again only where every failure it had is Wine's own: the kit records, as
  the test's property WINE_OWN_PROPERTY, how many of its failures were a run that Wine's
  server ended with SIGKILL (tests/end_to_end.h, WINE_OWN). Where each failed test is such,
  those tests run once more (their output and report in LOG with ".again" before its suffix)
  and there each must run, not be skipped, and pass, and no other test may run; any other
  failure fails the rows.
Prints "warning: ..." for rows that passed when run again, "error: ..." for a failure; exits 0
when the rows pass, 1 when not.
"""
import json
import os
import signal
import subprocess
import sys

WINE_OWN_PROPERTY = "wine_own_failures"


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
    """The command's exit status (negative: the signal that ended it; None: past its bound),
    its output shown as it comes and kept in log."""
    with open(log, "wb") as kept:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        bound_passed = []

        def end_it(*_):
            bound_passed.append(True)
            end_session(process.pid)

        # The output is read here; the bound's timer ends the whole session of the command.
        signal.signal(signal.SIGALRM, end_it)
        signal.alarm(bound)
        for chunk in iter(lambda: process.stdout.read1(65536), b""):
            kept.write(chunk)
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        status = process.wait()
        signal.alarm(0)
        end_session(process.pid)  # whatever of it is left
    return None if bound_passed else status


class Broken(Exception):
    """The run itself failed: its text says how."""


def read_report(path):
    """Every test of a GoogleTest JSON report: {full name: its testcase object}. Raises Broken
    where the report is missing, cannot be read, or its totals disagree with its tests."""
    try:
        with open(path, encoding="utf-8") as report_file:
            report = json.load(report_file)
    except FileNotFoundError:
        raise Broken("wrote no report (%s)" % path) from None
    except (OSError, ValueError) as error:
        raise Broken("wrote a report that cannot be read (%s: %s)" % (path, error)) from None
    try:
        tests = {}
        for suite in report["testsuites"]:
            for test in suite["testsuite"]:
                tests["%s.%s" % (suite["name"], test["name"])] = test
                if test["status"] not in ("RUN", "NOTRUN"):
                    raise ValueError("test status %r" % test["status"])
        failed = [name for name, test in tests.items() if test.get("failures")]
        if report["tests"] != len(tests) or report["failures"] != len(failed):
            raise Broken("wrote a report whose totals (%d tests, %d failed) are not its own "
                         "(%d tests, %d failed)" % (report["tests"], report["failures"],
                                                    len(tests), len(failed)))
    except (KeyError, TypeError, IndexError, ValueError) as error:
        raise Broken("wrote a report that is not GoogleTest's (%s: %r)" % (path, error)) from None
    return tests


def outcome(status, report, bound):
    """The tests of a run that ended as it must, and its failed ones; raises Broken where the
    run itself failed."""
    if status is None:
        raise Broken("did not end within %d s" % bound)
    if status < 0:
        raise Broken("was ended by signal %d" % -status)
    if status not in (0, 1):
        raise Broken("ended with status %d" % status)
    tests = read_report(report)
    failed = sorted(name for name, test in tests.items() if test.get("failures"))
    if status == 1 and not failed:
        raise Broken("ended with status 1 and its report names no failed test")
    if status == 0 and failed:
        raise Broken("ended with status 0 and its report names failed tests: %s" %
                     " ".join(failed))
    return tests, failed


def wine_own(test):
    """Whether every failure of a failed test is Wine's own end, as the kit recorded it."""
    marked = test.get(WINE_OWN_PROPERTY)
    return marked is not None and marked == str(len(test["failures"]))


def run_once(command, log, bound):
    """Runs command with its report beside log: (status, report's path)."""
    report = os.path.splitext(log)[0] + ".json"
    try:
        os.remove(report)  # only a report of this run may be read
    except FileNotFoundError:
        pass
    status = run(command + ["--gtest_output=json:" + report], log, bound)
    return status, report


def main(argv):
    if len(argv) < 5 or argv[4] != "--":
        sys.stderr.write("usage: run_rows.py NAME LOG BOUND -- COMMAND...\n")
        return 2
    name, log, bound, command = argv[1], argv[2], int(argv[3]), argv[5:]
    try:
        tests, failed = outcome(*run_once(command, log, bound), bound)
    except Broken as broken:
        print("error: the end-to-end binary of the %s build %s" % (name, broken))
        return 1
    if not failed:
        return 0
    others = [test for test in failed if not wine_own(tests[test])]
    if others:
        print("error: end-to-end rows of the %s build failed under Wine: %s" %
              (name, " ".join(others)))
        return 1
    print("the %s rows %s met Wine's own end (a SIGKILL from its server); they run once more" %
          (name, " ".join(failed)))
    stem, suffix = os.path.splitext(log)
    again = stem + ".again" + suffix
    try:
        tests, failed_again = outcome(
            *run_once(command + ["--gtest_filter=" + ":".join(failed)], again, bound), bound)
        ran = sorted(test for test, its in tests.items() if its["status"] == "RUN")
        if ran != failed:
            raise Broken("ran %s, not the %s named" % (" ".join(ran) or "no test",
                                                       " ".join(failed)))
        skipped = [test for test in ran if tests[test]["result"] != "COMPLETED"]
        if skipped:
            raise Broken("did not complete %s (%s)" %
                         (" ".join(skipped), " ".join(tests[t]["result"] for t in skipped)))
        if failed_again:
            raise Broken(" ".join(failed_again))
    except Broken as broken:
        print("error: the %s rows %s failed when run again, after Wine's own end: %s" %
              (name, " ".join(failed), broken))
        return 1
    print("warning: the %s rows %s passed when run again, after Wine's own end" %
          (name, " ".join(failed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
