// What the stand-in RAPI.dll does for the tests alone, each where a variable of the tool's
// environment asks for it: holds of a device call, failing closes, short writes.
#include "rapi_standin.h"

namespace rapi_standin {

// CE_DEVICE_WAITS=NAME with CE_DEVICE_WAITS_IN=init, write, read or end: CeRapiInit, the
// second CeWriteFile or the second CeReadFile of the run first waits, or the CeReadFile that
// finds the end waits before it says so; with hold or first, a first use of the default store
// waits once it has the mutex of its hold open, before it waits for that mutex, or once it
// holds it and has made its temporary store whole, before it renames that into place. Each
// waits for one byte from the named pipe \\.\pipe\NAME that a test serves. The wait is a ReadFile
// on the calling thread, as RAPI does its own I/O to the device there: a cancel of the thread's
// synchronous I/O ends it, and the call fails with that code. So a test holds the tool inside a
// device call for as long as it likes.
bool waits_in(const wchar_t* call)
{
    WCHAR name[64];
    WCHAR in[8];
    DWORD length = GetEnvironmentVariableW(L"CE_DEVICE_WAITS", name, 64);
    if (length == 0 || length >= 64 || GetEnvironmentVariableW(L"CE_DEVICE_WAITS_IN", in, 8) == 0 ||
        lstrcmpW(in, call) != 0)
        return true;
    WCHAR path[96] = L"\\\\.\\pipe\\";
    lstrcatW(path, name);
    HANDLE pipe = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail(GetLastError());
    char byte = 0;
    DWORD got = 0;
    BOOL ok = ReadFile(pipe, &byte, 1, &got, nullptr);
    DWORD code = GetLastError();
    CloseHandle(pipe);
    return ok ? true : fail(code);
}

// CE_DEVICE_CLOSE_FAILS=device: CeCloseHandle closes the file and then fails with
// ERROR_DISK_FULL, as a device whose storage fills up may find only when the file is closed.
// CE_DEVICE_CLOSE_FAILS=pc: so does the tool's own CloseHandle of a file on the PC, as a network
// drive's write-back may fail, which Wine has no way to make happen.
// The look-up leaves the PC's last error as it was (an unset variable would make it 203): towards
// the device the tool reports a failed PC read after it has closed the device's file.
bool close_fails(const wchar_t* side)
{
    DWORD kept = GetLastError();
    WCHAR value[8];
    DWORD length = GetEnvironmentVariableW(L"CE_DEVICE_CLOSE_FAILS", value, 8);
    SetLastError(kept);
    return length > 0 && length < 8 && lstrcmpW(value, side) == 0;
}

namespace {

typedef BOOL(WINAPI* CloseCall)(HANDLE);
CloseCall system_close = nullptr;

BOOL WINAPI failing_close(HANDLE handle)
{
    bool file = GetFileType(handle) == FILE_TYPE_DISK;
    if (!system_close(handle))
        return FALSE;
    if (!file)
        return TRUE;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

}  // namespace

// This DLL lives in the tool's process: the tool's import of CloseHandle (in its import address
// table, which the loader filled) is pointed at failing_close, so that a close of a PC file
// fails once it has closed. Nothing but the tool's own calls go there.
void make_pc_closes_fail()
{
    if (!close_fails(L"pc") || system_close != nullptr)
        return;
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return;
    // The address the loader gave the tool for the system's CloseHandle, forwarders followed.
    auto close = reinterpret_cast<ULONG_PTR>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CloseHandle")));
    system_close = reinterpret_cast<CloseCall>(close);
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
             slot->u1.Function != 0; ++slot) {
            if (slot->u1.Function != close)
                continue;
            DWORD was = 0;
            if (VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                               &was)) {
                slot->u1.Function = reinterpret_cast<ULONG_PTR>(&failing_close);
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
            }
        }
    }
}

// CE_DEVICE_SHORT_WRITE: each write takes one byte less than it is offered and says it
// succeeded, setting no code, as a device whose storage fills up may.
DWORD write_taken(DWORD size)
{
    if (size > 0 && GetEnvironmentVariableW(L"CE_DEVICE_SHORT_WRITE", nullptr, 0) > 0)
        return size - 1;
    return size;
}

}  // namespace rapi_standin
