// What the parts of the stand-in RAPI.dll share: the store's paths in UTF-16, the device
// calls' last error, and the call each part gives the others. Only the stand-in includes it.
#pragma once

#include "device_rules.h"
#include "rapi.h"

namespace rapi_standin {

// Room for the store's path, and for a path in the store: the store's and a device path's.
constexpr DWORD ROOT_UNITS = 1024;
constexpr DWORD FULL_UNITS = ROOT_UNITS + 2 * MAX_PATH;

// "\\?\" and the store's full path: with that prefix Windows takes every name literally, so
// a name such as NUL or CON is a file in the store, not a device.
inline constexpr char LITERAL_NAMES[] = "\\\\?\\";

// The code of the device call that failed last, for CeGetLastError.
inline DWORD last_error = ERROR_SUCCESS;

inline bool fail(DWORD code)
{
    last_error = code;
    return false;
}

inline DWORD length_of(const WCHAR* text)
{
    DWORD length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Appends ASCII text to path, of *used units, and ends it there; false when it does not fit.
inline bool append(WCHAR (&path)[ROOT_UNITS], DWORD* used, const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*used + 1 >= ROOT_UNITS)
            return false;
        path[(*used)++] = static_cast<WCHAR>(*text);
    }
    path[*used] = 0;
    return true;
}

inline bool is_folder(const WCHAR* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The paths (rapi_paths.cpp).

// Where a device path leads: the full Windows path, and what its last name is now.
struct Place {
    WCHAR full[FULL_UNITS];
    device_rules::Entry entry = device_rules::Entry::Root;
    bool as_folder = false;  // the path names its last name as a folder (Names::as_folder)
};

// Takes the store: the folder that CE_DEVICE_ROOT names, else the default store
// (default_store). False where there is none, a device that is not connected.
bool connect();
void disconnect();

// The names of the path, taken apart by the device's rules. Each folder on the way must be a
// folder inside the store, and no link is followed.
bool resolve(LPCWSTR path, Place* place);

// The default store (rapi_default_store.cpp): in the Linux store's place, made there on first
// use with the folders a device starts with. Its path, after "\\?\", goes to store.
bool default_store(WCHAR (&store)[ROOT_UNITS]);

// What the stand-in does for the tests alone (rapi_test_hooks.cpp), each by a variable of the
// tool's environment.

// Whether the device call may go on once a test's hold of it ends (CE_DEVICE_WAITS): false,
// with the code, where the hold failed or was cancelled.
bool waits_in(const wchar_t* call);
// Whether the close of a file on side, device or pc, is to fail (CE_DEVICE_CLOSE_FAILS).
bool close_fails(const wchar_t* side);
// Makes the tool's own closes of PC files fail where close_fails(L"pc"), once a run.
void make_pc_closes_fail();
// How much of size bytes a write is to take (CE_DEVICE_SHORT_WRITE).
DWORD write_taken(DWORD size);

}  // namespace rapi_standin
