#!/usr/bin/env python3
"""The rows' verdict of the Windows stage (run_rows.py): each case gives what each run of the
end-to-end binary does, and what the verdict must be. The binary is either a real GoogleTest
binary whose tests fail as scripted (verdict_probe.cpp), so that the reports are GoogleTest's
own, or a scripted stand-in for the shapes that no GoogleTest binary writes (a report missing,
unreadable or false, a binary cut short).

Usage: run_rows_test.py VERDICT_PROBE"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_ROWS = os.path.join(HERE, "run_rows.py")
PROBE = None  # the path of verdict_probe, from the command line

# The probe's tests, by their full names as its report gives them.
A, B = "Probe.A", "Probe.B"
PARAM, TYPED = "Rows/Param.B/0", "Typed/0.Copies"

# Cases on the probe: what, each run's script ({test: what it does}, tests not named pass), the
# verdict's exit status, a line its output must hold, the tests run again (or None).
PROBE_CASES = [
    ("every row passes", [{}], 0, None, None),
    ("a row that met Wine's own end passes when run again", [{A: "wine_own"}, {}], 0,
     "warning: the x86_64 rows %s passed when run again" % A, [A]),
    ("rows with a '/' in their names that met Wine's own end run again by their names",
     [{PARAM: "wine_own", TYPED: "wine_own"}, {}], 0,
     "warning: the x86_64 rows %s %s passed when run again" % (PARAM, TYPED), [PARAM, TYPED]),
    ("a parameterized row that failed beside one that met Wine's own end",
     [{A: "wine_own", PARAM: "other"}], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % PARAM, None),
    ("a typed row that failed beside one that met Wine's own end",
     [{A: "wine_own", TYPED: "other"}], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % TYPED, None),
    ("a row with one failure Wine's own and one its own", [{A: "both"}], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % A, None),
    ("a failed row without the mark", [{B: "other"}], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % B, None),
    ("a row run again that fails again", [{A: "wine_own"}, {A: "wine_own"}], 1,
     "error: the x86_64 rows %s failed when run again, after Wine's own end: %s" % (A, A), [A]),
    ("a row run again that is skipped there", [{A: "wine_own"}, {A: "skip"}], 1,
     "failed when run again, after Wine's own end: did not complete %s (SKIPPED)" % A, [A]),
    ("a second run that a signal ends", [{A: "wine_own"}, {A: "crash"}], 1,
     "failed when run again, after Wine's own end: was ended by signal 11", [A]),
    ("a binary that crashes after a row that met Wine's own end",
     [{A: "wine_own", B: "crash"}], 1,
     "error: the end-to-end binary of the x86_64 build was ended by signal 11", None),
    ("skipped rows of a first run change nothing", [{B: "skip"}], 0, None, None),
]

# The scripted stand-in: its Nth run prints runs[N]["out"], writes the report runs[N]["report"]
# describes where --gtest_output names it ("tests": [full name, "pass"|"fail"|"skip"|"notrun",
# its properties], "totals": [tests, failures] in place of the true ones; or "text": the
# report's bytes), and then hangs, dies by a signal or exits with a status. A hanging run, or
# one that "leaves_child", first starts a process in a group of its own, as the kit starts a
# tool, which must not outlive it.
FAKE = r'''
import json, os, signal, subprocess, sys, time
state = os.environ["FAKE_STATE"]
with open(state + ".args", "a") as kept:
    kept.write(" ".join(sys.argv[1:]) + "\n")
n = sum(1 for _ in open(state + ".args")) - 1
run = json.load(open(state + ".json"))[n]
sys.stdout.write(run.get("out", ""))
sys.stdout.flush()
report = run.get("report")
path = [a for a in sys.argv if a.startswith("--gtest_output=json:")][0].split(":", 1)[1]
if report is not None and "text" in report:
    open(path, "w").write(report["text"])
elif report is not None:
    suites = {}
    for name, result, properties in report["tests"]:
        suite, test = name.split(".", 1)
        case = {"name": test, "status": "NOTRUN" if result == "notrun" else "RUN",
                "result": {"notrun": "SUPPRESSED", "skip": "SKIPPED"}.get(result, "COMPLETED"),
                "classname": suite}
        case.update(properties)
        if result == "fail":
            case["failures"] = [{"failure": "end_to_end.cpp:1\nfailed", "type": ""}]
        suites.setdefault(suite, []).append(case)
    tests = len(report["tests"])
    failures = sum(1 for _, result, _ in report["tests"] if result == "fail")
    tests, failures = report.get("totals", [tests, failures])
    json.dump({"tests": tests, "failures": failures, "disabled": 0, "errors": 0,
               "name": "AllTests",
               "testsuites": [{"name": suite, "tests": len(cases), "testsuite": cases}
                              for suite, cases in suites.items()]}, open(path, "w"))
if run.get("hang") or run.get("leaves_child"):
    child = subprocess.Popen(["sleep", "600"], process_group=0, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    open(state + ".child", "w").write(str(child.pid))
if run.get("hang"):
    time.sleep(600)
if run.get("signal"):
    os.kill(os.getpid(), run["signal"])
sys.exit(run.get("status", 0))
'''

MARKED = {"wine_own_failures": "1"}
FAKE_BOUND = 4  # seconds: a run that hangs is ended then
SUMMARY = "[==========] 2 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 2 tests.\n"

# Cases on the stand-in, as PROBE_CASES.
FAKE_CASES = [
    ("a binary that printed its closing summary early and was then cut short, with exit 0",
     [{"out": SUMMARY, "status": 0}], 1,
     "error: the end-to-end binary of the x86_64 build wrote no report", None),
    ("a report that is not JSON", [{"report": {"text": "{\"tests\": 2,"}, "status": 0}], 1,
     "wrote a report that cannot be read", None),
    ("a report without GoogleTest's shape", [{"report": {"text": "{\"tests\": 2}"}}], 1,
     "wrote a report that is not GoogleTest's", None),
    ("a report whose totals are not its tests'",
     [{"report": {"tests": [[A, "pass", {}]], "totals": [2, 0]}}], 1,
     "wrote a report whose totals (2 tests, 0 failed) are not its own (1 tests, 0 failed)",
     None),
    ("a report whose failures are not its tests'",
     [{"report": {"tests": [[A, "pass", {}]], "totals": [1, 1]}}], 1,
     "wrote a report whose totals (1 tests, 1 failed) are not its own (1 tests, 0 failed)",
     None),
    ("a test status GoogleTest never writes",
     [{"report": {"tests": [[A, "pass", {"status": "DONE"}]]}}], 1,
     "wrote a report that is not GoogleTest's", None),
    ("a status 0 with a failed test in the report",
     [{"report": {"tests": [[A, "fail", {}], [B, "pass", {}]]}, "status": 0}], 1,
     "ended with status 0 and its report names failed tests: %s" % A, None),
    ("a status 1 with no failed test in the report",
     [{"report": {"tests": [[A, "pass", {}]]}, "status": 1}], 1,
     "ended with status 1 and its report names no failed test", None),
    ("a binary that ends with another status", [{"report": {"tests": []}, "status": 3}], 1,
     "ended with status 3", None),
    ("a binary that a SIGKILL ended well before its bound", [{"signal": 9}], 1,
     "error: the end-to-end binary of the x86_64 build was ended by signal 9", None),
    ("a mark on a row that passed: only the failed marked row runs again",
     [{"report": {"tests": [[A, "fail", MARKED], [B, "pass", MARKED]]}, "status": 1},
      {"report": {"tests": [[A, "pass", {}], [B, "notrun", {}]]}}], 0,
     "warning: the x86_64 rows %s passed when run again" % A, [A]),
    ("a second run in which another row ran than the one named",
     [{"report": {"tests": [[A, "fail", MARKED], [B, "pass", {}]]}, "status": 1},
      {"report": {"tests": [[A, "notrun", {}], [B, "pass", {}]]}}], 1,
     "failed when run again, after Wine's own end: ran %s, not the %s named" % (B, A), [A]),
    ("a second run in which other rows ran beside the one named",
     [{"report": {"tests": [[A, "fail", MARKED], [B, "pass", {}]]}, "status": 1},
      {"report": {"tests": [[A, "pass", {}], [B, "pass", {}]]}}], 1,
     "failed when run again, after Wine's own end: ran %s %s, not the %s named" % (A, B, A),
     [A]),
    ("a second run that does not end within the bound",
     [{"report": {"tests": [[A, "fail", MARKED]]}, "status": 1}, {"hang": True}], 1,
     "failed when run again, after Wine's own end: did not end within %d s" % FAKE_BOUND, [A]),
    ("a second run that runs none of the rows",
     [{"report": {"tests": [[A, "fail", MARKED]]}, "status": 1},
      {"report": {"tests": [[A, "notrun", {}]]}}], 1, "ran no test, not the %s named" % A, [A]),
    ("a second run that writes no report",
     [{"report": {"tests": [[A, "fail", MARKED]]}, "status": 1}, {"out": SUMMARY}], 1,
     "failed when run again, after Wine's own end: wrote no report", [A]),
]


class RunRows(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="devtools-tests-verdict-")
        self.addCleanup(shutil.rmtree, self.folder)

    def verdict(self, command, env, bound=60):
        log = os.path.join(self.folder, "end-to-end-x86_64.log")
        return subprocess.run([sys.executable, RUN_ROWS, "x86_64", log, str(bound), "--"] +
                              command + ["--gtest_brief=1"], env=dict(os.environ, **env),
                              capture_output=True, text=True, timeout=120)

    def on_probe(self, runs):
        script = os.path.join(self.folder, "probe")
        for n, tests in enumerate(runs):
            with open("%s.%d" % (script, n), "w") as lines:
                lines.writelines("%s %s\n" % test for test in tests.items())
        return self.verdict([PROBE], {"PROBE_SCRIPT": script}), script

    def on_fake(self, runs, bound=60):
        state = os.path.join(self.folder, "fake")
        with open(state + ".json", "w") as scripted:
            json.dump(runs, scripted)
        with open(state + ".py", "w") as fake:
            fake.write(FAKE)
        return self.verdict([sys.executable, state + ".py"], {"FAKE_STATE": state}, bound), state

    def check(self, done, args, status, line, again, runs_out):
        self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        if line is not None:
            self.assertIn(line, done.stdout)
        if status == 0 and line is None:
            self.assertNotIn("warning:", done.stdout)
        # The first run's output is kept, and a second run's beside it.
        with open(os.path.join(self.folder, "end-to-end-x86_64.log")) as first:
            self.assertIn(runs_out[0], first.read())
        if again is None:
            self.assertEqual(len(args), 1, "a second run came: %s" % args)
        else:
            self.assertEqual(len(args), 2, "no second run came")
            self.assertIn("--gtest_filter=" + ":".join(sorted(again)), args[1].split())
            with open(os.path.join(self.folder, "end-to-end-x86_64.again.log")) as second:
                self.assertIn(runs_out[1], second.read())

    def test_the_verdict_over_googletests_own_reports(self):
        for what, runs, status, line, again in PROBE_CASES:
            with self.subTest(what):
                self.setUp()
                done, script = self.on_probe(runs)
                with open(script + ".args") as kept:
                    args = kept.read().splitlines()
                self.check(done, args, status, line, again, ["", ""])
                # The kit's record is on the tests with a failure marked, and on no other.
                if "crash" not in runs[0].values():
                    marked = sorted(test for test, what in runs[0].items()
                                    if what in ("wine_own", "both"))
                    with open(os.path.join(self.folder, "end-to-end-x86_64.json")) as report:
                        recorded = sorted(
                            "%s.%s" % (suite["name"], test["name"])
                            for suite in json.load(report)["testsuites"]
                            for test in suite["testsuite"] if "wine_own_failures" in test)
                    self.assertEqual(recorded, marked)

    def test_the_verdict_over_reports_no_googletest_writes(self):
        for what, runs, status, line, again in FAKE_CASES:
            with self.subTest(what):
                self.setUp()
                began = time.monotonic()
                done, state = self.on_fake(runs, bound=FAKE_BOUND)
                took = time.monotonic() - began
                with open(state + ".args") as kept:
                    args = kept.read().splitlines()
                self.check(done, args, status, line, again, [run.get("out", "") for run in runs])
                # A run that hangs is ended at the bound, the first run's or a second's.
                if any(run.get("hang") for run in runs):
                    self.assertLess(took, 1.5 * FAKE_BOUND, "a bound of %d s" % FAKE_BOUND)

    def test_a_report_left_by_an_earlier_run_is_not_read(self):
        with open(os.path.join(self.folder, "end-to-end-x86_64.json"), "w") as old:
            json.dump({"tests": 0, "failures": 0, "testsuites": []}, old)
        done, _ = self.on_fake([{"out": SUMMARY, "status": 0}])
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("wrote no report", done.stdout)

    def assert_gone(self, pid):
        """Waits, 5 s at most, until pid is gone or a zombie."""
        for _ in range(500):
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return
            except FileNotFoundError:
                return
            time.sleep(0.01)
        self.fail("the binary's child %d is still there" % pid)

    def test_a_binary_that_never_ends_is_ended_within_its_bound(self):
        began = time.monotonic()
        done, state = self.on_fake([{"out": "[ RUN      ] x\n", "hang": True}], bound=2)
        self.assertLess(time.monotonic() - began, 4)
        self.assertEqual(done.returncode, 1)
        self.assertIn("error: the end-to-end binary of the x86_64 build did not end within 2 s",
                      done.stdout)
        # What it started in a group of its own went with it.
        with open(state + ".child") as child:
            self.assert_gone(int(child.read()))

    def test_what_a_binary_that_ended_left_running_is_ended(self):
        done, state = self.on_fake([{"report": {"tests": [[A, "pass", {}]]}, "leaves_child": True}])
        self.assertEqual(done.returncode, 0, done.stdout)
        with open(state + ".child") as child:
            self.assert_gone(int(child.read()))

if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
