// What the command line settles for one copy, handed from the first half of the run to the
// transfer.
#pragma once

#include "win32.h"

#include <ctime>

// The transfer block, the size of every read and the unit of the progress dots.
constexpr DWORD COPY_BLOCK = 2048;

enum Direction { PcToDevice, DeviceToPc };

struct CopyJob {
    Direction direction;
    char source_path[MAX_PATH];
    char dest_path[MAX_PATH];
    WCHAR device_path[MAX_PATH];  // the device-side path in its final form
    std::time_t start_time;       // taken right after the session opened
};

// Takes the command line apart: the direction and the two paths. A wrong one ends the process
// with status 1.
void take_command_line(int argc, char** argv, CopyJob* job);

// device_path from the device side's narrow path: dest_path towards the device, source_path
// from it.
void set_device_path(CopyJob* job);

// With the session open and device_path set: the destination's final name. A dest_path that
// names a folder gets the source's base name, and device_path follows it when the destination
// is the device's. A failed query ends the process.
void resolve_destination(CopyJob* job);

// "Copying ... to ...", written out at once (streams.h).
void announce_copy(const CopyJob& job);

// Opens both files, copies in COPY_BLOCK blocks with a dot per block, removes a partial
// destination, prints the summary and closes the session; returns the exit status, 0 or 1. A
// stopped run does not return: it ends as stopped (end_held_run, process.h).
int transfer(const CopyJob& job);
