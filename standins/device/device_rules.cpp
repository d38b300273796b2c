// The device's rules: splitting a path into names, Unicode simple case folding, the table of
// what each call on a path meets, and the default store's place.
#include "device_rules.h"

#include "utf.h"

#include <cstdio>

namespace device_rules {

namespace {

bool is_invalid_name_unit(char16_t c)
{
    return c < 32 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
           c == u'|';
}

// A stretch of code points that fold alike: first, first + stride, ... up to last each fold
// to themselves plus delta.
struct FoldRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

#include "case_folding.inc"

}  // namespace

char32_t next_point(Name name, std::size_t* at)
{
    return utf::decode_utf16(name.units, name.length, at);
}

DWORD split(const char16_t* path, Names* names)
{
    names->count = 0;
    names->as_folder = false;
    std::size_t begin = 0;
    for (std::size_t i = 0;; ++i) {
        if (i == PATH_UNITS)
            return ERROR_FILENAME_EXCED_RANGE;
        char16_t c = path[i];
        if (c != 0 && c != u'\\' && c != u'/') {
            if (is_invalid_name_unit(c))
                return ERROR_INVALID_NAME;
            continue;
        }
        Name name = {path + begin, i - begin};
        bool dot = name.length == 1 && name.units[0] == u'.';
        bool dots = name.length == 2 && name.units[0] == u'.' && name.units[1] == u'.';
        if (dots) {
            if (names->count > 0)
                --names->count;
        } else if (name.length > 0 && !dot) {
            if (name.length > NAME_UNITS)
                return ERROR_FILENAME_EXCED_RANGE;
            names->name[names->count++] = name;
        }
        if (c == 0) {
            names->as_folder =
                names->count > 0 && i > 0 && (path[i - 1] == u'\\' || path[i - 1] == u'/');
            return 0;
        }
        begin = i + 1;
    }
}

DWORD store_refusal(Name name)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < name.length;) {
        char32_t c = next_point(name, &i);
        if (utf::is_surrogate(c))
            return ERROR_INVALID_NAME;
        char utf8[4];
        bytes += utf::encode_utf8(c, utf8);
    }
    return bytes > STORE_NAME_BYTES ? ERROR_FILENAME_EXCED_RANGE : 0;
}

DWORD split_for_store(const char16_t* path, Names* names)
{
    DWORD code = split(path, names);
    for (std::size_t n = 0; code == 0 && n < names->count; ++n)
        code = store_refusal(names->name[n]);
    return code;
}

char32_t fold_case(char32_t c)
{
    std::size_t low = 0;
    std::size_t high = sizeof FOLDS / sizeof FOLDS[0];
    while (low < high) {
        std::size_t mid = (low + high) / 2;
        const FoldRange& range = FOLDS[mid];
        if (c < range.first) {
            high = mid;
        } else if (c > range.last) {
            low = mid + 1;
        } else {
            if ((c - range.first) % range.stride != 0)
                return c;
            return static_cast<char32_t>(static_cast<std::int32_t>(c) + range.delta);
        }
    }
    return c;
}

bool same_name(Name a, Name b)
{
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < a.length && k < b.length) {
        if (fold_case(next_point(a, &i)) != fold_case(next_point(b, &k)))
            return false;
    }
    return i == a.length && k == b.length;
}

bool default_store_place(const char* data_home, const char* home, char* folder,
                         std::size_t capacity)
{
    int length;
    if (data_home != nullptr && data_home[0] == '/')
        length = std::snprintf(folder, capacity, "%s/ce-device", data_home);
    else if (home != nullptr && home[0] == '/')
        length = std::snprintf(folder, capacity, "%s/.local/share/ce-device", home);
    else
        return false;
    return length >= 0 && static_cast<std::size_t>(length) < capacity;
}

Call open_call(DWORD access, DWORD disposition)
{
    return access == GENERIC_READ && disposition == OPEN_EXISTING ? Call::Read : Call::Write;
}

namespace {

const DWORD GO_ON = 0;
const DWORD NO_PATH = ERROR_PATH_NOT_FOUND;
const DWORD NO_FILE = ERROR_FILE_NOT_FOUND;
const DWORD DENIED = ERROR_ACCESS_DENIED;
const DWORD EXISTS = ERROR_ALREADY_EXISTS;
const DWORD INVALID = ERROR_INVALID_NAME;

const int ENTRIES = static_cast<int>(Entry::Other) + 1;

// A row a call and a column an entry, in the order of their declarations. Only a file is opened
// or removed, the root and folders never. A link is never followed, and a file with other
// names may be reached from outside the store, so neither is changed: the store touches nothing
// outside itself. Reading a file with other names changes nothing, so it is read. Every name
// that exists is in the way of a new folder, the root included.
// clang-format off
const DWORD REFUSALS[][ENTRIES] = {
    //                Root    Missing  Unopened Folder  File     Shared   Other
    /* Enter */      {GO_ON,  NO_PATH, GO_ON,   GO_ON,  NO_PATH, NO_PATH, NO_PATH},
    /* Attributes */ {GO_ON,  NO_FILE, GO_ON,   GO_ON,  GO_ON,   GO_ON,   GO_ON},
    /* Read */       {DENIED, NO_FILE, GO_ON,   DENIED, GO_ON,   GO_ON,   DENIED},
    /* Write */      {DENIED, GO_ON,   GO_ON,   DENIED, GO_ON,   DENIED,  DENIED},
    /* Delete */     {DENIED, NO_FILE, GO_ON,   DENIED, GO_ON,   DENIED,  DENIED},
    /* MakeFolder */ {EXISTS, GO_ON,   EXISTS,  EXISTS, EXISTS,  EXISTS,  EXISTS},
};

// The same for a last name named as a folder. A query finds a folder or nothing; no open nor
// removal goes through, whatever the name is (NTFS refuses a trailing backslash to an open of a
// file before it looks); a new folder is as under a plain name. (A name on the way is entered
// as under a plain name: it is followed by a separator anyway.)
const DWORD AS_FOLDER_REFUSALS[][ENTRIES] = {
    //                Root    Missing  Unopened Folder  File     Shared   Other
    /* Enter */      {GO_ON,  NO_PATH, GO_ON,   GO_ON,  NO_PATH, NO_PATH, NO_PATH},
    /* Attributes */ {GO_ON,  NO_FILE, GO_ON,   GO_ON,  INVALID, INVALID, INVALID},
    /* Read */       {DENIED, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID},
    /* Write */      {DENIED, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID},
    /* Delete */     {DENIED, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID},
    /* MakeFolder */ {EXISTS, GO_ON,   EXISTS,  EXISTS, EXISTS,  EXISTS,  EXISTS},
};
// clang-format on

}  // namespace

DWORD refusal(Call call, Entry entry)
{
    return REFUSALS[static_cast<int>(call)][static_cast<int>(entry)];
}

DWORD refusal(Call call, Entry entry, bool as_folder)
{
    if (!as_folder)
        return refusal(call, entry);
    return AS_FOLDER_REFUSALS[static_cast<int>(call)][static_cast<int>(entry)];
}

DWORD attributes(Entry entry)
{
    switch (entry) {
    case Entry::Root:
    case Entry::Folder:
        return FILE_ATTRIBUTE_DIRECTORY;
    case Entry::File:
    case Entry::SharedFile:
    case Entry::Other:  // a link is not followed, so it is no folder
        return FILE_ATTRIBUTE_NORMAL;
    case Entry::Missing:
    case Entry::Unopened:
        break;
    }
    return INVALID_FILE_ATTRIBUTES;
}

}  // namespace device_rules
