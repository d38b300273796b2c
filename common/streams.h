// Standard output and standard error: their buffering and the order in which an exit writes them
// out.
#pragma once

// Each stream is unbuffered on a terminal and buffered in 4096-byte blocks otherwise, and
// every exit from here on writes out standard output before standard error. A Ctrl+C outside a
// held copy ends the tool at once, as it ends any program, and writes out nothing: a line that
// must be seen before the tool waits on the device is written out where it is printed.
void start_streams();
