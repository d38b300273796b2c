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

// Takes the command line apart, opens the device session, settles the destination and
// announces the copy; every failure on the way ends the process with status 1.
void prepare_copy(int argc, char** argv, CopyJob* job);

// Opens both files, copies in COPY_BLOCK blocks with a dot per block, removes a partial
// destination, prints the summary and closes the session; returns the exit status.
int transfer(const CopyJob& job);
