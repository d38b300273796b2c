// The PC side's Win32 file calls over POSIX: backslashes become slashes, errno becomes Win32 codes.
#include "errors.h"
#include "file_ops.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether Windows refuses the character c in a file name: a control character or one of
// * ? " < > | (and : but where it follows a drive letter). In the Linux ANSI code page, UTF-8,
// no byte of a character of several is below 0x80, so each byte is judged alone.
bool refused_in_a_name(char c)
{
    return (c > 0 && c < 32) || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|' || c == ':';
}

// The tools have turned every slash into a backslash; POSIX wants the slashes back. A path with
// a character that Windows refuses in a name is refused as Windows refuses it, with
// ERROR_INVALID_NAME, before anything is looked at: Linux would take "*.txt" as a name, and
// answer for a file of that name. A drive's colon ("C:" at the start) is no such character; on
// Linux, which has no drives, "C:" is then a name of the working folder. An empty path is no
// path at all: Windows answers it with ERROR_PATH_NOT_FOUND, where Linux's ENOENT would be 2.
bool to_posix_path(LPCSTR path, char (&posix)[PATH_MAX])
{
    std::size_t length = std::strlen(path);
    if (length == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (length >= sizeof posix) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    bool drive = length >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    for (std::size_t i = drive ? 2 : 0; i < length; ++i) {
        if (refused_in_a_name(path[i])) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    for (std::size_t i = 0; i <= length; ++i)
        posix[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

// A missing name is ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND
// when the folder is missing or is no folder.
DWORD error_for_path(int error, const char* posix)
{
    DWORD code = win32_error_from_errno(error);
    if (error != ENOENT)
        return code;
    char parent[PATH_MAX];
    std::size_t length = std::strlen(posix);
    while (length > 0 && posix[length - 1] == '/')
        --length;
    while (length > 0 && posix[length - 1] != '/')
        --length;
    if (length == 0)
        return code;
    std::memcpy(parent, posix, length);
    parent[length] = '\0';
    struct stat info;
    if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return code;
}

// Whether the last name of posix starts with a dot and is neither "." nor "..".
bool is_dot_name(const char* posix)
{
    std::size_t end = std::strlen(posix);
    while (end > 0 && posix[end - 1] == '/')
        --end;
    std::size_t start = end;
    while (start > 0 && posix[start - 1] != '/')
        --start;
    std::size_t length = end - start;
    return length > 0 && posix[start] == '.' &&
           !(length == 1 || (length == 2 && posix[start + 1] == '.'));
}

// Windows takes a name followed by a separator for a folder's name: where it leads to a file,
// or to nothing that an open would make, CreateFile refuses it with ERROR_INVALID_NAME, and so
// does DeleteFile a file so named; nothing is opened or made. Linux would answer ENOTDIR (3) or
// make nothing for a lack of the folder (2). A name after a file's name ("f\x" and "f\x\") is
// still ERROR_PATH_NOT_FOUND, and a missing name that is only opened ERROR_FILE_NOT_FOUND, as
// there; GetFileAttributes refuses none of them.
bool names_a_file_as_a_folder(const char* posix, bool creating)
{
    std::size_t length = std::strlen(posix);
    if (length < 2 || posix[length - 1] != '/')
        return false;
    char name[PATH_MAX];
    std::memcpy(name, posix, length + 1);
    while (length > 1 && name[length - 1] == '/')
        name[--length] = '\0';
    struct stat info;
    if (stat(name, &info) == 0)
        return !S_ISDIR(info.st_mode);
    return creating && errno == ENOENT && error_for_path(ENOENT, name) == ERROR_FILE_NOT_FOUND;
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD, HANDLE)
{
    char posix[PATH_MAX];
    if (!to_posix_path(path, posix))
        return INVALID_HANDLE_VALUE;
    if (share_mode != 0) {  // the tools open without sharing; nothing else is served
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (names_a_file_as_a_folder(posix, disposition == CREATE_ALWAYS)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    int fd = open_locked(AT_FDCWD, posix, access, disposition, false, &error);
    if (fd < 0) {
        SetLastError(error == ERROR_FILE_NOT_FOUND ? error_for_path(ENOENT, posix) : error);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    DWORD error = ERROR_SUCCESS;
    BOOL ok = read_fd(fd_from_handle(file), buffer, size, done, &error);
    if (!ok)
        SetLastError(error);
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    DWORD error = ERROR_SUCCESS;
    BOOL ok = write_fd(fd_from_handle(file), buffer, size, done, &error);
    if (!ok)
        SetLastError(error);
    return ok;
}

BOOL CloseHandle(HANDLE handle)
{
    DWORD error = ERROR_SUCCESS;
    BOOL ok = close_fd(fd_from_handle(handle), &error);
    if (!ok)
        SetLastError(error);
    return ok;
}

// Only the move to a place from the start, which is what the tools ask for; a pipe has no
// place and fails as it does on Windows.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method)
{
    off_t place = distance;
    if (distance_high != nullptr)
        place += static_cast<off_t>(*distance_high) << 32;
    off_t moved = method == FILE_BEGIN ? lseek(fd_from_handle(file), place, SEEK_SET) : -1;
    if (moved < 0) {
        SetLastError(method == FILE_BEGIN ? win32_error_from_errno(errno)
                                          : ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr)
        *distance_high = static_cast<LONG>(moved >> 32);
    return static_cast<DWORD>(moved);
}

BOOL SetEndOfFile(HANDLE file)
{
    int fd = fd_from_handle(file);
    off_t place = lseek(fd, 0, SEEK_CUR);
    if (place < 0 || ftruncate(fd, place) != 0) {
        SetLastError(win32_error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

// A file of a file system is a disk file; a terminal or another character device a
// character one; a FIFO or a socket a pipe.
DWORD GetFileType(HANDLE file)
{
    struct stat info;
    if (fstat(fd_from_handle(file), &info) != 0) {
        SetLastError(win32_error_from_errno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FILE_TYPE_PIPE;
    if (S_ISCHR(info.st_mode))
        return FILE_TYPE_CHAR;
    return FILE_TYPE_DISK;
}

// A file's identity as Windows gives it: the device stands for the volume's serial number
// (Linux's device numbers, 12 bits of major and 20 of minor, fit its 32 bits) and the inode for
// the file's index.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    struct stat info;
    if (fstat(fd_from_handle(file), &info) != 0) {
        SetLastError(win32_error_from_errno(errno));
        return FALSE;
    }
    auto size = static_cast<unsigned long long>(info.st_size);
    auto index = static_cast<unsigned long long>(info.st_ino);
    *information = {};
    information->dwFileAttributes =
        S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    char posix[PATH_MAX];
    if (!to_posix_path(path, posix))
        return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(posix, &info) != 0) {
        SetLastError(error_for_path(errno, posix));
        return INVALID_FILE_ATTRIBUTES;
    }
    // As Wine shows a Unix file system: a name that starts with a dot is hidden, and one that
    // no one may write is read-only. NORMAL stands alone, with no other bit.
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (is_dot_name(posix))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileA(LPCSTR path)
{
    char posix[PATH_MAX];
    if (!to_posix_path(path, posix))
        return FALSE;
    if (names_a_file_as_a_folder(posix, false)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    if (!delete_regular_file(AT_FDCWD, posix, false, &error)) {
        SetLastError(error == ERROR_FILE_NOT_FOUND ? error_for_path(ENOENT, posix) : error);
        return FALSE;
    }
    return TRUE;
}
