// The stand-in RAPI.dll's paths: the store's root, and where a device path leads in the store,
// judged by the device's rules over what Wine finds there.
#include "rapi_standin.h"

// From ntdll: the name of an object, here the NT path of an open file.
struct NameInformation {
    USHORT length;  // in bytes
    USHORT room;
    WCHAR* buffer;
};
const int OBJECT_NAME_INFORMATION = 1;
extern "C" LONG WINAPI NtQueryObject(HANDLE object, int kind, void* answer, ULONG size,
                                     ULONG* used);

namespace rapi_standin {

namespace {

using device_rules::Call;
using device_rules::Entry;
using device_rules::Lookup;

WCHAR root[ROOT_UNITS];
DWORD root_length = 0;
// The root as the system resolves it, links and all, to tell where an entry really is.
WCHAR root_final[ROOT_UNITS];
DWORD root_final_length = 0;
bool connected = false;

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

}  // namespace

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

namespace {

// The store's root from the folder that CE_DEVICE_ROOT names: its full path after "\\?\".
bool take_named_root(const WCHAR* named)
{
    root_length = 0;
    append(root, &root_length, LITERAL_NAMES);
    DWORD full = GetFullPathNameW(named, ROOT_UNITS - root_length, root + root_length, nullptr);
    if (full == 0 || full >= ROOT_UNITS - root_length)
        return false;
    root_length += full;
    return true;
}

// The store's root: the folder that CE_DEVICE_ROOT names, else the default store.
bool take_root()
{
    WCHAR named[ROOT_UNITS];
    named[0] = 0;
    DWORD length = GetEnvironmentVariableW(L"CE_DEVICE_ROOT", named, ROOT_UNITS);
    if (length >= ROOT_UNITS)
        return false;
    if (device_rules::names_store(named))
        return take_named_root(named);
    if (!default_store(root))
        return false;
    root_length = length_of(root);
    return true;
}

}  // namespace

bool connect()
{
    if (!take_root())
        return false;
    // Each name goes behind a backslash of its own.
    while (root_length > sizeof LITERAL_NAMES - 1 && root[root_length - 1] == L'\\')
        root[--root_length] = 0;
    connected = is_folder(root);
    if (connected)
        root_final_length = final_path(root, root_final, ROOT_UNITS);
    connected = connected && root_final_length > 0;
    return connected;
}

void disconnect()
{
    connected = false;
}

}  // namespace rapi_standin
