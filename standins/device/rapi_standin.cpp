// A stand-in RAPI.dll for the tests under Wine: the device store in a folder named by
// CE_DEVICE_ROOT, or the Linux store's default one, over the Win32 wide-character file calls.
// Never installed or packaged.
#include "device_rules.h"
#include "rapi.h"
#include "utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
using device_rules::Lookup;

const DWORD ROOT_UNITS = 1024;
const DWORD FULL_UNITS = ROOT_UNITS + 2 * MAX_PATH;

// "\\?\" and the store's full path: with that prefix Windows takes every name literally, so
// a name such as NUL or CON is a file in the store, not a device.
const char LITERAL_NAMES[] = "\\\\?\\";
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
    bool as_folder = false;  // the path names its last name as a folder (Names::as_folder)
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

// Whether two names are spelt alike, unit for unit.
bool spelt_alike(device_rules::Name a, device_rules::Name b)
{
    bool alike = a.length == b.length;
    for (std::size_t i = 0; alike && i < a.length; ++i)
        alike = a.units[i] == b.units[i];
    return alike;
}

// Looks in the folder full[0, used) for the device's name: the exact spelling first, else any
// entry the device takes for the same name. Wine's own lookup ignores case by other rules, so
// each entry is compared here, and the entry's own spelling is written behind a backslash at
// full[used]; its length goes to *length.
Lookup find_entry(Place* place, DWORD used, device_rules::Name name, DWORD* length)
{
    place->full[used] = L'\\';
    place->full[used + 1] = L'*';
    place->full[used + 2] = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search =
        FindFirstFileExW(place->full, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Lookup::Missing : Lookup::Failed;
    Lookup found = Lookup::Missing;
    do {
        DWORD size = length_of(entry.cFileName);
        device_rules::Name entry_name = {reinterpret_cast<const char16_t*>(entry.cFileName), size};
        if (!device_rules::same_name(entry_name, name))
            continue;
        bool exact = spelt_alike(entry_name, name);
        if (found == Lookup::Missing || exact) {
            for (DWORD i = 0; i <= size; ++i)
                place->full[used + 1 + i] = entry.cFileName[i];
            *length = size;
            found = Lookup::Found;
        }
        if (exact)
            break;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// Starts the place at the store's root; the length of its path.
DWORD start_at_root(Place* place)
{
    for (DWORD i = 0; i <= root_length; ++i)
        place->full[i] = root[i];
    place->entry = Entry::Root;
    return root_length;
}

// Adds name to the place's path, of *used units, behind a backslash: spelt as the entry that
// has it (find_entry), else as given; the place's entry is then what the path names.
bool add_name(Place* place, DWORD* used, device_rules::Name name)
{
    DWORD length = 0;
    Lookup lookup = find_entry(place, *used, name, &length);
    if (lookup == Lookup::Failed)
        return fail(ERROR_IO_DEVICE);
    if (lookup == Lookup::Missing) {
        place->full[*used] = L'\\';
        for (DWORD i = 0; i < name.length; ++i)
            place->full[*used + 1 + i] = static_cast<WCHAR>(name.units[i]);
        length = static_cast<DWORD>(name.length);
    }
    *used += 1 + length;
    place->full[*used] = 0;
    DWORD attributes =
        lookup == Lookup::Found ? GetFileAttributesW(place->full) : INVALID_FILE_ATTRIBUTES;
    place->entry = entry_at(place->full, *used, attributes);
    return true;
}

// Goes on through the place's entry as a folder on the way, where the device's rules let it.
bool enter(const Place& place)
{
    DWORD code = device_rules::refusal(Call::Enter, place.entry);
    if (code != ERROR_SUCCESS)
        return fail(code);
    return true;
}

// The names of the path, taken apart by the device's rules. Each folder on the way must be a
// folder inside the store, and no link is followed.
bool resolve(LPCWSTR path, Place* place)
{
    if (!connected)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    device_rules::Names names;
    DWORD code = device_rules::split_for_store(reinterpret_cast<const char16_t*>(path), &names);
    if (code != 0)
        return fail(code);
    place->as_folder = names.as_folder;
    DWORD used = start_at_root(place);
    for (std::size_t n = 0; n < names.count; ++n) {
        if (n > 0 && !enter(*place))
            return false;
        if (!add_name(place, &used, names.name[n]))
            return false;
    }
    return true;
}

// An environment variable's value in UTF-8; false when it is unset or empty, or too long.
bool variable_utf8(const WCHAR* name, char* value, std::size_t capacity)
{
    WCHAR units[ROOT_UNITS];
    DWORD length = GetEnvironmentVariableW(name, units, ROOT_UNITS);
    if (length == 0 || length >= ROOT_UNITS)
        return false;
    const char16_t* text = reinterpret_cast<const char16_t*>(units);
    std::size_t used = 0;
    for (std::size_t i = 0; i < length;) {
        char32_t c = utf::decode_utf16(text, length, &i);
        if (used + 4 >= capacity)
            return false;
        used += utf::encode_utf8(c, value + used);
    }
    value[used] = '\0';
    return true;
}

// Wine's drive of the Unix root, in every prefix it makes.
const char UNIX_ROOT_DRIVE[] = "Z:";

// HOME as a Unix path. Wine hands a program HOME only as WINEHOMEDIR, an NT path
// (\??\Z:\home\user).
bool unix_home(char* home, std::size_t capacity)
{
    char nt[ROOT_UNITS * 3];
    if (!variable_utf8(L"WINEHOMEDIR", nt, sizeof nt))
        return false;
    const char nt_prefix[] = "\\??\\";
    const char* at = nt + sizeof nt_prefix - 1;
    if (std::strncmp(nt, nt_prefix, sizeof nt_prefix - 1) != 0 ||
        std::strncmp(at, UNIX_ROOT_DRIVE, sizeof UNIX_ROOT_DRIVE - 1) != 0)
        return false;
    at += sizeof UNIX_ROOT_DRIVE - 1;
    std::size_t length = 0;
    for (; at[length] != '\0'; ++length) {
        if (length + 1 >= capacity)
            return false;
        home[length] = at[length] == '\\' ? '/' : at[length];
    }
    home[length] = '\0';
    return true;
}

// Appends ASCII text to path, of *used units, and ends it there; false when it does not fit.
bool append(WCHAR (&path)[ROOT_UNITS], DWORD* used, const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*used + 1 >= ROOT_UNITS)
            return false;
        path[(*used)++] = static_cast<WCHAR>(*text);
    }
    path[*used] = 0;
    return true;
}

// The Windows path of a Unix path, after "\\?\", in UTF-16.
bool windows_path(const char* unix_path, WCHAR (&path)[ROOT_UNITS])
{
    DWORD used = 0;
    if (!append(path, &used, LITERAL_NAMES) || !append(path, &used, UNIX_ROOT_DRIVE))
        return false;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(unix_path);
    std::size_t length = std::strlen(unix_path);
    for (std::size_t i = 0; i < length;) {
        char32_t c = utf::decode_utf8(text, length, &i);
        if (c == U'/' && path[used - 1] == L'\\')
            continue;  // Unix takes repeated slashes as one; after "\\?\" Windows would not
        if (used + 3 >= ROOT_UNITS)
            return false;
        char16_t* at = reinterpret_cast<char16_t*>(path + used);
        used += static_cast<DWORD>(utf::encode_utf16(c == U'/' ? U'\\' : c, at));
    }
    path[used] = 0;
    return true;
}

// Copies path to copy and appends the ASCII texts to it; false when they do not fit.
bool extended(const WCHAR (&path)[ROOT_UNITS], const char* first, const char* second,
              WCHAR (&copy)[ROOT_UNITS])
{
    DWORD used = length_of(path);
    for (DWORD i = 0; i <= used; ++i)
        copy[i] = path[i];
    return append(copy, &used, first) && append(copy, &used, second);
}

bool is_folder(const WCHAR* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes a default store made under its temporary name, at made: one that another run's beat
// into place, or one left by a run that was ended while it made it
// (device_rules::remove_new_store).
void remove_unused(const WCHAR (&made)[ROOT_UNITS])
{
    device_rules::remove_new_store([&](const char* name) {
        WCHAR folder[ROOT_UNITS];
        if (name == nullptr)
            RemoveDirectoryW(made);
        else if (extended(made, "\\", name, folder))
            RemoveDirectoryW(folder);
    });
}

// The path beside the store's place, store, of a temporary store: NEW_STORE_NAME and own; its
// folder, up to and with its last backslash, is *folder units long (where folder is given).
// False when it does not fit.
bool new_store_path(const WCHAR (&store)[ROOT_UNITS], const char* own, WCHAR (&path)[ROOT_UNITS],
                    DWORD* folder = nullptr)
{
    DWORD used = length_of(store);
    while (used > 0 && store[used - 1] != L'\\')
        --used;
    for (DWORD i = 0; i < used; ++i)
        path[i] = store[i];
    path[used] = 0;
    if (folder != nullptr)
        *folder = used;
    return append(path, &used, device_rules::NEW_STORE_NAME) && append(path, &used, own);
}

// Removes beside the store's place, store, each default store left under its temporary name by a
// run that was ended while it made it. Only while the first use is held (FirstUse): then no
// other run is making one.
void remove_left_over(const WCHAR (&store)[ROOT_UNITS])
{
    WCHAR found[ROOT_UNITS];
    DWORD parent = 0;
    if (!new_store_path(store, "*", found, &parent))
        return;
    WIN32_FIND_DATAW entry;
    HANDLE search =
        FindFirstFileExW(found, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // The search's pattern ignores case, by Wine's rules: the name itself is what tells.
        DWORD size = length_of(entry.cFileName);
        if (!device_rules::is_new_store(entry.cFileName) || parent + size >= ROOT_UNITS)
            continue;
        for (DWORD i = 0; i <= size; ++i)
            found[parent + i] = entry.cFileName[i];
        remove_unused(found);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

bool waits_in(const wchar_t* call);  // a test's hold of a device call, below with the others

// The hold of a first use of the default store, against every other first use of it in this
// Wine (its wineserver): a mutex named after the store's path, as the Linux store locks the
// folder that holds it, which Windows offers no call for. The system lets a mutex go when its
// holder ends, however it ends: a first use that was killed while it made the store leaves the
// mutex abandoned, and what it left to the next one to remove. held is false where the mutex
// cannot be had.
struct FirstUse {
    HANDLE mutex = nullptr;
    bool held = false;

    explicit FirstUse(const WCHAR* store)
    {
        // FNV-1a of the path's units: a mutex's name may not hold the path's backslashes.
        unsigned long long hash = 14695981039346656037ull;
        for (const WCHAR* at = store; *at != 0; ++at)
            hash = (hash ^ static_cast<unsigned long long>(*at)) * 1099511628211ull;
        char name[64];
        std::snprintf(name, sizeof name, "Local\\devtools-ce-device-%016llx", hash);
        mutex = CreateMutexA(nullptr, FALSE, name);
        if (mutex == nullptr || !waits_in(L"hold"))
            return;
        DWORD waited = WaitForSingleObject(mutex, INFINITE);
        held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~FirstUse()
    {
        if (held)
            ReleaseMutex(mutex);
        if (mutex != nullptr)
            CloseHandle(mutex);
    }
};

// Makes the default store at store: whole under a temporary name beside its place, the process
// id and a number that no folder there has yet, then renamed into place.
bool make_default_store(const WCHAR (&store)[ROOT_UNITS])
{
    WCHAR made[ROOT_UNITS];
    bool created = false;
    for (unsigned number = 0; !created && number < 100; ++number) {
        char own[32];
        std::snprintf(own, sizeof own, "%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                      number);
        if (!new_store_path(store, own, made))
            return false;
        created = CreateDirectoryW(made, nullptr);
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    if (!created)
        return false;
    bool whole = true;
    WCHAR folder[ROOT_UNITS];
    for (const char* name : device_rules::NEW_STORE_FOLDERS)
        whole = whole && extended(made, "\\", name, folder) && CreateDirectoryW(folder, nullptr);
    whole = whole && waits_in(L"first");
    // Another run's store may be in place first: then it is the one to use.
    if (!whole || !MoveFileW(made, store)) {
        remove_unused(made);
        return whole && is_folder(store);
    }
    return true;
}

// The default store, in the Linux store's place, made there on first use with the folders a
// device starts with, by the rule of device_rules.h: held against every other first use
// (FirstUse), what interrupted ones left removed, made whole under a name of its own and renamed
// into place. Its path, after "\\?\", goes to store.
bool default_store(WCHAR (&store)[ROOT_UNITS])
{
    char data_home[ROOT_UNITS * 3];
    char home[ROOT_UNITS * 3];
    char place[ROOT_UNITS * 3];
    bool has_data_home = variable_utf8(L"XDG_DATA_HOME", data_home, sizeof data_home);
    bool has_home = unix_home(home, sizeof home);
    if (!device_rules::default_store_place(has_data_home ? data_home : nullptr,
                                           has_home ? home : nullptr, place, sizeof place) ||
        !windows_path(place, store))
        return false;
    if (GetFileAttributesW(store) != INVALID_FILE_ATTRIBUTES)
        return is_folder(store);
    // The folders on the way, past "\\?\Z:\".
    for (DWORD i = sizeof LITERAL_NAMES + sizeof UNIX_ROOT_DRIVE - 1; store[i] != 0; ++i) {
        if (store[i] == L'\\') {
            store[i] = 0;
            bool made = CreateDirectoryW(store, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
            store[i] = L'\\';
            if (!made)
                return false;
        }
    }
    FirstUse first_use(store);
    // Another run may have made the store while this one waited for the hold.
    if (first_use.held && GetFileAttributesW(store) != INVALID_FILE_ATTRIBUTES)
        return is_folder(store);
    if (first_use.held)
        remove_left_over(store);
    return make_default_store(store);
}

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

int writes_made = 0;
int reads_made = 0;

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

// This DLL lives in the tool's process: the tool's import of CloseHandle (in its import address
// table, which the loader filled) is pointed at failing_close, so that a close of a PC file
// fails once it has closed. Nothing but the tool's own calls go there.
void make_pc_closes_fail()
{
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

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void)
{
    if (!waits_in(L"init"))
        return E_FAIL;
    if (close_fails(L"pc") && system_close == nullptr)
        make_pc_closes_fail();
    WCHAR named[ROOT_UNITS];
    named[0] = 0;
    DWORD length = GetEnvironmentVariableW(L"CE_DEVICE_ROOT", named, ROOT_UNITS);
    if (length >= ROOT_UNITS)
        return device_rules::DEVICE_NOT_CONNECTED;
    if (device_rules::names_store(named)) {
        root_length = 0;
        append(root, &root_length, LITERAL_NAMES);
        DWORD full = GetFullPathNameW(named, ROOT_UNITS - root_length, root + root_length, nullptr);
        if (full == 0 || full >= ROOT_UNITS - root_length)
            return device_rules::DEVICE_NOT_CONNECTED;
        root_length += full;
    } else if (default_store(root)) {
        root_length = length_of(root);
    } else {
        return device_rules::DEVICE_NOT_CONNECTED;
    }
    while (root_length > sizeof LITERAL_NAMES - 1 && root[root_length - 1] == L'\\')
        root[--root_length] = 0;
    connected = is_folder(root);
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
    DWORD code = device_rules::refusal(device_rules::open_call(access, disposition), place.entry,
                                       place.as_folder);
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
    if (reads_made++ == 1 && !waits_in(L"read"))
        return FALSE;
    if (!ReadFile(file, buffer, size, done, nullptr))
        return fail(GetLastError());
    if (*done == 0 && size > 0 && !waits_in(L"end"))
        return FALSE;
    return TRUE;
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    if (writes_made++ == 1 && !waits_in(L"write"))
        return FALSE;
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
    if (!CreateDirectoryW(place.full, nullptr))
        return fail(GetLastError());
    return TRUE;
}

}  // extern "C"
