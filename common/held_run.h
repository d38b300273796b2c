// The parts of a held run's end that each platform's process gives; the end itself, written
// once over them, is end_held_run (process.h, held_run.cpp).
#pragma once

// The hold ended with no request noted: requests take their former action again.
void release_interrupts();

// Bounds a stopped run's last writes, so that a reader that takes nothing cannot keep it.
void bound_last_writes();

// Ends the stopped run as its request ends a program by default.
void end_stopped_run();
