// Win32 open, read, write and delete semantics over POSIX descriptors and flock.
#include "file_ops.h"

#include "errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

// flock locks belong to the open file description, so two opens of one file conflict
// within one process as well as between processes: the share mode 0 of Win32.
bool hold(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

int open_held(int dir, const char* name, DWORD access, DWORD disposition, bool follow_links,
              DWORD* error)
{
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no wait on a FIFO or device while opening
    if (!follow_links)
        flags |= O_NOFOLLOW;
    if (access == GENERIC_READ && disposition == OPEN_EXISTING) {
        flags |= O_RDONLY;
    } else if (access == GENERIC_WRITE && disposition == CREATE_ALWAYS) {
        flags |= O_WRONLY | O_CREAT;  // no O_TRUNC: the file is emptied only once it is held
    } else {
        *error = ERROR_INVALID_PARAMETER;
        return -1;
    }

    int fd = openat(dir, name, flags, 0666);
    if (fd < 0) {
        *error = win32_error_from_errno(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = win32_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    // A folder cannot be opened as a file; the store opens nothing but regular files.
    if (S_ISDIR(info.st_mode) || (!follow_links && !S_ISREG(info.st_mode))) {
        *error = ERROR_ACCESS_DENIED;
        close(fd);
        return -1;
    }
    if (!hold(fd)) {
        *error = win32_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    if ((flags & O_CREAT) && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        *error = win32_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        *error = win32_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

BOOL read_fd(int fd, void* buffer, DWORD size, DWORD* done, DWORD* error)
{
    *done = 0;
    ssize_t count;
    do {
        count = read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        *error = win32_error_from_errno(errno);
        return FALSE;
    }
    *done = static_cast<DWORD>(count);
    return TRUE;
}

BOOL write_fd(int fd, const void* buffer, DWORD size, DWORD* done, DWORD* error)
{
    const char* bytes = static_cast<const char*>(buffer);
    DWORD written = 0;
    while (written < size) {
        ssize_t count = write(fd, bytes + written, size - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *done = written;
            *error = win32_error_from_errno(errno);
            return FALSE;
        }
        written += static_cast<DWORD>(count);
    }
    *done = written;
    return TRUE;
}

BOOL delete_regular_file(int dir, const char* name, DWORD* error)
{
    struct stat info;
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = win32_error_from_errno(errno);
        return FALSE;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    // Held while it is removed, so a file open elsewhere stays, as on Windows.
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = win32_error_from_errno(errno);
        return FALSE;
    }
    if (!hold(fd)) {
        *error = win32_error_from_errno(errno);
        close(fd);
        return FALSE;
    }
    BOOL removed = unlinkat(dir, name, 0) == 0;
    if (!removed)
        *error = win32_error_from_errno(errno);
    close(fd);
    return removed;
}
