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

// A PC destination may be a link: CreateFile followed it, and DeleteFile removes the link
// alone. Emptied before it is closed, the file it leads to holds no part of the source either.
// Only a disk file is emptied: a pipe or a device has no end to set and keeps nothing. A type
// that could not be told (FILE_TYPE_UNKNOWN with a last error) is an emptying that failed.
BOOL pc_empty(HANDLE file)
{
    SetLastError(ERROR_SUCCESS);
    DWORD type = GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS)
        return FALSE;
    if (type != FILE_TYPE_DISK)
        return TRUE;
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
            .empty = nullptr,
            .remove = device_remove,
            .report = device_report,
            .fatal = device_fatal};
}
