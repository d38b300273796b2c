// The two sides of a copy: Win32 on the PC, RAPI on the device.
#include "sides.h"

#include "device_api.h"
#include "process.h"
#include "report.h"

namespace {

HANDLE pc_open(const Side& side, DWORD access, DWORD disposition)
{
    return CreateFileA(side.path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pipe's read or write may wait for its other end: a stop ends it.
BOOL pc_read(HANDLE file, void* buffer, DWORD size, DWORD* done)
{
    WaitingCall waiting;
    return ReadFile(file, buffer, size, done, nullptr);
}

BOOL pc_write(HANDLE file, const void* buffer, DWORD size, DWORD* done)
{
    WaitingCall waiting;
    return WriteFile(file, buffer, size, done, nullptr);
}

BOOL pc_close(HANDLE file)
{
    return CloseHandle(file);
}

// Only a disk file has an end to set. A type that could not be told (FILE_TYPE_UNKNOWN with a
// last error) is a query that failed.
BOOL pc_has_end(HANDLE file, bool* has)
{
    SetLastError(ERROR_SUCCESS);
    DWORD type = GetFileType(file);
    *has = type == FILE_TYPE_DISK;
    return type != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

// Once the handle is gone (its close failed), the path leads to the file again, through a link
// as before, and CREATE_ALWAYS empties it; a name that has gone is not made anew. The file is
// empty once opened: that handle's close changes nothing.
BOOL pc_empty_by_path(const Side& side)
{
    if (GetFileAttributesA(side.path) == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    HANDLE file = pc_open(side, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(file);
    return TRUE;
}

BOOL pc_empty(const Side& side, HANDLE file)
{
    if (file == INVALID_HANDLE_VALUE)
        return pc_empty_by_path(side);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return FALSE;
    return SetEndOfFile(file);
}

BOOL pc_remove(const Side& side)
{
    return DeleteFileA(side.path);
}

void pc_report(const char* message)
{
    report_host_error("%s", message);
}

[[noreturn]] void pc_fatal(const char* message)
{
    fatal_host_error("%s", message);
}

HANDLE device_open(const Side& side, DWORD access, DWORD disposition)
{
    return device_api.CeCreateFile(side.device_path, access, 0, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL device_read(HANDLE file, void* buffer, DWORD size, DWORD* done)
{
    return device_api.CeReadFile(file, buffer, size, done, nullptr);
}

BOOL device_write(HANDLE file, const void* buffer, DWORD size, DWORD* done)
{
    return device_api.CeWriteFile(file, buffer, size, done, nullptr);
}

BOOL device_close(HANDLE file)
{
    return device_api.CeCloseHandle(file);
}

BOOL device_remove(const Side& side)
{
    return device_api.CeDeleteFile(side.device_path);
}

void device_report(const char* message)
{
    report_device_error("%s", message);
}

[[noreturn]] void device_fatal(const char* message)
{
    fatal_device_error("%s", message);
}

}  // namespace

Side pc_side(const char* path)
{
    return {.path = path,
            .device_path = nullptr,
            .open = pc_open,
            .read = pc_read,
            .write = pc_write,
            .close = pc_close,
            .has_end = pc_has_end,
            .empty = pc_empty,
            .remove = pc_remove,
            .report = pc_report,
            .fatal = pc_fatal};
}

// The device's file system has no links: the removal takes what was written.
Side device_side(const char* path, const WCHAR* device_path)
{
    return {.path = path,
            .device_path = device_path,
            .open = device_open,
            .read = device_read,
            .write = device_write,
            .close = device_close,
            .has_end = nullptr,
            .empty = nullptr,
            .remove = device_remove,
            .report = device_report,
            .fatal = device_fatal};
}
