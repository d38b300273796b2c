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
    StoppableCall stoppable;
    return ReadFile(file, buffer, size, done, nullptr);
}

BOOL pc_write(HANDLE file, const void* buffer, DWORD size, DWORD* done)
{
    StoppableCall stoppable;
    return WriteFile(file, buffer, size, done, nullptr);
}

BOOL pc_close(HANDLE file)
{
    return CloseHandle(file);
}

// A type that could not be told (FILE_TYPE_UNKNOWN with a last error) is a query that failed.
BOOL pc_is_disk_file(HANDLE file, bool* disk_file)
{
    SetLastError(ERROR_SUCCESS);
    DWORD type = GetFileType(file);
    *disk_file = type == FILE_TYPE_DISK;
    return type != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

BOOL pc_identify(HANDLE file, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return FALSE;
    *identity = {.volume = information.dwVolumeSerialNumber,
                 .index_high = information.nFileIndexHigh,
                 .index_low = information.nFileIndexLow};
    return TRUE;
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

BOOL pc_truncate(HANDLE file)
{
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return FALSE;
    return SetEndOfFile(file);
}

// Once the handle is gone (its close failed), only the path leads to the file, through a link
// as before; in the meantime another program may have removed the name or led it elsewhere.
// So the name is opened without being made, and the file emptied only if it is the one the
// copy wrote: another is not the copy's file, which is then not found under the name. Share
// mode 0 keeps the file found from others until it is emptied; its handle's close changes
// nothing then. The handle opened for writing alone can be identified: CreateFile asks for
// the reading of attributes with every access.
BOOL pc_truncate_by_name(const Side& side, const FileIdentity& identity)
{
    HANDLE file = pc_open(side, GENERIC_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    FileIdentity found;
    BOOL truncated = pc_identify(file, &found);
    if (truncated && !same_file(found, identity)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        truncated = FALSE;
    }
    truncated = truncated && pc_truncate(file);
    DWORD code = GetLastError();
    CloseHandle(file);
    SetLastError(code);
    return truncated;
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
            .is_disk_file = pc_is_disk_file,
            .identify = pc_identify,
            .truncate = pc_truncate,
            .truncate_by_name = pc_truncate_by_name,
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
            .is_disk_file = nullptr,
            .identify = nullptr,
            .truncate = nullptr,
            .truncate_by_name = nullptr,
            .remove = device_remove,
            .report = device_report,
            .fatal = device_fatal};
}
