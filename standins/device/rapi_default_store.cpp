// The stand-in RAPI.dll's default store: its place, the Linux store's, found under Wine, and its
// first use.
#include "rapi_standin.h"
#include "utf.h"

#include <cstdio>
#include <cstring>

namespace rapi_standin {

namespace {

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

// The default store's place, the Linux store's (device_rules::default_store_place), as a
// Windows path after "\\?\", written to store.
bool store_place(WCHAR (&store)[ROOT_UNITS])
{
    char data_home[ROOT_UNITS * 3];
    char home[ROOT_UNITS * 3];
    char place[ROOT_UNITS * 3];
    bool has_data_home = variable_utf8(L"XDG_DATA_HOME", data_home, sizeof data_home);
    bool has_home = unix_home(home, sizeof home);
    return device_rules::default_store_place(has_data_home ? data_home : nullptr,
                                             has_home ? home : nullptr, place, sizeof place) &&
           windows_path(place, store);
}

// Makes each folder on the way to store that is missing, past "\\?\Z:\".
bool make_folders_on_the_way(WCHAR (&store)[ROOT_UNITS])
{
    for (DWORD i = sizeof LITERAL_NAMES + sizeof UNIX_ROOT_DRIVE - 1; store[i] != 0; ++i) {
        if (store[i] == L'\\') {
            store[i] = 0;
            bool made = CreateDirectoryW(store, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
            store[i] = L'\\';
            if (!made)
                return false;
        }
    }
    return true;
}

}  // namespace

// By the rule of device_rules.h: held against every other first use (FirstUse), what
// interrupted ones left removed, made whole under a name of its own and renamed into place.
bool default_store(WCHAR (&store)[ROOT_UNITS])
{
    if (!store_place(store))
        return false;
    if (GetFileAttributesW(store) != INVALID_FILE_ATTRIBUTES)
        return is_folder(store);
    if (!make_folders_on_the_way(store))
        return false;
    FirstUse first_use(store);
    // Another run may have made the store while this one waited for the hold.
    if (first_use.held && GetFileAttributesW(store) != INVALID_FILE_ATTRIBUTES)
        return is_folder(store);
    if (first_use.held)
        remove_left_over(store);
    return make_default_store(store);
}

}  // namespace rapi_standin
