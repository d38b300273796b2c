// The device's rules, written once for every stand-in of the device: a path taken apart into
// names, names compared without regard to case, the code each call on a path meets in each
// case, and where the store is. No platform calls, no heap: each stand-in finds out with its own
// file calls what a name is, and asks here what the device answers.
#pragma once

#include "win32.h"

#include <cstddef>
#include <cstdint>

namespace device_rules {

// A device path holds at most PATH_UNITS UTF-16 units, its terminating NUL included, and a
// name at most NAME_UNITS.
constexpr std::size_t PATH_UNITS = 260;
constexpr std::size_t NAME_UNITS = 255;

// CeRapiInit's answer when there is no device: HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED).
constexpr HRESULT DEVICE_NOT_CONNECTED =
    static_cast<HRESULT>(0x80070000u | ERROR_DEVICE_NOT_CONNECTED);

// Whether CE_DEVICE_ROOT's value (null when it is unset) names the store's folder. Unset or
// empty, the store is the default one; a folder it names that is missing, or no folder, is a
// device that is not connected.
template <typename Unit>
bool names_store(const Unit* value)
{
    return value != nullptr && value[0] != 0;
}

// Writes the default store's place to folder, a Unix path: ce-device in XDG_DATA_HOME when that
// is an absolute path (the XDG base directory rules ignore a relative one, as an empty one),
// else in .local/share of HOME when that is absolute (a relative one would put the store
// wherever the tool was started). data_home and home are those variables' values, null when
// unset. False when there is no place, or no room for it.
bool default_store_place(const char* data_home, const char* home, char* folder,
                         std::size_t capacity);

// The folders a default store is made with, as a device comes with them.
inline constexpr const char* NEW_STORE_FOLDERS[] = {"My Documents", "Temp", "Windows"};

// The first use of the default store, the same in every stand-in, each with its own calls and
// its own hold: it holds every other first use off (what each stand-in can lock), looks again
// whether a store is in place, and if none is, removes what interrupted first uses left beside
// the place (remove_new_store on each is_new_store name), makes a store whole under a name of
// its own beside the place (NEW_STORE_NAME and characters of its own) and renames it into place,
// so that no interrupted run can leave a store without its folders; where another run's store
// is in place first, it removes its own and uses that one. Where no hold can be had, it removes
// nothing: what is there may be another run's, still being made.
inline constexpr char NEW_STORE_NAME[] = "ce-device.new-";

// Whether name, of an entry beside the default store's place, is a temporary store's:
// NEW_STORE_NAME and at least one character more.
template <typename Unit>
bool is_new_store(const Unit* name)
{
    std::size_t i = 0;
    for (; NEW_STORE_NAME[i] != '\0'; ++i) {
        if (name[i] != static_cast<Unit>(NEW_STORE_NAME[i]))
            return false;
    }
    return name[i] != 0;
}

// Removes a temporary store: each of its NEW_STORE_FOLDERS, then the store itself, through
// remove_folder(name), name a folder of the store or null for the store; a removal refuses a
// folder that holds anything, so one that holds more than a new store's empty folders is no such
// store, and stays.
template <typename RemoveFolder>
void remove_new_store(RemoveFolder remove_folder)
{
    for (const char* name : NEW_STORE_FOLDERS)
        remove_folder(name);
    remove_folder(nullptr);
}

// One name of a path: a stretch of the caller's units, not terminated.
struct Name {
    const char16_t* units;
    std::size_t length;
};

// The names of a path from the root, "." dropped and ".." applied.
struct Names {
    Name name[PATH_UNITS / 2 + 1];
    std::size_t count = 0;
    // The path ends in a separator after its last name, which it names as a folder, as Win32
    // takes a trailing backslash: "\Temp\d\" is the folder d or nothing, never the file d.
    bool as_folder = false;
};

// Backslashes and slashes separate names; with no current folder on the device every path
// starts at the root; "." is dropped and ".." drops the name before it, never climbing above
// the root; a separator at the end makes the last name a folder's (as_folder). Returns 0, or
// ERROR_FILENAME_EXCED_RANGE for a path without a NUL within PATH_UNITS or a name of more than
// NAME_UNITS, or ERROR_INVALID_NAME for a name with a control character or one of : * ? " < > |.
DWORD split(const char16_t* path, Names* names);

// The store's folder lies on a Linux file system (under Wine too), which holds a name of at
// most STORE_NAME_BYTES bytes in UTF-8 and no lone surrogate, which has no UTF-8 form. Returns
// 0 for a name it holds whole, else the store's code: ERROR_INVALID_NAME for a lone surrogate,
// ERROR_FILENAME_EXCED_RANGE for a name too long in UTF-8, although the device would take
// either. Wine, left to itself, would cut a longer name to fit, or fail it with a code of its
// own (2, or 3 under a missing folder), as it fails a lone surrogate.
constexpr std::size_t STORE_NAME_BYTES = 255;
DWORD store_refusal(Name name);

// A path as the store takes it: split, then store_refusal of every name, before any of them is
// looked for. Returns the first code met, or 0.
DWORD split_for_store(const char16_t* path, Names* names);

// What the look-up of a name in a folder of the store finds. A folder that cannot be read is a
// failure, never a missing name: taken for one, it would make a second entry beside the one
// that is there.
enum class Lookup { Found, Missing, Failed };

// The code point at name.units[*at], a surrogate pair taken together, and *at moved past it.
// A lone surrogate is returned as it stands (0xD800 to 0xDFFF).
char32_t next_point(Name name, std::size_t* at);

// Unicode simple case folding: the one code point that c stands for in any case.
char32_t fold_case(char32_t c);

// Whether two names are the same name on the device, case ignored for every letter. A
// surrogate pair is one code point; a lone surrogate stands for itself.
bool same_name(Name a, Name b);

// What a name of a path is in the store, as far as the device's rules go.
enum class Entry {
    Root,      // the path names the root itself
    Missing,   // nothing has the name
    Unopened,  // something has it, to be judged once it is open, when nothing can take its place
    Folder,
    File,        // a file with this one name
    SharedFile,  // a file that has other names too (hard links), which may lie outside the store
    Other,       // a link, never followed, or anything else that is neither a file nor a folder
};

// The calls of the device on a path, and the step of each through a name on its way.
enum class Call {
    Enter,  // a name before the last, gone through as a folder
    Attributes,
    Read,   // an open that changes nothing: an existing file, for reading
    Write,  // any other open: it may make a file or empty one
    Delete,
    MakeFolder,
};

// Which call an open is, by the access and the disposition it asks for.
Call open_call(DWORD access, DWORD disposition);

// The device's code for call on entry, or 0 where the stand-in goes on with its own file call,
// which may still fail with a code of its own.
DWORD refusal(Call call, Entry entry);

// The same for the last name of a path that names it as a folder (Names::as_folder), which
// only a folder answers to: no file is opened, made or removed under such a name, and a query
// of a file so named is refused. Windows refuses them with ERROR_INVALID_NAME (NTFS fails a
// trailing backslash on a file's name, and on any open that takes only a file: [MS-FSA]
// 2.1.5.1), where a name after a file's is a missing path (ERROR_PATH_NOT_FOUND). A new folder
// is made under it, or finds the name taken, as under a plain name.
DWORD refusal(Call call, Entry entry, bool as_folder);

// The attributes the device gives an entry it has looked at; INVALID_FILE_ATTRIBUTES for a
// missing or unopened one.
DWORD attributes(Entry entry);

}  // namespace device_rules
