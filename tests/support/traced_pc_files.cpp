// The PC side's file calls for the tool tests: each goes into the scripted device's log, so
// that a test sees the order of the calls on both sides, and then to the Linux stand-in,
// whose functions this build compiles under posix_ names (see tests/CMakeLists.txt).
#include "scripted_device.h"
#include "win32.h"

HANDLE posix_CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL posix_ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL posix_WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL posix_CloseHandle(HANDLE);
BOOL posix_SetEndOfFile(HANDLE);
BOOL posix_GetFileInformationByHandle(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
DWORD posix_GetFileAttributesA(LPCSTR);
BOOL posix_DeleteFileA(LPCSTR);

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file)
{
    record_pc_call(Op::PcCreateFile, path);
    return posix_CreateFileA(path, access, share_mode, security, disposition, flags, template_file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    record_pc_call(Op::PcReadFile, nullptr);
    return posix_ReadFile(file, buffer, size, done, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    record_pc_call(Op::PcWriteFile, nullptr);
    // A scripted short write takes one byte less and reports success, as a file system may.
    ScriptedDevice& device = scripted_device();
    bool short_write = device.pc_writes++ == device.script.pc_short_write_at && size > 1;
    return posix_WriteFile(file, buffer, short_write ? size - 1 : size, done, overlapped);
}

// A close the script makes fail still closes, as a close that finds a write-back error does.
BOOL CloseHandle(HANDLE handle)
{
    record_pc_call(Op::PcCloseHandle, nullptr);
    BOOL closed = posix_CloseHandle(handle);
    if (closed && scripted_device().script.pc_close_fails) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return closed;
}

BOOL SetEndOfFile(HANDLE file)
{
    record_pc_call(Op::PcSetEndOfFile, nullptr);
    if (scripted_device().script.pc_set_end_fails) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return posix_SetEndOfFile(file);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    record_pc_call(Op::PcGetFileInformation, nullptr);
    ScriptedDevice& device = scripted_device();
    if (device.script.pc_identify_fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    BOOL got = posix_GetFileInformationByHandle(file, information);
    if (!got || device.pc_identifications++ == 0)
        return got;
    switch (device.script.pc_identity_moves) {
    case IdentityPart::none:
        break;
    case IdentityPart::volume:
        information->dwVolumeSerialNumber ^= 1;
        break;
    case IdentityPart::index_high:
        information->nFileIndexHigh ^= 1;
        break;
    case IdentityPart::index_low:
        information->nFileIndexLow ^= 1;
        break;
    }
    return got;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    record_pc_call(Op::PcGetFileAttributes, path);
    return posix_GetFileAttributesA(path);
}

BOOL DeleteFileA(LPCSTR path)
{
    record_pc_call(Op::PcDeleteFile, path);
    return posix_DeleteFileA(path);
}
