#!/usr/bin/env python3
"""The rows' verdict of the Windows stage (run_rows.py), on a scripted end-to-end binary: each
case gives what each run of the binary prints and how it ends, and what the verdict must be."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_ROWS = os.path.join(HERE, "run_rows.py")

# The scripted binary: its Nth run prints runs[N]["out"], and then hangs, dies by a signal or
# exits with a status; every run's arguments are kept, one JSON line each. A hanging run first
# starts a process in a group of its own, as the kit starts a tool, which must not outlive it.
FAKE = r'''
import json, os, signal, subprocess, sys, time
state = os.environ["FAKE_STATE"]
with open(state + ".args", "a") as kept:
    kept.write(json.dumps(sys.argv[1:]) + "\n")
n = sum(1 for _ in open(state + ".args")) - 1
run = json.load(open(state + ".json"))[n]
sys.stdout.write(run.get("out", ""))
sys.stdout.flush()
if run.get("hang"):
    child = subprocess.Popen(["sleep", "600"], process_group=0)
    open(state + ".child", "w").write(str(child.pid))
    time.sleep(600)
if run.get("signal"):
    os.kill(os.getpid(), run["signal"])
sys.exit(run.get("status", 0))
'''

SUMMARY = "[==========] %d tests from 1 test suite ran. (5 ms total)\n"
PASSED = SUMMARY % 3 + "[  PASSED  ] 3 tests.\n"


def failed(*tests, wine_own=(), ran=3):
    """A run in which tests failed, those of wine_own with every failure Wine's own."""
    out = ""
    for test in tests:
        out += "[  FAILED  ] %s (10 ms)\n" % test
        if test in wine_own:
            out += "[ WINE OWN ] %s\n" % test
    out += SUMMARY % ran + "[  PASSED  ] %d tests.\n" % (ran - len(tests))
    for test in tests:
        out += "[  FAILED  ] %s\n" % test
    return {"out": out, "status": 1}


A, B = "EndToEnd.DevcopyRows", "EndToEnd.ACtrlCWhileTheSessionOpensEndsTheToolAsWindowsWould"

CASES = [
    # what, the runs, exit status, a line the output must hold, the tests run again (or None)
    ("every row passes", [{"out": PASSED}], 0, None, None),
    ("a row that met Wine's own end passes when run again",
     [failed(A, wine_own=[A]), {"out": PASSED.replace("3 tests", "1 test")}], 0,
     "warning: the x86_64 rows %s passed when run again" % A, [A]),
    ("two such rows run again together",
     [failed(A, B, wine_own=[A, B]), {"out": (SUMMARY % 2) + "[  PASSED  ] 2 tests.\n"}], 0,
     "warning: the x86_64 rows %s %s passed when run again" % (B, A), [B, A]),
    ("a row that met Wine's own end beside one that failed otherwise",
     [failed(A, B, wine_own=[A])], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % B, None),
    ("a failed row without the mark, whatever its status was", [failed(B)], 1,
     "error: end-to-end rows of the x86_64 build failed under Wine: %s" % B, None),
    ("a row run again that fails again",
     [failed(A, wine_own=[A]), failed(A, wine_own=[A], ran=1)], 1,
     "error: the x86_64 rows %s failed when run again" % A, [A]),
    ("a second run that runs none of the rows", [failed(A, wine_own=[A]), {"out": SUMMARY % 0}],
     1, "ran 0 tests, not the 1 named", [A]),
    ("a second run that a signal ends",
     [failed(A, wine_own=[A]), {"out": "[ RUN      ] %s\n" % A, "signal": 11}], 1,
     "was ended by signal 11", [A]),
    ("a binary that crashes after a row that met Wine's own end",
     [{"out": "[  FAILED  ] %s (10 ms)\n[ WINE OWN ] %s\n" % (A, A), "signal": 11}], 1,
     "error: the end-to-end binary of the x86_64 build was ended by signal 11", None),
    ("a binary that ends well short of its summary", [{"out": "[ RUN      ] x\n", "status": 0}],
     1, "stopped before its closing summary", None),
    ("a binary that ends with another status", [{"out": PASSED, "status": 3}], 1,
     "ended with status 3", None),
    ("a binary whose status says failure where no row failed", [{"out": PASSED, "status": 1}],
     1, "named no failed test", None),
    ("a mark for a row that passed changes nothing", [{"out": "[ WINE OWN ] %s\n" % A + PASSED}],
     0, None, None),
]


class RunRows(unittest.TestCase):
    def verdict(self, runs, bound=60):
        folder = tempfile.mkdtemp()
        state = os.path.join(folder, "fake")
        with open(state + ".json", "w") as script:
            json.dump(runs, script)
        with open(state + ".py", "w") as fake:
            fake.write(FAKE)
        log = os.path.join(folder, "end-to-end-x86_64.log")
        done = subprocess.run(
            [sys.executable, RUN_ROWS, "x86_64", log, str(bound), "--", sys.executable,
             state + ".py", "--gtest_brief=1"],
            env=dict(os.environ, FAKE_STATE=state), capture_output=True, text=True, timeout=120)
        with open(state + ".args") as kept:
            args = [json.loads(line) for line in kept]
        return done, args, folder, state

    def test_the_verdict_of_each_case(self):
        for what, runs, status, line, again in CASES:
            with self.subTest(what):
                done, args, folder, _ = self.verdict(runs)
                self.assertEqual(done.returncode, status, done.stdout)
                if line is not None:
                    self.assertIn(line, done.stdout)
                if status == 0 and line is None:
                    self.assertNotIn("warning:", done.stdout)
                # The first run's output is kept, and a second run's beside it.
                with open(os.path.join(folder, "end-to-end-x86_64.log")) as first:
                    self.assertEqual(first.read(), runs[0]["out"])
                if again is None:
                    self.assertEqual(len(args), 1, "a second run came: %s" % args)
                else:
                    self.assertEqual(len(args), 2)
                    self.assertEqual(args[1][-1], "--gtest_filter=" + ":".join(sorted(again)))
                    with open(os.path.join(folder, "end-to-end-x86_64.again.log")) as second:
                        self.assertEqual(second.read(), runs[1]["out"])

    def test_a_binary_that_never_ends_is_ended_within_its_bound(self):
        began = time.monotonic()
        done, _, _, state = self.verdict([{"out": "[ RUN      ] x\n", "hang": True}], bound=2)
        self.assertLess(time.monotonic() - began, 30)
        self.assertEqual(done.returncode, 1)
        self.assertIn("error: the end-to-end binary of the x86_64 build did not end within 2 s",
                      done.stdout)
        # What it started in a group of its own went with it.
        with open(state + ".child") as child:
            pid = int(child.read())
        for _ in range(500):
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except FileNotFoundError:
                break
            time.sleep(0.01)
        else:
            self.fail("the binary's child %d is still there" % pid)


if __name__ == "__main__":
    unittest.main()
