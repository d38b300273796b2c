// Scripted CreateFileA, ReadFile, WriteFile, CloseHandle, SetFilePointer, SetEndOfFile,
// GetFileInformationByHandle, GetFileAttributesA and DeleteFileA.
#include "scripted_pc_files.h"

#include <cstdlib>
#include <cstring>

PcScript pc_script;

namespace {

HANDLE const PC_SOURCE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x100));
HANDLE const PC_DEST = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x200));

std::uint64_t read_position;
std::int64_t reads;
std::int64_t writes;
int open_handles;

// Every path the tools hand over lies in a MAX_PATH buffer with its NUL.
void check_path(LPCSTR path)
{
    if (std::memchr(path, '\0', MAX_PATH) == nullptr)
        std::abort();
}

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

}  // namespace

void reset_scripted_pc()
{
    pc_script = PcScript{};
    read_position = 0;
    reads = 0;
    writes = 0;
    open_handles = 0;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD, HANDLE)
{
    check_path(path);
    if (share_mode != 0)
        std::abort();
    bool source = access == GENERIC_READ && disposition == OPEN_EXISTING;
    // A destination is made, or opened again as it is to be emptied after a failed close.
    if (!source && !(access == GENERIC_WRITE &&
                     (disposition == CREATE_ALWAYS || disposition == OPEN_EXISTING)))
        std::abort();
    if (source ? pc_script.source_open_fails : pc_script.dest_open_fails) {
        fail(pc_script.open_error);
        return INVALID_HANDLE_VALUE;
    }
    ++open_handles;
    return source ? PC_SOURCE : PC_DEST;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    if (file != PC_SOURCE)
        std::abort();
    *done = 0;
    if (reads++ == pc_script.read_fails_at)
        return fail(pc_script.io_error);
    std::uint64_t left = pc_script.source_size - read_position;
    DWORD count = left < size ? static_cast<DWORD>(left) : size;
    std::memset(buffer, 'p', count);
    read_position += count;
    *done = count;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    if (file != PC_DEST || size == 0 || size > 2048)
        std::abort();
    *done = 0;
    std::int64_t block = writes++;
    if (block == pc_script.write_fails_at)
        return fail(pc_script.io_error);
    *done = block == pc_script.short_write_at ? size / 2 : size;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle != PC_SOURCE && handle != PC_DEST)
        std::abort();
    --open_handles;
    return TRUE;
}

// The emptying of a failed copy's destination: only ever asked of the destination, a disk file.
DWORD GetFileType(HANDLE file)
{
    if (file != PC_DEST)
        std::abort();
    return FILE_TYPE_DISK;
}

// The destination is one file, whichever handle of it is asked.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    if (file != PC_DEST)
        std::abort();
    *information = {};
    information->dwVolumeSerialNumber = 1;
    information->nFileIndexLow = 2;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG, LONG*, DWORD)
{
    if (file != PC_DEST)
        std::abort();
    return 0;
}

BOOL SetEndOfFile(HANDLE file)
{
    if (file != PC_DEST)
        std::abort();
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    check_path(path);
    if (pc_script.attributes == INVALID_FILE_ATTRIBUTES)
        SetLastError(pc_script.attributes_error);
    return pc_script.attributes;
}

BOOL DeleteFileA(LPCSTR path)
{
    check_path(path);
    return pc_script.delete_fails ? fail(pc_script.delete_error) : TRUE;
}
