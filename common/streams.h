// Standard output and standard error: their buffering and the order in which an exit writes them
// out.
#pragma once

// Each stream is unbuffered on a terminal and buffered in 4096-byte blocks otherwise, and
// every exit from here on writes out standard output before standard error.
void start_streams();
