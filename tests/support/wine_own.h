// The mark of an end-to-end failure that is Wine's own, not the tool's, and its record in the
// test's report, from which the Windows stage's verdict reads it (tests/windows/run_rows.py).
#pragma once

// A failure whose message holds this text is a run that a SIGKILL ended which the test did not
// send. Wine's server sends one to every process half a second after the process has ended
// (all its threads gone), and it lands where the Linux process has not left by then, as on a
// loaded machine; the Windows program's own status is then lost.
inline constexpr const char* WINE_OWN = "Wine's own end";

// The test property, in GoogleTest's report, that counts a failed test's failures marked
// WINE_OWN; the verdict runs a failed test again only where that count is all its failures.
inline constexpr const char* WINE_OWN_PROPERTY = "wine_own_failures";

// Records WINE_OWN_PROPERTY for each test that has a failure so marked, and prints
// "[ WINE OWN ] TEST (N of M failures)" for the people who read the log. Call it before the
// tests run.
void record_wine_own_failures();
