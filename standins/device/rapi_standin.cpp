// A stand-in RAPI.dll for the tests under Wine: the device store in a folder named by
// CE_DEVICE_ROOT, over the Win32 wide-character file calls. Never installed or packaged.
#include "device_rules.h"
#include "rapi.h"

#include <cstdlib>

// From ntdll: the name of an object, here the NT path of an open file.
struct NameInformation {
    USHORT length;  // in bytes
    USHORT room;
    WCHAR* buffer;
};
const int OBJECT_NAME_INFORMATION = 1;
extern "C" LONG WINAPI NtQueryObject(HANDLE object, int kind, void* answer, ULONG size,
                                     ULONG* used);

namespace {

using device_rules::Call;
using device_rules::Entry;

const DWORD ROOT_UNITS = 1024;
const DWORD FULL_UNITS = ROOT_UNITS + 2 * MAX_PATH;

// "\\?\" and the store's full path: with that prefix Windows takes every name literally, so
// a name such as NUL or CON is a file in the store, not a device.
WCHAR root[ROOT_UNITS];
DWORD root_length = 0;
// The root as the system resolves it, links and all, to tell where an entry really is.
WCHAR root_final[ROOT_UNITS];
DWORD root_final_length = 0;
bool connected = false;
DWORD last_error = ERROR_SUCCESS;

bool fail(DWORD code)
{
    last_error = code;
    return false;
}

// Where a device path leads: the full Windows path, and what its last name is now.
struct Place {
    WCHAR full[FULL_UNITS];
    Entry entry = Entry::Root;
};

// Whether an existing file has other names too: a hard link may lead out of the store.
bool has_other_names(const WCHAR* path)
{
    HANDLE entry = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool others = GetFileInformationByHandle(entry, &information) && information.nNumberOfLinks > 1;
    CloseHandle(entry);
    return others;
}

bool is_link(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The path the system resolves an existing entry to, links followed, written to final: its NT
// name. GetFinalPathNameByHandleW would give it too, but Wine's asks for it with room for
// MAX_PATH characters only and fails beyond that, so the name is asked for directly.
DWORD final_path(const WCHAR* path, WCHAR* final, DWORD capacity)
{
    // No access asked, so a file that another handle has locked (opened without sharing)
    // can still be looked at.
    HANDLE entry = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return 0;
    union {
        NameInformation name;
        WCHAR room[FULL_UNITS + 64];
    } answer;
    ULONG size = 0;
    LONG status = NtQueryObject(entry, OBJECT_NAME_INFORMATION, &answer, sizeof answer, &size);
    CloseHandle(entry);
    DWORD length = answer.name.length / sizeof(WCHAR);
    if (status != 0 || length >= capacity)
        return 0;
    for (DWORD i = 0; i < length; ++i)
        final[i] = answer.name.buffer[i];
    final[length] = 0;
    return length;
}

// Whether an existing entry is the one its path names inside the store. Wine reports a link
// to a folder as a reparse point but a link to a file as a plain file, so the entry's resolved
// path is what tells.
bool really_inside(const WCHAR* path, DWORD path_length)
{
    WCHAR final[FULL_UNITS];
    DWORD length = final_path(path, final, FULL_UNITS);
    if (length != path_length - root_length + root_final_length)
        return false;
    return CompareStringOrdinal(final, static_cast<int>(root_final_length), root_final,
                                static_cast<int>(root_final_length), TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(final + root_final_length,
                                static_cast<int>(length - root_final_length), path + root_length,
                                static_cast<int>(path_length - root_length), TRUE) == CSTR_EQUAL;
}

// What the entry at path (of path_length units), with these attributes, is to the device's
// rules: a link, or an entry whose resolved path lies outside the store, is neither file nor
// folder, and is never followed.
Entry entry_at(const WCHAR* path, DWORD path_length, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Entry::Missing;
    if (is_link(attributes) || !really_inside(path, path_length))
        return Entry::Other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Entry::Folder;
    return has_other_names(path) ? Entry::SharedFile : Entry::File;
}

DWORD length_of(const WCHAR* text)
{
    DWORD length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Looks in the folder full[0, used) for the device's name: the exact spelling first, else any
// entry the device takes for the same name. Wine's own lookup ignores case by other rules, so
// each entry is compared here, and the entry's own spelling is written behind a backslash at
// full[used]; its length goes to *length.
bool find_entry(Place* place, DWORD used, device_rules::Name name, DWORD* length, bool* failed)
{
    *failed = false;
    place->full[used] = L'\\';
    place->full[used + 1] = L'*';
    place->full[used + 2] = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search =
        FindFirstFileExW(place->full, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that cannot be read is a failure, never a missing name.
        *failed = GetLastError() != ERROR_FILE_NOT_FOUND;
        return false;
    }
    bool found = false;
    do {
        DWORD size = length_of(entry.cFileName);
        const char16_t* units = reinterpret_cast<const char16_t*>(entry.cFileName);
        if (!device_rules::same_name({units, size}, name))
            continue;
        bool exact = size == name.length;
        for (DWORD i = 0; exact && i < size; ++i)
            exact = units[i] == name.units[i];
        if (!found || exact) {
            for (DWORD i = 0; i <= size; ++i)
                place->full[used + 1 + i] = entry.cFileName[i];
            *length = size;
            found = true;
        }
        if (exact)
            break;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// The names of the path, taken apart by the device's rules. Each folder on the way must be a
// folder inside the store, and no link is followed.
bool resolve(LPCWSTR path, Place* place)
{
    if (!connected)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    device_rules::Names names;
    DWORD code = device_rules::split(reinterpret_cast<const char16_t*>(path), &names);
    if (code != 0)
        return fail(code);

    DWORD used = root_length;
    for (DWORD i = 0; i <= root_length; ++i)
        place->full[i] = root[i];
    place->entry = Entry::Root;
    if (names.count == 0)
        return true;

    bool exists = false;
    for (std::size_t n = 0; n < names.count; ++n) {
        const device_rules::Name& name = names.name[n];
        DWORD length = 0;
        bool failed = false;
        exists = find_entry(place, used, name, &length, &failed);
        if (failed)
            return fail(ERROR_IO_DEVICE);
        if (!exists) {
            place->full[used] = L'\\';
            for (DWORD i = 0; i < name.length; ++i)
                place->full[used + 1 + i] = static_cast<WCHAR>(name.units[i]);
            length = static_cast<DWORD>(name.length);
        }
        used += 1 + length;
        place->full[used] = 0;
        DWORD attributes = exists ? GetFileAttributesW(place->full) : INVALID_FILE_ATTRIBUTES;
        place->entry = entry_at(place->full, used, attributes);
        if (n + 1 == names.count)
            return true;
        code = device_rules::refusal(Call::Enter, place->entry);
        if (code != ERROR_SUCCESS)
            return fail(code);
    }
    return true;
}

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void)
{
    // CE_DEVICE_WAIT: the seconds the connection takes, as a real one waits for its device.
    WCHAR wait[8];
    if (GetEnvironmentVariableW(L"CE_DEVICE_WAIT", wait, 8) > 0)
        Sleep(1000 * static_cast<DWORD>(_wtoi(wait)));
    WCHAR named[ROOT_UNITS];
    DWORD length = GetEnvironmentVariableW(L"CE_DEVICE_ROOT", named, ROOT_UNITS);
    if (length == 0 || length >= ROOT_UNITS)
        return device_rules::DEVICE_NOT_CONNECTED;
    const WCHAR prefix[] = L"\\\\?\\";
    for (DWORD i = 0; i < 4; ++i)
        root[i] = prefix[i];
    DWORD full = GetFullPathNameW(named, ROOT_UNITS - 4, root + 4, nullptr);
    if (full == 0 || full >= ROOT_UNITS - 4)
        return device_rules::DEVICE_NOT_CONNECTED;
    root_length = 4 + full;
    while (root_length > 4 && root[root_length - 1] == L'\\')
        root[--root_length] = 0;
    DWORD attributes = GetFileAttributesW(root);
    connected = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (connected)
        root_final_length = final_path(root, root_final, ROOT_UNITS);
    connected = connected && root_final_length > 0;
    return connected ? S_OK : device_rules::DEVICE_NOT_CONNECTED;
}

HRESULT WINAPI CeRapiUninit(void)
{
    connected = false;
    return S_OK;
}

DWORD WINAPI CeGetLastError(void)
{
    return last_error;
}

DWORD WINAPI CeGetFileAttributes(LPCWSTR path)
{
    Place place;
    if (!resolve(path, &place))
        return INVALID_FILE_ATTRIBUTES;
    DWORD code = device_rules::refusal(Call::Attributes, place.entry);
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
    DWORD code = device_rules::refusal(device_rules::open_call(access, disposition), place.entry);
    if (code != ERROR_SUCCESS) {
        fail(code);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(place.full, access, share_mode, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail(GetLastError());
    return file;
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    if (!ReadFile(file, buffer, size, done, nullptr))
        return fail(GetLastError());
    return TRUE;
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    // CE_DEVICE_SHORT_WRITE: each write takes one byte less than it is offered and says it
    // succeeded, setting no code, as a device whose storage fills up may.
    DWORD taken = size;
    if (size > 0 && GetEnvironmentVariableW(L"CE_DEVICE_SHORT_WRITE", nullptr, 0) > 0)
        --taken;
    if (!WriteFile(file, buffer, taken, done, nullptr))
        return fail(GetLastError());
    return TRUE;
}

BOOL WINAPI CeCloseHandle(HANDLE file)
{
    if (!CloseHandle(file))
        return fail(GetLastError());
    return TRUE;
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    Place place;
    if (!resolve(path, &place))
        return FALSE;
    DWORD code = device_rules::refusal(Call::Delete, place.entry);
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
    DWORD code = device_rules::refusal(Call::MakeFolder, place.entry);
    if (code != ERROR_SUCCESS)
        return fail(code);
    if (!CreateDirectoryW(place.full, nullptr))
        return fail(GetLastError());
    return TRUE;
}

}  // extern "C"
