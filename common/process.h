// The process on its platform: what a platform does to a process that the other does not, and
// the interrupts (Ctrl+C and its kin) that a copy notes instead of dying half-done.
#pragma once

// Once at start. On Linux, SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe
// or past the file size limit fails, as on Windows, instead of ending the process.
void start_process();

// From here on the first interrupt is only noted; a second one ends the process at once, so
// that a call that no longer returns can still be left. Linux: SIGINT, SIGTERM and SIGHUP
// (a signal ignored when the process started stays ignored). Windows: Ctrl+C, Ctrl+Break and
// closing the console window.
void hold_interrupts();

// Whether an interrupt has been noted since hold_interrupts.
bool interrupt_noted();

// Interrupts take their former action again.
void release_interrupts();
