// Preloaded into a tool (LD_PRELOAD) to make the close of one file fail after it has closed, as
// a network file system's write-back error or a full disk found at the close does: the first
// close of a descriptor of the file that FAILING_CLOSE_PATH names (through any link) closes it,
// then, with FAILING_CLOSE_THEN, acts on that name as another program may in that moment, and
// fails with EIO. FAILING_CLOSE_THEN is "remove" (the name goes) or "retarget:TARGET" (the name
// becomes a link to TARGET). The act comes before the tool sees the failure, so no test waits
// for a window.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool failed_once = false;

bool is_named_file(int fd, const char* path)
{
    struct stat open;
    struct stat named;
    return fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && stat(path, &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A new link is made beside the name and renamed over it, so the name never goes missing.
void act_on(const char* path, const char* act)
{
    const char retarget[] = "retarget:";
    if (std::strcmp(act, "remove") == 0) {
        unlink(path);
    } else if (std::strncmp(act, retarget, sizeof retarget - 1) == 0) {
        char beside[4096];
        std::snprintf(beside, sizeof beside, "%s.retargeted", path);
        if (symlink(act + sizeof retarget - 1, beside) == 0)
            rename(beside, path);
    }
}

}  // namespace

extern "C" int close(int fd)
{
    const char* path = std::getenv("FAILING_CLOSE_PATH");
    bool fails = !failed_once && fd > 2 && path != nullptr && is_named_file(fd, path);
    int closed = static_cast<int>(syscall(SYS_close, fd));
    if (!fails || closed != 0)
        return closed;
    failed_once = true;
    const char* act = std::getenv("FAILING_CLOSE_THEN");
    if (act != nullptr)
        act_on(path, act);
    errno = EIO;
    return -1;
}
