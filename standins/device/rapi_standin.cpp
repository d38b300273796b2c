// A stand-in RAPI.dll for the tests under Wine: the device store in a folder named by
// CE_DEVICE_ROOT, or the Linux store's default one, over the Win32 wide-character file calls.
// Never installed or packaged. Here are its calls; rapi_standin.h names its other parts.
#include "rapi_standin.h"

using device_rules::Call;
using rapi_standin::close_fails;
using rapi_standin::connect;
using rapi_standin::disconnect;
using rapi_standin::fail;
using rapi_standin::make_pc_closes_fail;
using rapi_standin::Place;
using rapi_standin::resolve;
using rapi_standin::waits_in;
using rapi_standin::write_taken;

namespace {

// Both counts run for as long as the DLL stays loaded, over all handles together; neither
// CeRapiInit nor CeRapiUninit sets them back to zero.
int writes_made = 0;
int reads_made = 0;

}  // namespace

extern "C" {

// The wait comes before connect, so the store's root is looked up, and a default store made, only
// once the wait has succeeded.
HRESULT WINAPI CeRapiInit(void)
{
    if (!waits_in(L"init"))
        return E_FAIL;
    make_pc_closes_fail();
    return connect() ? S_OK : device_rules::DEVICE_NOT_CONNECTED;
}

HRESULT WINAPI CeRapiUninit(void)
{
    disconnect();
    return S_OK;
}

DWORD WINAPI CeGetLastError(void)
{
    return rapi_standin::last_error;
}

DWORD WINAPI CeGetFileAttributes(LPCWSTR path)
{
    Place place;
    // resolve has already recorded its error through fail, so the callers here return without
    // setting another.
    if (!resolve(path, &place))
        return INVALID_FILE_ATTRIBUTES;
    DWORD code = device_rules::refusal(Call::Attributes, place.entry, place.as_folder);
    if (code != ERROR_SUCCESS) {
        fail(code);
        return INVALID_FILE_ATTRIBUTES;
    }
    return device_rules::attributes(place.entry);
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD, HANDLE)
{
    Place place;
    if (!resolve(path, &place))
        return INVALID_HANDLE_VALUE;
    // The rules are asked before Win32 is, because the refusal depends on what access and
    // disposition would do to this kind of entry.
    DWORD code = device_rules::refusal(device_rules::open_call(access, disposition), place.entry,
                                       place.as_folder);
    if (code != ERROR_SUCCESS) {
        fail(code);
        return INVALID_HANDLE_VALUE;
    }
    // place.full carries the spelling of the entry found in the store, so a path that differs only
    // in case opens that entry. The caller's security attributes, flags and template handle are
    // ignored.
    HANDLE file = CreateFileW(place.full, access, share_mode, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail(GetLastError());
    return file;
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    // The count is compared before it goes up: the first call sees 0 and passes, the second sees 1
    // and waits, later ones pass.
    if (reads_made++ == 1 && !waits_in(L"read"))
        return FALSE;
    if (!ReadFile(file, buffer, size, done, nullptr))
        return fail(GetLastError());
    // Zero bytes read means the end of the file only if some were asked for; a request for zero
    // bytes does not wait here.
    if (*done == 0 && size > 0 && !waits_in(L"end"))
        return FALSE;
    return TRUE;
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    if (writes_made++ == 1 && !waits_in(L"write"))
        return FALSE;
    // The size handed on is write_taken's answer, so TRUE alone does not tell that all of size was
    // written; *done has the count.
    if (!WriteFile(file, buffer, write_taken(size), done, nullptr))
        return fail(GetLastError());
    return TRUE;
}

BOOL WINAPI CeCloseHandle(HANDLE file)
{
    if (!CloseHandle(file))
        return fail(GetLastError());
    // The handle is already closed by now, so even when this failure is reported the caller must
    // not close it again.
    if (close_fails(L"device"))
        return fail(ERROR_DISK_FULL);
    return TRUE;
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    Place place;
    if (!resolve(path, &place))
        return FALSE;
    DWORD code = device_rules::refusal(Call::Delete, place.entry, place.as_folder);
    if (code != ERROR_SUCCESS)
        return fail(code);
    if (!DeleteFileW(place.full))
        return fail(GetLastError());
    return TRUE;
}

BOOL WINAPI CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    Place place;
    if (!resolve(path, &place))
        return FALSE;
    DWORD code = device_rules::refusal(Call::MakeFolder, place.entry, place.as_folder);
    if (code != ERROR_SUCCESS)
        return fail(code);
    // Makes the last folder only; resolve has put each earlier name through the rules for entering
    // a folder.
    if (!CreateDirectoryW(place.full, nullptr))
        return fail(GetLastError());
    return TRUE;
}

}  // extern "C"
