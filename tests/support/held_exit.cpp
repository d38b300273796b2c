// Preloaded into a tool (LD_PRELOAD) to hold it once its main routine has returned, as a slow
// exit would: the library's destructor reads one byte from the FIFO that HELD_EXIT_FROM names,
// so that a test can send a signal to a run that is past its end and know where it is.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((destructor)) void hold_at_exit()
{
    const char* fifo = std::getenv("HELD_EXIT_FROM");
    if (fifo == nullptr)
        return;
    int fd = open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char byte;
    (void)read(fd, &byte, 1);
    close(fd);
}

}  // namespace
