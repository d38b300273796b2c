// The device store: DeviceApi bound to a folder that stands in for the device's file system.
#include "device_rules.h"
#include "errors.h"
#include "file_ops.h"
#include "rapi.h"
#include "stop_requests.h"
#include "utf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using device_rules::Call;
using device_rules::Entry;

const std::size_t NAME_BYTES = NAME_MAX + 1;

int root = -1;  // the store's folder while a session is open
DWORD last_error = ERROR_SUCCESS;

bool fail(DWORD code)
{
    last_error = code;
    return false;
}

// A device path taken apart by the device's rules, each name also in UTF-8, the form the
// store's folder holds it in, ended by a NUL.
struct DevicePath {
    device_rules::Names names;
    char text[MAX_PATH * 4];
    std::size_t start[MAX_PATH];

    const char* name(std::size_t i) const { return text + start[i]; }
};

// The path's names by the device's and the store's rules (device_rules::split_for_store), each
// then in UTF-8.
bool parse(LPCWSTR units, DevicePath* path)
{
    DWORD code = device_rules::split_for_store(units, &path->names);
    if (code != 0)
        return fail(code);
    std::size_t used = 0;
    for (std::size_t n = 0; n < path->names.count; ++n) {
        const device_rules::Name& name = path->names.name[n];
        path->start[n] = used;
        for (std::size_t i = 0; i < name.length;)
            used += utf::encode_utf8(device_rules::next_point(name, &i), path->text + used);
        path->text[used++] = '\0';
    }
    return true;
}

// A folder's names in the order the folder gives them, read with getdents64 into a fixed
// buffer: nothing is allocated.
struct FolderNames {
    int dir = -1;
    alignas(struct dirent64) char entries[8192];
    ssize_t size = 0;
    ssize_t at = 0;
    bool failed = false;  // the folder could not be read to its end
};

// Starts names at the beginning of dir; false when dir cannot be read from there.
bool first_names(FolderNames* names, int dir)
{
    names->dir = dir;
    return lseek(dir, 0, SEEK_SET) == 0;
}

// The next name, or null at the end and where the folder could not be read (failed).
const char* next_name(FolderNames* names)
{
    if (names->at >= names->size) {
        names->size = getdents64(names->dir, names->entries, sizeof names->entries);
        names->at = 0;
        if (names->size <= 0) {
            names->failed = names->size < 0;
            return nullptr;
        }
    }
    const struct dirent64* entry =
        reinterpret_cast<const struct dirent64*>(names->entries + names->at);
    names->at += entry->d_reclen;
    return entry->d_name;
}

using device_rules::Lookup;

