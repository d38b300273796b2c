// Preloaded into a tool (LD_PRELOAD) to make every write to a regular file other than the
// standard streams partial: the system takes half of what it is offered, as it may after a
// signal or at a quota, and the caller must go on from where the write stopped.
#include <cstddef>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buffer, std::size_t count)
{
    struct stat info;
    if (fd > 2 && count > 1 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        count /= 2;
    return syscall(SYS_write, fd, buffer, count);
}
