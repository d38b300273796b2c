// Stream buffering with static buffers, and the exit order of the two streams.
#include "streams.h"

#include "process.h"

#include <cstdio>
#include <cstdlib>

namespace {

const std::size_t STREAM_BLOCK = 4096;

void buffer_stream(std::FILE* stream, char* buffer)
{
    if (stream_is_terminal(stream))
        std::setvbuf(stream, nullptr, _IONBF, 0);
    else
        std::setvbuf(stream, buffer, _IOFBF, STREAM_BLOCK);
}

// glibc's exit writes out standard error before standard output; the handlers registered
// with atexit run before that, so this one puts them in order on every exit.
void flush_in_order()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

void start_streams()
{
    static char output_buffer[STREAM_BLOCK];
    static char error_buffer[STREAM_BLOCK];
    static bool flush_registered = false;
    buffer_stream(stdout, output_buffer);
    buffer_stream(stderr, error_buffer);
    if (!flush_registered)
        flush_registered = std::atexit(flush_in_order) == 0;
}
