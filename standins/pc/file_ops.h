// File operations with Win32 semantics over POSIX, shared by the PC side and the device store.
#pragma once

#include "device_rules.h"
#include "win32.h"

#include <sys/stat.h>

// Every open file is locked exclusively (share mode 0) against this process and every other
// process that opens through these calls, on either side, where the file system gives such a
// lock (no_lock_here). Between the handles of this process share mode 0 holds whatever lock
// the file system gives: a file (a device and an inode) that it holds open through these calls
// is refused (32) before anything is done to it. Each call returns -1 or FALSE and leaves a
// Win32 code in *error on failure.

// Opens name, relative to dir (AT_FDCWD for the working folder), for reading an existing
// regular file (GENERIC_READ, OPEN_EXISTING), for writing a new or emptied one
// (GENERIC_WRITE, CREATE_ALWAYS) or, on the PC, for writing an existing one as it is
// (GENERIC_WRITE, OPEN_EXISTING). A new file gets its name only once it is locked, so no one
// else can have it open; one that the open created is removed again when a later step fails.
// On the PC a link is followed, as CreateFile follows it. In the device store (in_store) a
// link is never followed, and the device's rules judge what is opened, once it is open.
int open_locked(int dir, const char* name, DWORD access, DWORD disposition, bool in_store,
                DWORD* error);

// Closes a descriptor that open_locked gave, which this process then no longer holds, even
// where the close fails: a failing close has let the descriptor go all the same.
BOOL close_fd(int fd, DWORD* error);

// The table of the files that this process holds through open_locked, by device and inode,
// which keeps share mode 0 between its own handles where no lock is given: whether info's file
// is held, hold fd's file (false when the table is full), and let fd go. open_locked and
// close_fd keep it; it is declared here for the test that gives it identities no file system
// hands out without privileges (two devices, one inode number).
bool held_here(const struct stat& info);
bool hold(int fd, const struct stat& info);
void let_go(int fd);

BOOL read_fd(int fd, void* buffer, DWORD size, DWORD* done, DWORD* error);

// Writes all of the buffer or fails.
BOOL write_fd(int fd, const void* buffer, DWORD size, DWORD* done, DWORD* error);

// Removes name only if it is a regular file (never a folder or device) that no one has locked, or,
// on the PC, a link, which is removed as a link; in the device store, only what the device's
// rules let it remove.
BOOL delete_regular_file(int dir, const char* name, bool in_store, DWORD* error);

// Whether a failed flock's errno says that the file system gives no such lock at all: NFS
// gives an exclusive lock only to a file open for writing and a shared one only to a file open
// for reading (EBADF; a file open for reading takes the shared one first), a server may have
// no lock manager (ENOLCK), and some file systems have no flock (EOPNOTSUPP, EINVAL). There the
// stand-ins go on without the lock, and so without the share mode it stands in for between
// processes (this process's own handles keep it); a lock that another holds (EWOULDBLOCK) is no
// such failure.
bool no_lock_here(int error);

// What a file of the device store is to the device's rules, from its own status (a link's, not
// its target's, since the store follows none).
device_rules::Entry store_entry(const struct stat& info);

// Handles are the descriptors themselves.
inline HANDLE handle_from_fd(int fd)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

inline int fd_from_handle(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
