// Win32 open, read, write and delete semantics over POSIX descriptors and flock.
#include "file_ops.h"

#include "errors.h"
#include "stop_requests.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files that this process holds open through open_locked (file_ops.h), so that its own
// handles keep share mode 0 between them where flock gives nothing (no_lock_here): a copy whose
// source and destination are one file (a PC link into the store) is then refused as the lock
// would refuse it, before the destination is emptied. The tools hold two at most.
struct HeldFile {
    int fd;
    dev_t device;
    ino_t inode;
};
const int HELD_FILES = 8;
HeldFile held_files[HELD_FILES];
int held_count = 0;

}  // namespace

bool held_here(const struct stat& info)
{
    for (int i = 0; i < held_count; ++i) {
        if (held_files[i].device == info.st_dev && held_files[i].inode == info.st_ino)
            return true;
    }
    return false;
}

bool hold(int fd, const struct stat& info)
{
    if (held_count == HELD_FILES)
        return false;
    held_files[held_count++] = {fd, info.st_dev, info.st_ino};
    return true;
}

void let_go(int fd)
{
    for (int i = 0; i < held_count; ++i) {
        if (held_files[i].fd == fd) {
            held_files[i] = held_files[--held_count];
            return;
        }
    }
}

namespace {

// flock locks belong to the open file description, so two opens of one file conflict
// within one process as well as between processes: the share mode 0 of Win32. True when the
// lock is held, and also where the file system has no such lock to give (no_lock_here): the
// file is then used without it. False, with errno set, when another holds it (EWOULDBLOCK) or
// the lock failed otherwise. NFS gives an exclusive lock only to a file open for writing
// (EBADF otherwise): a file open for reading then takes a shared lock, the strongest its
// access allows, which still keeps it from a writer and a writer from it, though not from
// another reader.
bool lock_file(int fd)
{
    int kind = LOCK_EX;
    while (flock(fd, kind | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EBADF && kind == LOCK_EX) {
            kind = LOCK_SH;
            continue;
        }
        return no_lock_here(errno);
    }
    return true;
}

// How many times an open or a removal starts again when the name has come to lead to another
// file in the meantime (another run removed or replaced it).
const int ATTEMPTS = 8;

// How a step of an open or a removal ended; Again: the name has come to lead to another file,
// and the call starts again.
enum class Step { Done, Again, Failed };

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name, relative to dir, still leads to the open file fd, which has not been removed.
// The store follows no link; a PC name leads where the open followed it, as CreateFile follows.
bool name_leads_to(int dir, const char* name, int fd, bool in_store)
{
    struct stat opened;
    struct stat named;
    return fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
           fstatat(dir, name, &named, in_store ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
           same_file(opened, named);
}

// Closes a descriptor whose open failed half-way, and removes the file if this open created it
// and the name still leads there.
int give_up(int dir, const char* name, int fd, bool created, bool in_store)
{
    if (created && name_leads_to(dir, name, fd, in_store))
        unlinkat(dir, name, 0);
    close(fd);
    return -1;
}

// The folder that holds name, relative to dir: its part before the last slash, or ".".
bool folder_of(const char* name, char (&folder)[PATH_MAX])
{
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
        return true;
    }
    std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= sizeof folder)
        return false;
    std::memcpy(folder, name, length);
    folder[length] = '\0';
    return true;
}

enum class Made { Locked, Taken, Failed };

// 64 bits for a name no one can guess: from the kernel's random source, or, where it gives
// none, from the clock, the process and a count, which are unique enough once EEXIST is
// retried.
unsigned long long random_bits()
{
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static unsigned long long count = 0;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
           static_cast<unsigned long long>(now.tv_nsec);
    bits ^= static_cast<unsigned long long>(getpid()) << 40;
    return bits ^ ++count * 0x9E3779B97F4A7C15ull;
}

// How many names make_own tries before it gives up; a name is taken only where a file has the
// same 64 random bits already, so a second try is rare.
const int NAMINGS = 64;