// Finds the entry of dir that is the device's name, case ignored by the device's rules, the
// exact spelling first. Each entry is compared in UTF-16, as the device compares.
Lookup find_entry(int dir, const char* utf8_name, device_rules::Name name,
                  char (&found)[NAME_BYTES])
{
    struct stat info;
    if (fstatat(dir, utf8_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        std::strcpy(found, utf8_name);
        return Lookup::Found;
    }
    if (errno != ENOENT)
        return Lookup::Failed;
    FolderNames names;
    if (!first_names(&names, dir))
        return Lookup::Failed;
    while (const char* entry = next_name(&names)) {
        WCHAR units[NAME_BYTES];
        int count = MultiByteToWideChar(CP_ACP, 0, entry, -1, units, NAME_BYTES);
        if (count > 0 &&
            device_rules::same_name({units, static_cast<std::size_t>(count - 1)}, name)) {
            std::strcpy(found, entry);
            return Lookup::Found;
        }
    }
    return names.failed ? Lookup::Failed : Lookup::Missing;
}

// Where a device path leads: the folder that holds its last name, opened without following
// any link, and that name as it is spelt on disk when it exists.
struct Place {
    int dir = -1;
    bool is_root = false;
    bool exists = false;
    bool as_folder = false;  // the path names its last name as a folder (Names::as_folder)
    bool locked = false;     // dir is locked until the place goes
    char name[NAME_BYTES];

    // What the device's rules know of the last name before it is opened.
    Entry by_name() const
    {
        return is_root ? Entry::Root : exists ? Entry::Unopened : Entry::Missing;
    }

    ~Place()
    {
        if (locked)
            flock(dir, LOCK_UN);
        if (dir >= 0 && dir != root)
            close(dir);
    }
};

// Locks dir against every other run's creation in it (flock, on the folder's own descriptor).
// Where the file system gives no such lock (no_lock_here: NFS locks no folder, which cannot be
// opened for writing), the creation goes on without it.
bool lock_folder(int dir)
{
    while (flock(dir, LOCK_EX) != 0) {
        if (errno != EINTR || stop_noted())
            return no_lock_here(errno);
    }
    return true;
}

// A failed look-up in a folder: its errno through the one table, and 1117 (an I/O error)
// where the table has nothing better.
DWORD lookup_error(int error)
{
    DWORD code = win32_error_from_errno(error);
    return code == ERROR_GEN_FAILURE ? ERROR_IO_DEVICE : code;
}

// Locks the folder of the last name for its creation (lock_folder); the lock goes with the place.
bool lock_for_creation(Place* place)
{
    if (!lock_folder(place->dir))
        return fail(stop_noted() ? ERROR_OPERATION_ABORTED : lookup_error(errno));
    place->locked = true;
    return true;
}

// Looks for name, utf8_name in UTF-8, in the place's folder: the place's name is then the
// entry's own spelling, or utf8_name where there is none.
bool look_up(Place* place, const char* utf8_name, device_rules::Name name)
{
    Lookup lookup = find_entry(place->dir, utf8_name, name, place->name);
    if (lookup == Lookup::Failed)
        return fail(lookup_error(errno));
    place->exists = lookup == Lookup::Found;
    if (!place->exists)
        std::strcpy(place->name, utf8_name);
    return true;
}

// The device's code for a folder on the way that an open without following links did not
// open, by what it met instead: the name gone, a file, or a link.
DWORD enter_error(int error)
{
    if (error == ENOENT)
        return device_rules::refusal(Call::Enter, Entry::Missing);
    if (error == ENOTDIR)
        return device_rules::refusal(Call::Enter, Entry::File);
    if (error == ELOOP)
        return device_rules::refusal(Call::Enter, Entry::Other);
    return win32_error_from_errno(error);
}

// Goes on from the place's folder into the folder of its name, which becomes the place's folder.
bool enter(Place* place)
{
    if (!place->exists)
        return fail(device_rules::refusal(Call::Enter, Entry::Missing));
    int next = openat(place->dir, place->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (place->dir != root)
        close(place->dir);
    place->dir = next;
    if (next < 0)
        return fail(enter_error(error));
    return true;
}

// Where a device path leads. For a creation (to_create) the folder of the last name is
// locked before that name is looked up, and stays locked while the place lives: the look-up
// and the creation are one step to every other run, so two spellings of one name can never
// both be made.
bool resolve(LPCWSTR units, Place* place, bool to_create = false)
{
    if (root < 0)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    DevicePath path;
    if (!parse(units, &path))
        return false;
    place->as_folder = path.names.as_folder;
    place->dir = root;
    std::size_t count = path.names.count;
    place->is_root = count == 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && !enter(place))
            return false;
        if (i + 1 == count && to_create && !lock_for_creation(place))
            return false;
        if (!look_up(place, path.name(i), path.names.name[i]))
            return false;
    }
    return true;
}