// Makes a new file under a name of its own in folder, relative to dir, for make_beside: a
// random name, made anew while it is taken (EEXIST), so that one left by a run killed in
// between never stands in the way of a later one. In the store the name holds a ':', which
// the device's rules refuse, so that no device path can reach one that is left; a file
// system that refuses the character as well (vfat, exFAT: EINVAL) gets the name without it.
int make_own(int dir, const char* folder, bool in_store, char (&own)[PATH_MAX], int* error)
{
    bool refused_by_device = in_store;
    for (int naming = 0; naming < NAMINGS; ++naming) {
        int length = std::snprintf(own, sizeof own, "%s/.~devtools%c%016llx", folder,
                                   refused_by_device ? ':' : '-', random_bits());
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof own) {
            *error = ENAMETOOLONG;
            return -1;
        }
        int fd = openat(dir, own, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        if (errno == EINVAL && refused_by_device) {
            refused_by_device = false;
            continue;
        }
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

// Whether name is one that make_own gives: ".~devtools", ':' or '-', and 16 hexadecimal digits.
bool is_own_name(const char* name)
{
    const char mark[] = ".~devtools";
    const std::size_t marked = sizeof mark - 1;
    if (std::strncmp(name, mark, marked) != 0 || (name[marked] != ':' && name[marked] != '-'))
        return false;
    std::size_t digits = 0;
    for (const char* c = name + marked + 1; *c != '\0'; ++c, ++digits) {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
            return false;
    }
    return digits == 16;
}

// Removes every name of make_own's in the folder of name, relative to dir, that leads to the
// file described by info: what a run killed between its link and the removal of its own name
// left, where the file system gives no rename that refuses to replace. Such a name is no other
// name of the file that anyone gave it: in the store the file would be refused as one with
// other names, and on the PC a hidden name would receive every later copy. A run that is
// between those two steps now loses only a name it was about to remove. The folder is read
// with getdents64 into a fixed buffer: nothing is allocated.
void drop_own_names(int dir, const char* name, const struct stat& info)
{
    char folder[PATH_MAX];
    if (!folder_of(name, folder))
        return;
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    int names = openat(dir, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (names < 0)
        return;
    alignas(struct dirent64) char entries[4096];
    ssize_t size;
    while ((size = getdents64(names, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < size;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            struct stat other;
            if (is_own_name(entry->d_name) && std::strcmp(entry->d_name, base) != 0 &&
                fstatat(names, entry->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(other, info))
                unlinkat(names, entry->d_name, 0);
        }
    }
    close(names);
}

// Whether the rename's errno says that the file system (or the kernel) has no rename that
// refuses to replace: then the new file is linked into place instead.
bool no_noreplace_here(int error)
{
    // EOPNOTSUPP is ENOTSUP on Linux.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Makes the new file with no name (O_TMPFILE), locks it, and links it into place through
// /proc. False where the system gives no such file or no /proc: the file is then made by
// make_beside; else what became of it is in *made.
bool make_unnamed(int dir, const char* folder, const char* name, int* fd, int* error, Made* made)
{
    *fd = openat(dir, folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (*fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false;
        *error = errno;
        *made = Made::Failed;
        return true;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", *fd);
    if (lock_file(*fd) && linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0) {
        *made = Made::Locked;
        return true;
    }
    *error = errno;
    close(*fd);
    *made = *error == EEXIST ? Made::Taken : Made::Failed;
    return *error != ENOENT;  // ENOENT: no /proc
}

// Makes the new file under a name of its own beside name (make_own), locks it, and renames it
// into place by a rename that refuses to replace, so that it has one name at every moment a
// run can be ended. Where the file system has no such rename, it is linked into place and its
// own name removed: a run ended in between leaves the own name too, which drop_own_names removes.
Made make_beside(int dir, const char* folder, const char* name, bool in_store, int* fd, int* error)
{
    char own[PATH_MAX];
    *fd = make_own(dir, folder, in_store, own, error);
    if (*fd < 0)
        return Made::Failed;
    bool named = false;
    if (lock_file(*fd)) {
        named = renameat2(dir, own, dir, name, RENAME_NOREPLACE) == 0;
        if (named)
            return Made::Locked;
        if (no_noreplace_here(errno))
            named = linkat(dir, own, dir, name, 0) == 0;
    }
    *error = errno;
    unlinkat(dir, own, 0);
    if (named)
        return Made::Locked;
    close(*fd);
    return *error == EEXIST ? Made::Taken : Made::Failed;
}

// Makes a new file under name that no one else can have opened: made without a name and
// locked first, then given the name, as Windows' share mode 0 keeps a new file to its maker
// from its first moment. Taken: the name came to be someone else's first.
Made make_locked(int dir, const char* name, bool in_store, int* fd, int* error)
{
    char folder[PATH_MAX];
    if (!folder_of(name, folder)) {
        *error = ENAMETOOLONG;
        return Made::Failed;
    }
    Made made;
    if (make_unnamed(dir, folder, name, fd, error, &made))
        return made;
    return make_beside(dir, folder, name, in_store, fd, error);
}

// A call that a signal interrupted: stopped, as Windows stops a call that waits when the
// console handler cancels it, if a request to stop was noted; else it starts again.
bool stopped_by(int error)
{
    return error == EINTR && stop_noted();
}

DWORD code_of(int error)
{
    return stopped_by(error) ? ERROR_OPERATION_ABORTED : win32_error_from_errno(error);
}

// What an open (Read or Write) or a removal refuses the file it has found. On the PC Win32's
// own: a folder is not opened as a file, and only a file is removed; in the store whatever the
// device's rules refuse.
DWORD refusal_of(const struct stat& info, device_rules::Call call, bool in_store)
{
    if (in_store)
        return device_rules::refusal(call, store_entry(info));
    bool allowed =
        call == device_rules::Call::Delete ? S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode);
    return allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// refusal_of, and then what this process holds, refused as its lock would refuse it where the
// file system gives none.
DWORD refusal_here(const struct stat& info, device_rules::Call call, bool in_store)
{
    DWORD refused = refusal_of(info, call, in_store);
    if (refused == ERROR_SUCCESS && held_here(info))
        return ERROR_SHARING_VIOLATION;
    return refused;
}

// Whether a file may have a name that a killed run left (drop_own_names): a regular file with
// other names.
bool may_have_own_names(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink > 1;
}

// What an open asks for: the flags of its openat, whether it writes a new or emptied file
// (CREATE_ALWAYS), and the call that the device's rules judge.
struct OpenMode {
    int flags;
    bool writing;
    device_rules::Call call;
};

// False for an access and disposition that open_locked does not open.
bool open_mode(DWORD access, DWORD disposition, bool in_store, OpenMode* mode)
{
    // The store opens only regular files: it does not wait on a FIFO or device there, and
    // refuses it once open. A PC file is opened as CreateFile opens it: a FIFO source waits
    // for its writer, a FIFO destination for its reader.
    mode->flags = O_CLOEXEC | O_NOCTTY;
    if (in_store)
        mode->flags |= O_NOFOLLOW | O_NONBLOCK;
    mode->writing = access == GENERIC_WRITE && disposition == CREATE_ALWAYS;
    mode->call = device_rules::open_call(access, disposition);
    // On the PC an existing file may also be opened for writing as it is: neither made nor
    // emptied, and with no wait for a FIFO's reader, since it is opened to be told by its
    // identity first.
    bool rewriting = !in_store && access == GENERIC_WRITE && disposition == OPEN_EXISTING;
    if (access == GENERIC_READ && disposition == OPEN_EXISTING)
        mode->flags |= O_RDONLY;
    else if (mode->writing)
        mode->flags |= O_WRONLY;  // no O_TRUNC: the file is emptied only once it is locked
    else if (rewriting)
        mode->flags |= O_WRONLY | O_NONBLOCK;
    else
        return false;
    return true;
}

bool is_link(int dir, const char* name)
{
    struct stat link;
    return fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
}

// Opens an existing file first, and makes a new one only where there is none to be written:
// so the open knows whether it made the file (*created), and a failure further on removes only
// what it made. Again: someone else made it in between; it is then opened as an existing file.
Step open_or_make(int dir, const char* name, const OpenMode& mode, bool in_store, int* fd,
                  bool* created, DWORD* error)
{
    *created = false;
    *fd = openat(dir, name, mode.flags, 0666);
    if (*fd < 0 && mode.writing && errno == ENOENT) {
        if (!in_store && is_link(dir, name)) {
            // A dangling link: the open makes its target, as open(2) and CreateFile do.
            *fd = openat(dir, name, mode.flags | O_CREAT, 0666);
        } else {
            int made_error = 0;
            Made made = make_locked(dir, name, in_store, fd, &made_error);
            if (made == Made::Taken)
                return Step::Again;
            if (made == Made::Failed) {
                *error = code_of(made_error);
                return Step::Failed;
            }
            *created = true;
        }
    }
    if (*fd < 0) {
        // O_NOFOLLOW met a link in the store.
        bool link = in_store && errno == ELOOP;
        *error =
            link ? device_rules::refusal(mode.call, device_rules::Entry::Other) : code_of(errno);
        return Step::Failed;
    }
    return Step::Done;
}

// Whether the opened file may be used as mode asks, judged on the open file itself, wherever
// its name may lead meanwhile; its status is left in *info. A file to be written first loses
// the names that a killed run may have left it.
bool judge_opened(int dir, const char* name, int fd, const OpenMode& mode, bool in_store,
                  struct stat* info, DWORD* error)
{
    bool looked = fstat(fd, info) == 0;
    if (looked && mode.writing && may_have_own_names(*info)) {
        drop_own_names(dir, name, *info);
        looked = fstat(fd, info) == 0;
    }
    if (!looked) {
        *error = win32_error_from_errno(errno);
        return false;
    }
    DWORD refused = refusal_here(*info, mode.call, in_store);
    if (refused != ERROR_SUCCESS) {
        *error = refused;
        return false;
    }
    return true;
}

// The open left O_NONBLOCK only so as not to wait; reads and writes wait, as Win32's do.
bool make_blocking(int fd)
{
    int status = fcntl(fd, F_GETFL);
    return status >= 0 && (!(status & O_NONBLOCK) || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0);
}

// Locks the judged file and readies it: emptied if it is to be written, its calls waiting, and
// held in this process's table. Again: between the open and the lock another run removed the
// file, which would then be filled under no name at all.
Step lock_opened(int dir, const char* name, int fd, const struct stat& info, const OpenMode& mode,
                 bool in_store, DWORD* error)
{
    if (!lock_file(fd)) {
        *error = win32_error_from_errno(errno);
        return Step::Failed;
    }
    if (!name_leads_to(dir, name, fd, in_store))
        return Step::Again;
    if ((mode.writing && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) || !make_blocking(fd)) {
        *error = win32_error_from_errno(errno);
        return Step::Failed;
    }
    if (!hold(fd, info)) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return Step::Failed;
    }
    return Step::Done;
}

// The status of what name leads to, a link's own and not its target's, once the names that a
// killed run may have left a file are gone.
bool look_before_removal(int dir, const char* name, struct stat* info, DWORD* error)
{
    bool looked = fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && may_have_own_names(*info)) {
        drop_own_names(dir, name, *info);
        looked = fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!looked)
        *error = win32_error_from_errno(errno);
    return looked;
}

BOOL remove_link(int dir, const char* name, DWORD* error)
{
    if (unlinkat(dir, name, 0) == 0)
        return TRUE;
    *error = win32_error_from_errno(errno);
    return FALSE;
}

// Removes the file that fd has open, described by info, under a lock, so that a file open
// elsewhere stays, as on Windows. Again: the name leads to another file by now, one that
// another run has just made and is about to fill.
Step remove_locked(int dir, const char* name, int fd, const struct stat& info, bool in_store,
                   DWORD* error)
{
    if (!lock_file(fd)) {
        *error = win32_error_from_errno(errno);
        return Step::Failed;
    }
    struct stat locked;
    if (!name_leads_to(dir, name, fd, true) || fstat(fd, &locked) != 0 || !same_file(locked, info))
        return Step::Again;
    // It may have been given another name meanwhile.
    DWORD refused = refusal_of(locked, device_rules::Call::Delete, in_store);
    if (refused != ERROR_SUCCESS) {
        *error = refused;
        return Step::Failed;
    }
    if (unlinkat(dir, name, 0) != 0) {
        *error = win32_error_from_errno(errno);
        return Step::Failed;
    }
    return Step::Done;
}

}  // namespace

bool no_lock_here(int error)
{
    // EOPNOTSUPP is ENOTSUP on Linux.
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

device_rules::Entry store_entry(const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return device_rules::Entry::Folder;
    if (!S_ISREG(info.st_mode))
        return device_rules::Entry::Other;
    return info.st_nlink > 1 ? device_rules::Entry::SharedFile : device_rules::Entry::File;
}

int open_locked(int dir, const char* name, DWORD access, DWORD disposition, bool in_store,
                DWORD* error)
{
    OpenMode mode;
    if (!open_mode(access, disposition, in_store, &mode)) {
        *error = ERROR_INVALID_PARAMETER;
        return -1;
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        int fd;
        bool created;
        Step opened = open_or_make(dir, name, mode, in_store, &fd, &created, error);
        if (opened == Step::Again)
            continue;
        if (opened == Step::Failed)
            return -1;
        struct stat info;
        if (!judge_opened(dir, name, fd, mode, in_store, &info, error))
            return give_up(dir, name, fd, created, in_store);
        Step locked = lock_opened(dir, name, fd, info, mode, in_store, error);
        if (locked == Step::Again) {
            close(fd);
            continue;
        }
        if (locked == Step::Failed)
            return give_up(dir, name, fd, created, in_store);
        return fd;
    }
    *error = ERROR_SHARING_VIOLATION;  // the name kept changing under this open
    return -1;
}

BOOL close_fd(int fd, DWORD* error)
{
    let_go(fd);
    if (close(fd) != 0) {
        *error = win32_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL read_fd(int fd, void* buffer, DWORD size, DWORD* done, DWORD* error)
{
    *done = 0;
    ssize_t count;
    do {
        count = read(fd, buffer, size);
    } while (count < 0 && errno == EINTR && !stopped_by(errno));
    if (count < 0) {
        *error = code_of(errno);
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
            if (errno == EINTR && !stopped_by(errno))
                continue;
            *done = written;
            *error = code_of(errno);
            return FALSE;
        }
        written += static_cast<DWORD>(count);
    }
    *done = written;
    return TRUE;
}

BOOL delete_regular_file(int dir, const char* name, bool in_store, DWORD* error)
{
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        struct stat info;
        if (!look_before_removal(dir, name, &info, error))
            return FALSE;
        // On the PC a link is removed as a link, as DeleteFile removes it; the store has none.
        if (!in_store && S_ISLNK(info.st_mode))
            return remove_link(dir, name, error);
        DWORD refused = refusal_here(info, device_rules::Call::Delete, in_store);
        if (refused != ERROR_SUCCESS) {
            *error = refused;
            return FALSE;
        }
        int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ELOOP)
            continue;  // made a link since it was looked at: look again
        if (fd < 0) {
            *error = win32_error_from_errno(errno);
            return FALSE;
        }
        Step removed = remove_locked(dir, name, fd, info, in_store, error);
        close(fd);
        if (removed != Step::Again)
            return removed == Step::Done;
    }
    *error = ERROR_SHARING_VIOLATION;
    return FALSE;
}