bool make_folder(const char* path)
{
    return mkdir(path, 0777) == 0 || errno == EEXIST;
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Removes a default store made under its temporary name, relative to dir: one that another
// run's beat into place, or one left by a run that was ended while it made it
// (device_rules::remove_new_store).
void remove_unused(int dir, const char* made)
{
    int store = openat(dir, made, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    device_rules::remove_new_store([&](const char* name) {
        if (name == nullptr)
            unlinkat(dir, made, AT_REMOVEDIR);
        else if (store >= 0)
            unlinkat(store, name, AT_REMOVEDIR);
    });
    if (store >= 0)
        close(store);
}

// Removes from parent each default store left under its temporary name by a run that was ended
// while it made it. Only while parent is locked (lock_parent): then no other run is making one.
void remove_left_over(int parent)
{
    FolderNames names;
    if (!first_names(&names, parent))
        return;
    while (const char* entry = next_name(&names)) {
        if (device_rules::is_new_store(entry))
            remove_unused(parent, entry);
    }
}

// Locks the folder that holds the default store while a run makes one there, so that no other
// run makes one at the same time. False where the lock cannot be had (NFS locks no folder) or
// failed: the store is then made without it, and nothing left is removed, since another run
// may be making it.
bool lock_parent(int parent)
{
    while (flock(parent, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Makes the default store at folder: whole under a temporary name beside its place, then
// renamed into place.
bool make_default_store(const char* folder)
{
    char made[PATH_MAX];
    int parent_length = static_cast<int>(std::strrchr(folder, '/') - folder);
    int length = std::snprintf(made, sizeof made, "%.*s/%sXXXXXX", parent_length, folder,
                               device_rules::NEW_STORE_NAME);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof made || mkdtemp(made) == nullptr)
        return false;
    chmod(made, 0777 & ~current_umask());
    int store = open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool whole = store >= 0;
    for (const char* name : device_rules::NEW_STORE_FOLDERS)
        whole = whole && mkdirat(store, name, 0777) == 0;
    if (store >= 0)
        close(store);
    // Another run's store may be in place first: then it is the one to use.
    struct stat info;
    if (!whole || rename(made, folder) != 0) {
        remove_unused(AT_FDCWD, made);
        return whole && stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
    }
    return true;
}

// Makes each folder on the way to folder that is missing.
bool make_folders_on_the_way(char* folder)
{
    char* base = std::strrchr(folder, '/');
    for (char* at = folder + 1; at <= base; ++at) {
        if (*at == '/') {
            *at = '\0';
            bool made = make_folder(folder);
            *at = '/';
            if (!made)
                return false;
        }
    }
    return true;
}

// Opens the folder that holds folder; -1 where it cannot.
int open_parent(char* folder)
{
    char* base = std::strrchr(folder, '/');
    *base = '\0';
    int parent = open(base == folder ? "/" : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *base = '/';
    return parent;
}

// The default store, ce-device in the user's data folder, is made on first use with the
// folders a device starts with. It is made whole under a temporary name beside its place and
// renamed into place, so that no interrupted run can leave a store without them: a store
// that is there is whole. It is made with the folder that holds it locked, so that a first use
// removes what interrupted ones left there.
bool default_store(char (&folder)[PATH_MAX])
{
    if (!device_rules::default_store_place(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                           folder, sizeof folder))
        return false;
    struct stat info;
    if (stat(folder, &info) == 0)
        return S_ISDIR(info.st_mode);
    if (!make_folders_on_the_way(folder))
        return false;
    int parent = open_parent(folder);
    if (parent < 0)
        return false;
    bool locked = lock_parent(parent);
    bool made;
    // Another run may have made the store while this one waited for the lock.
    if (locked && stat(folder, &info) == 0) {
        made = S_ISDIR(info.st_mode);
    } else {
        if (locked)
            remove_left_over(parent);
        made = make_default_store(folder);
    }
    close(parent);  // and its lock with it
    return made;
}

}  // namespace

HRESULT WINAPI CeRapiInit()
{
    if (root >= 0)
        return S_OK;
    char folder[PATH_MAX];
    const char* named = std::getenv("CE_DEVICE_ROOT");
    if (device_rules::names_store(named)) {
        if (std::strlen(named) >= sizeof folder)
            return device_rules::DEVICE_NOT_CONNECTED;
        std::strcpy(folder, named);
    } else if (!default_store(folder)) {
        return device_rules::DEVICE_NOT_CONNECTED;
    }
    // A store that is missing or no folder is a device that is not connected.
    root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root < 0 ? device_rules::DEVICE_NOT_CONNECTED : S_OK;
}

HRESULT WINAPI CeRapiUninit()
{
    if (root >= 0)
        close(root);
    root = -1;
    return S_OK;
}

DWORD WINAPI CeGetLastError()
{
    return last_error;
}

DWORD WINAPI CeGetFileAttributes(LPCWSTR path)
{
    Place place;
    if (!resolve(path, &place))
        return INVALID_FILE_ATTRIBUTES;
    Entry entry = place.by_name();
    struct stat info;
    if (entry == Entry::Unopened)
        entry = fstatat(place.dir, place.name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? store_entry(info)
                                                                                : Entry::Missing;
    DWORD code = device_rules::refusal(Call::Attributes, entry, place.as_folder);
    if (code != ERROR_SUCCESS) {
        fail(code);
        return INVALID_FILE_ATTRIBUTES;
    }
    return device_rules::attributes(entry);
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD, HANDLE)
{
    if (share_mode != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Place place;
    if (!resolve(path, &place, disposition == CREATE_ALWAYS))
        return INVALID_HANDLE_VALUE;
    DWORD code = device_rules::refusal(device_rules::open_call(access, disposition),
                                       place.by_name(), place.as_folder);
    if (code != ERROR_SUCCESS) {
        fail(code);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    int fd = open_locked(place.dir, place.name, access, disposition, true, &error);
    if (fd < 0) {
        fail(error);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    DWORD error = ERROR_SUCCESS;
    BOOL ok = read_fd(fd_from_handle(file), buffer, size, done, &error);
    if (!ok)
        fail(error);
    return ok;
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    DWORD error = ERROR_SUCCESS;
    BOOL ok = write_fd(fd_from_handle(file), buffer, size, done, &error);
    if (!ok)
        fail(error);
    return ok;
}

BOOL WINAPI CeCloseHandle(HANDLE file)
{
    DWORD error = ERROR_SUCCESS;
    if (!close_fd(fd_from_handle(file), &error))
        return fail(error);
    return TRUE;
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    Place place;
    if (!resolve(path, &place))
        return FALSE;
    DWORD code = device_rules::refusal(Call::Delete, place.by_name(), place.as_folder);
    if (code != ERROR_SUCCESS)
        return fail(code);
    DWORD error = ERROR_SUCCESS;
    if (!delete_regular_file(place.dir, place.name, true, &error))
        return fail(error);
    return TRUE;
}

BOOL WINAPI CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    Place place;
    if (!resolve(path, &place, true))
        return FALSE;
    DWORD code = device_rules::refusal(Call::MakeFolder, place.by_name(), place.as_folder);
    if (code != ERROR_SUCCESS)
        return fail(code);
    if (mkdirat(place.dir, place.name, 0777) != 0) {
        // EEXIST: something that takes no lock on the folder made the name in between.
        bool made = errno == EEXIST;
        return fail(made ? device_rules::refusal(Call::MakeFolder, Entry::Unopened)
                         : win32_error_from_errno(errno));
    }
    return TRUE;
}
