// The Linux stand-in for the PC side's Win32 calls behaves as the tools rely on.
#include "child.h"
#include "device_rules.h"
#include "error_lines.h"
#include "errors.h"
#include "failing_calls.h"
#include "file_ops.h"
#include "process.h"
#include "win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

class PcStandIn : public ::testing::Test {
protected:
    // A code left by an earlier test could pass for the one a call should have set.
    void SetUp() override { SetLastError(ERROR_SUCCESS); }

    // A folder with a file in it, for the tests that open, refuse or remove one: dir, and
    // dir/file.txt with the content "content".
    void make_dir_with_file() const
    {
        mkdir((folder / "dir").c_str(), 0777);
        write_file(folder / "dir/file.txt", "content");
    }

    // A name in the test's folder as an absolute path with backslashes, as the tools pass one.
    std::string windows_path_of(const std::string& name) const
    {
        std::string path = folder / name;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return path;
    }

    HANDLE open_read(const std::string& name) const
    {
        return CreateFileA(windows_path_of(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    HANDLE open_write(const std::string& name) const
    {
        return CreateFileA(windows_path_of(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    TempFolder folder;
};

TEST_F(PcStandIn, AttributesAndTheCodesOfMissingPaths)
{
    make_dir_with_file();
    mkdir((folder / ".hidden").c_str(), 0777);
    write_file(folder / "dir/read-only.txt", "content");
    chmod((folder / "dir/read-only.txt").c_str(), 0444);
    symlink((folder / "dir").c_str(), (folder / "dirlink").c_str());
    symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str());
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD error;
    };
    const Case cases[] = {
        {"dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dir/file.txt", FILE_ATTRIBUTE_NORMAL, 0},
        // As Wine shows them: a dot name is hidden, a file no one may write read-only.
        {".hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0},
        {"dir/read-only.txt", FILE_ATTRIBUTE_READONLY, 0},
        {"dir/..", FILE_ATTRIBUTE_DIRECTORY, 0},
        // A link is what it leads to, as CreateFile and GetFileAttributes follow it.
        {"dirlink", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dangling", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"dir/missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing/file.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"dir/file.txt/below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(windows_path_of(c.name).c_str()), c.attributes) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

TEST_F(PcStandIn, OpenRefusesFoldersAndMissingPathsWithTheirCodes)
{
    make_dir_with_file();
    struct Case {
        const char* name;
        bool write;
        DWORD error;
    };
    const Case cases[] = {
        {"dir", false, ERROR_ACCESS_DENIED},
        {"dir", true, ERROR_ACCESS_DENIED},
        {"dir/missing.txt", false, ERROR_FILE_NOT_FOUND},
        {"missing/new.txt", true, ERROR_PATH_NOT_FOUND},
        {"dir/file.txt/new.txt", true, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HANDLE file = c.write ? open_write(c.name) : open_read(c.name);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // An empty path is no path, as Windows answers it (3), where Linux's ENOENT would give 2;
    // the rows of the attribute query and the open are end-to-end, both platforms.
    SetLastError(0);
    EXPECT_EQ(
        CreateFileA("", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(""));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A name followed by a separator, backslash or slash, as Wine answers each call of both
// builds (i686 and x86_64 alike): a file's or a new file's name so followed is no name to open
// or remove (123), a folder's is a folder (5), a name after a file's name has no path (3).
TEST_F(PcStandIn, ANameFollowedByASeparatorIsAnsweredAsWindowsAnswersIt)
{
    make_dir_with_file();
    struct Case {
        const char* name;
        DWORD attributes;  // GetFileAttributesA's error, or the attributes
        DWORD open;
        DWORD create;
        DWORD remove;
    };
    const Case cases[] = {
        {"dir/file.txt\\", ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_NAME,
         ERROR_INVALID_NAME},
        {"dir/file.txt/", ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_NAME,
         ERROR_INVALID_NAME},
        {"dir/file.txt\\\\", ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_NAME,
         ERROR_INVALID_NAME},
        {"dir/new.txt\\", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME,
         ERROR_FILE_NOT_FOUND},
        {"dir/new.txt/", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME,
         ERROR_FILE_NOT_FOUND},
        {"dir/file.txt\\x", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
         ERROR_PATH_NOT_FOUND},
        {"dir/file.txt/x/", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
         ERROR_PATH_NOT_FOUND},
        {"missing/x/", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
         ERROR_PATH_NOT_FOUND},
        {"dir/", FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // Named as given: the slashes stay slashes, as a caller other than the tools may pass.
        const std::string path = folder / c.name;
        SetLastError(0);
        DWORD attributes = GetFileAttributesA(path.c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : attributes, c.attributes)
            << c.name;
        const DWORD dispositions[] = {OPEN_EXISTING, CREATE_ALWAYS};
        const DWORD errors[] = {c.open, c.create};
        for (int i = 0; i < 2; ++i) {
            SetLastError(0);
            HANDLE file = CreateFileA(path.c_str(), i == 0 ? GENERIC_READ : GENERIC_WRITE, 0,
                                      nullptr, dispositions[i], FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name;
            EXPECT_EQ(GetLastError(), errors[i]) << c.name << (i == 0 ? " opened" : " created");
        }
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(path.c_str())) << c.name;
        EXPECT_EQ(GetLastError(), c.remove) << c.name << " removed";
    }
    // Nothing was made, emptied or removed.
    EXPECT_EQ(read_file(folder / "dir/file.txt"), "content");
    EXPECT_EQ(folder_listing(folder / "dir"), "file.txt/");
}

TEST_F(PcStandIn, ACharacterWindowsRefusesInANameIsRefusedBeforeAnythingIsDone)
{
    // Linux takes each of these in a name: a file so named is there, and must be neither read,
    // written, emptied nor removed, nor its attributes given, since Windows refuses the name.
    // The colon of a drive letter is no such character.
    make_dir_with_file();
    for (const char* name : {"a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a:b", "a\x01", "a\x1F"}) {
        std::string file = std::string("dir/") + name;
        write_file(folder / file, "kept");
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(windows_path_of(file).c_str()), INVALID_FILE_ATTRIBUTES)
            << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
        for (bool write : {false, true}) {
            SetLastError(0);
            EXPECT_EQ(write ? open_write(file) : open_read(file), INVALID_HANDLE_VALUE) << name;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
        }
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(windows_path_of(file).c_str())) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(read_file(folder / file), "kept") << name;
        // A wildcard in a folder's name on the way is refused too, before its file is looked for.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(windows_path_of(file + "/x").c_str()),
                  INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA("C:"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "a drive's colon is taken";
}

TEST_F(PcStandIn, AHiddenNameThatAKilledRunLeftReceivesNoLaterCopy)
{
    // Where the file system has no rename that refuses to replace, a run killed between the
    // link of its new file and the removal of its own name leaves that name on the file too. A
    // later write or removal drops it, so that no hidden name keeps what is written; a name
    // that someone else gave the file stays, as a hard link does on Windows. Only that file's
    // own names go: another file's (one a killed run left on it, or the only name of a file
    // that a run is about to rename into place) is that file's to drop.
    make_dir_with_file();
    const std::string own = "dir/.~devtools-0123456789abcdef";
    const std::string kept = "dir/other-name.txt";
    const std::string others_own = "dir/.~devtools-fedcba9876543210";
    const std::string being_named = "dir/.~devtools-00000000deadbeef";
    write_file(folder / "dir/other.txt", "other");
    write_file(folder / being_named, "being named");
    ASSERT_EQ(link((folder / "dir/other.txt").c_str(), (folder / others_own).c_str()), 0);
    ASSERT_EQ(link((folder / "dir/file.txt").c_str(), (folder / own).c_str()), 0);
    ASSERT_EQ(link((folder / "dir/file.txt").c_str(), (folder / kept).c_str()), 0);
    HANDLE file = open_write("dir/file.txt");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "new", 3, &done, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(file_exists(folder / own));
    EXPECT_EQ(read_file(folder / kept), "new");

    ASSERT_EQ(link((folder / "dir/file.txt").c_str(), (folder / own).c_str()), 0);
    EXPECT_TRUE(DeleteFileA(windows_path_of("dir/file.txt").c_str()));
    EXPECT_FALSE(file_exists(folder / own));
    EXPECT_EQ(read_file(folder / kept), "new");
    EXPECT_EQ(read_file(folder / others_own), "other") << "another file's own name was dropped";
    EXPECT_EQ(read_file(folder / being_named), "being named") << "a file being named was dropped";
}

TEST_F(PcStandIn, AnOpenFileCannotBeOpenedAgainNorTruncatedUntilClosed)
{
    make_dir_with_file();
    HANDLE reader = open_read("dir/file.txt");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_read("dir/file.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open_write("dir/file.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_file(folder / "dir/file.txt"), "content");

    // Another process is refused too.
    Outcome other = run_child([&] {
        return open_read("dir/file.txt") == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError())
                                                                 : 0;
    });
    EXPECT_EQ(other.status, static_cast<int>(ERROR_SHARING_VIOLATION));

    EXPECT_TRUE(CloseHandle(reader));
    HANDLE writer = open_write("dir/file.txt");
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_file(folder / "dir/file.txt"), "");
    CloseHandle(writer);
}

TEST_F(PcStandIn, ReadAndWriteMoveWholeBuffersAndEndWithACountOfZero)
{
    HANDLE writer = open_write("new.bin");
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string bytes = pattern(3000);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(writer, bytes.data(), 3000, &done, nullptr));
    EXPECT_EQ(done, 3000u);
    CloseHandle(writer);

    HANDLE reader = open_read("new.bin");
    std::vector<char> buffer(2048);
    EXPECT_TRUE(ReadFile(reader, buffer.data(), 2048, &done, nullptr));
    EXPECT_EQ(done, 2048u);
    EXPECT_TRUE(ReadFile(reader, buffer.data(), 2048, &done, nullptr));
    EXPECT_EQ(done, 952u);
    EXPECT_TRUE(ReadFile(reader, buffer.data(), 2048, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(reader);
}

TEST_F(PcStandIn, WriteToAFullDeviceFailsWithDiskFull)
{
    HANDLE full = CreateFileA("\\dev\\full", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    char byte = 'x';
    DWORD done = 1;
    EXPECT_FALSE(WriteFile(full, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    CloseHandle(full);
}

TEST_F(PcStandIn, DeleteRemovesRegularFilesAndLinksAsLinks)
{
    make_dir_with_file();
    ASSERT_EQ(symlink((folder / "dir/file.txt").c_str(), (folder / "link").c_str()), 0);
    struct Case {
        std::string path;
        DWORD error;
    };
    const Case refused[] = {
        {windows_path_of("dir"), ERROR_ACCESS_DENIED},
        {"\\dev\\full", ERROR_ACCESS_DENIED},
        {windows_path_of("dir/missing.txt"), ERROR_FILE_NOT_FOUND},
        {windows_path_of("missing/file.txt"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(DeleteFileA(c.path.c_str())) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_TRUE(file_exists("/dev/full"));
    EXPECT_TRUE(file_exists(folder / "dir"));
    // A link is removed as DeleteFile removes one: the link, not what it leads to.
    EXPECT_TRUE(DeleteFileA(windows_path_of("link").c_str()));
    EXPECT_FALSE(file_exists(folder / "link"));
    EXPECT_EQ(read_file(folder / "dir/file.txt"), "content");

    HANDLE locked = open_read("dir/file.txt");
    EXPECT_FALSE(DeleteFileA(windows_path_of("dir/file.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(locked);
    EXPECT_TRUE(DeleteFileA(windows_path_of("dir/file.txt").c_str()));
    EXPECT_FALSE(file_exists(folder / "dir/file.txt"));
}

TEST_F(PcStandIn, ErrnoMapsToTheCodesOfTheRoadsThatMeetIt)
{
    // Each row is an errno that a tool meets on a road a user takes, one for every mapping.
    const struct {
        const char* road;
        int error;
        DWORD code;
    } cases[] = {
        {"a missing source", ENOENT, ERROR_FILE_NOT_FOUND},
        {"a path through a file", ENOTDIR, ERROR_PATH_NOT_FOUND},
        {"a source the user may not read", EACCES, ERROR_ACCESS_DENIED},
        {"a removal of another's file from a sticky folder", EPERM, ERROR_ACCESS_DENIED},
        {"a folder opened as a file", EISDIR, ERROR_ACCESS_DENIED},
        {"links that lead round in a loop", ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {"a handle that names no open file", EBADF, ERROR_INVALID_HANDLE},
        {"a destination on a read-only mount", EROFS, ERROR_WRITE_PROTECT},
        {"a destination another run has locked", EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {"a new name that another run made first", EEXIST, ERROR_FILE_EXISTS},
        {"a name the file system will not hold (vfat)", EINVAL, ERROR_INVALID_PARAMETER},
        {"a full disk", ENOSPC, ERROR_DISK_FULL},
        {"a quota reached", EDQUOT, ERROR_DISK_FULL},
        {"a name longer than the file system takes", ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {"a write past the file size limit", EFBIG, ERROR_FILE_TOO_LARGE},
        {"a failing disk", EIO, ERROR_IO_DEVICE},
        {"too many files open in the process", EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"too many files open in the system", ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"a failure with no code of its own (EXDEV)", EXDEV, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32_error_from_errno(c.error), c.code) << c.road;
}

TEST_F(PcStandIn, MessageTableLookups)
{
    char buffer[128] = "untouched";
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    EXPECT_EQ(FormatMessageA(flags, nullptr, 4660, LANG_USER_DEFAULT, buffer, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageA(flags, nullptr, 123, LANG_USER_DEFAULT, buffer, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buffer, "The file ") << "what fits is left behind, the worst a platform may do";
    DWORD length = FormatMessageA(flags, nullptr, 183, LANG_USER_DEFAULT, buffer, 128, nullptr);
    EXPECT_EQ(std::string(buffer, length),
              "Something of that name exists already, so it cannot be created.\r\n");
    // Without IGNORE_INSERTS a text with insertions is refused, never expanded from nothing.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 34, LANG_USER_DEFAULT, buffer,
                             128, nullptr),
              0u);
}

// Whether code has its row in the tests' table of the stand-ins' codes (error_lines.cpp).
bool is_stand_in_code(DWORD code)
{
    for (const StandInCode& listed : STAND_IN_CODES) {
        if (listed.code == code)
            return true;
    }
    return false;
}

TEST_F(PcStandIn, EveryCodeTheStandInsCanSetIsListedWithItsText)
{
    // What the tables of the stand-ins can yield must be listed: every errno Linux has, and
    // every answer of the device's rules.
    for (int error = 0; error < 134; ++error) {
        DWORD code = win32_error_from_errno(error);
        EXPECT_TRUE(error == 0 || code != ERROR_SUCCESS) << "errno " << error << " is no failure";
        EXPECT_TRUE(is_stand_in_code(code)) << "errno " << error << " gives code " << code;
    }
    const int CALLS = static_cast<int>(device_rules::Call::MakeFolder) + 1;
    const int ENTRIES = static_cast<int>(device_rules::Entry::Other) + 1;
    for (int call = 0; call < CALLS; ++call) {
        for (int entry = 0; entry < ENTRIES; ++entry) {
            DWORD code = device_rules::refusal(static_cast<device_rules::Call>(call),
                                               static_cast<device_rules::Entry>(entry));
            EXPECT_TRUE(is_stand_in_code(code))
                << "call " << call << " on entry " << entry << " gives code " << code;
        }
    }
    // Each listed code has one line of text in the stand-in's table, ending in CR LF as a
    // system's does, and the tests expect the same words.
    for (const StandInCode& listed : STAND_IN_CODES) {
        char buffer[512];
        DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           listed.code, LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
        std::string text(buffer, length);
        ASSERT_GT(length, 2u) << "code " << listed.code << " has no text";
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << listed.code;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << listed.code;
        std::string number = std::to_string(static_cast<int>(listed.code));
        EXPECT_EQ(os_error_text_of(listed.code),
                  "OSError " + number + ": " + text.substr(0, text.size() - 2) + " \n")
            << "error_lines.cpp's words for code " << listed.code;
    }
}

// What a child finds wrong with its standard descriptors after set_up_process: the first
// fault, as its exit status.
enum StreamFault {
    SOUND = 0,
    NOT_OPEN = 1,   // + the descriptor: still closed
    WAITS = 4,      // + the descriptor: a read of it, or a write, would wait
    REPLACED = 7,   // a descriptor that was open is no longer the same file
    LENT = 8,       // a file opened now would take one of 0 to 2
    NO_FILTER = 9,  // the kernel took no seccomp filter
};

// Closes closed, makes every open of a file fail (no_files: as if there were no /dev/null,
// nor anything else to open), starts the process and looks at descriptors 0 to 2.
int fault_after_start(const std::vector<int>& closed, bool no_files)
{
    struct stat before[3];
    bool was_open[3];
    for (int fd = 0; fd <= 2; ++fd)
        was_open[fd] = fstat(fd, &before[fd]) == 0;
    for (int fd : closed) {
        close(fd);
        was_open[fd] = false;
    }
    if (no_files &&
        !fail_calls(
            {{SYS_openat, ENOENT}, {SYS_open, ENOENT}, {SYS_creat, ENOENT}, {SYS_openat2, ENOENT}}))
        return NO_FILTER;
    set_up_process();
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat after;
        if (fstat(fd, &after) != 0)
            return NOT_OPEN + fd;
        if (was_open[fd]) {
            if (after.st_dev != before[fd].st_dev || after.st_ino != before[fd].st_ino)
                return REPLACED;
            continue;
        }
        // A filled descriptor never keeps a tool waiting: standard input is at its end at
        // once, and standard output and error take (or refuse) more than a pipe holds.
        int status = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, status | O_NONBLOCK);
        if (fd == 0) {
            char byte;
            if (read(0, &byte, 1) != 0)
                return WAITS + fd;
        } else {
            static const char block[1 << 16] = {};
            for (int i = 0; i < 4; ++i) {
                if (write(fd, block, sizeof block) < 0 && errno == EAGAIN)
                    return WAITS + fd;
            }
        }
        fcntl(fd, F_SETFL, status);
    }
    int ends[2];
    if (pipe(ends) != 0 || ends[0] <= 2)
        return LENT;
    return SOUND;
}

TEST_F(PcStandIn, ClosedStandardStreamsAreFilledWithNoFileForTheRunToTake)
{
    struct Case {
        const char* what;
        std::vector<int> closed;
        bool no_files;
    };
    const Case cases[] = {
        {"all three closed", {0, 1, 2}, false},
        // A container's bare /dev has no /dev/null.
        {"all three closed, no file to open", {0, 1, 2}, true},
        {"standard output closed, no file to open", {1}, true},
        {"standard input and output closed, no file to open", {0, 1}, true},
        {"standard error closed, no file to open", {2}, true},
        {"standard input and error closed", {0, 2}, false},
    };
    const char* faults[] = {"",
                            "descriptor 0 is closed",
                            "descriptor 1 is closed",
                            "descriptor 2 is closed",
                            "a read of descriptor 0 waits",
                            "a write to descriptor 1 waits",
                            "a write to descriptor 2 waits",
                            "a descriptor that was open was replaced",
                            "a file opened now takes one of descriptors 0 to 2"};
    for (const Case& c : cases) {
        // The child's standard error is a file of run_child's: the descriptors are judged
        // before anything could be written there.
        Outcome outcome =
            run_child([&]() -> int { _exit(fault_after_start(c.closed, c.no_files)); });
        if (outcome.status == NO_FILTER)
            GTEST_SKIP() << "the kernel takes no seccomp filter";
        ASSERT_GE(outcome.status, 0) << c.what;
        ASSERT_LT(outcome.status, NO_FILTER) << c.what;
        EXPECT_EQ(outcome.status, SOUND) << c.what << ": " << faults[outcome.status];
    }
}

// The descriptor limit that the child of the next test had before it lowered it.
struct rlimit former_descriptor_limit;

TEST_F(PcStandIn, AStreamThatCannotBeFilledEndsTheRunBeforeItOpensAnything)
{
    // One descriptor left under the limit, and none for a pipe: the run must not go on with
    // descriptor 0 or 1 free for its files.
    Outcome outcome = run_child([]() -> int {
        close(0);
        close(1);
        getrlimit(RLIMIT_NOFILE, &former_descriptor_limit);
        // The exit after the refusal has the limit back: a sanitizer's checks there make pipes.
        std::atexit([] { setrlimit(RLIMIT_NOFILE, &former_descriptor_limit); });
        struct rlimit one = {1, former_descriptor_limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &one);
        set_up_process();
        return 0;
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Standard streams: " + os_error(ERROR_TOO_MANY_OPEN_FILES));
}

TEST_F(PcStandIn, WhereNoLockCanBeHadFilesAreUsedWithoutOneAndOnlyAHeldLockRefuses)
{
    make_dir_with_file();
    struct Case {
        const char* what;
        int error;   // what every flock fails with
        DWORD code;  // what each open then gives; 0: it opens, and the file is used
    };
    const Case cases[] = {
        // NFS gives an exclusive lock only to a file open for writing.
        {"NFS and a file open for reading", EBADF, 0},
        {"a server without a lock manager", ENOLCK, 0},
        {"a file system without flock", EOPNOTSUPP, 0},
        {"a file system that takes no flock of this kind", EINVAL, 0},
        {"a lock that another run holds", EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {"a lock that fails", EIO, ERROR_IO_DEVICE},
    };
    for (const Case& c : cases) {
        for (const char* name : {"dir/file.txt", "dir/new.txt"}) {
            bool write = std::string(name) == "dir/new.txt";
            Outcome outcome = run_child([&] {
                if (!fail_calls({{SYS_flock, c.error}}))
                    return 2;
                HANDLE file = write ? open_write(name) : open_read(name);
                if (file == INVALID_HANDLE_VALUE) {
                    std::printf("%u", static_cast<unsigned>(GetLastError()));
                    return 0;
                }
                char bytes[16];
                DWORD done = 0;
                BOOL moved = write ? WriteFile(file, "made", 4, &done, nullptr)
                                   : ReadFile(file, bytes, sizeof bytes, &done, nullptr);
                std::printf("%s", moved && CloseHandle(file) ? "0" : "unused");
                return 0;
            });
            if (outcome.status == 2)
                GTEST_SKIP() << "the kernel takes no seccomp filter";
            EXPECT_EQ(outcome.out, std::to_string(c.code)) << c.what << ": " << name;
            bool made = file_exists(folder / "dir/new.txt");
            EXPECT_EQ(made, write && c.code == 0) << c.what << ": " << name;
            if (made) {
                EXPECT_EQ(read_file(folder / "dir/new.txt"), "made") << c.what;
            }
            unlink((folder / "dir/new.txt").c_str());
        }
    }
    EXPECT_EQ(read_file(folder / "dir/file.txt"), "content");
}

TEST_F(PcStandIn, WithoutLocksClosingOneHeldFileLetsGoOfThatFileAlone)
{
    // Where no lock is given, this process's table alone keeps share mode 0 between its
    // handles. With two files held, closing the first lets go of the first only: the second
    // is still refused (32), and the first opens again.
    make_dir_with_file();
    write_file(folder / "dir/second.txt", "second");
    Outcome outcome = run_child([&] {
        if (!fail_calls({{SYS_flock, ENOLCK}}))
            return 2;
        HANDLE first = open_read("dir/file.txt");
        HANDLE second = open_read("dir/second.txt");
        if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE || !CloseHandle(first))
            return 3;
        HANDLE again = open_read("dir/second.txt");
        std::printf("second %u, ",
                    again == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
        HANDLE reopened = open_read("dir/file.txt");
        std::printf("first %u",
                    reopened == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
        return 0;
    });
    if (outcome.status == 2)
        GTEST_SKIP() << "the kernel takes no seccomp filter";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "second 32, first 0");
}

TEST_F(PcStandIn, TheHeldFileTableTellsFilesByDeviceAndInodeTogether)
{
    // Two files on different devices with one inode number cannot be made without privileges,
    // so the table's own calls are given such identities: each pair is one file only where
    // both numbers agree, and a descriptor let go takes its file alone out of the table.
    // Descriptors far above any this process has keep the table's real entries apart.
    struct stat held_file = {};
    held_file.st_dev = 7;
    held_file.st_ino = 42;
    struct stat other_device = held_file;
    other_device.st_dev = 8;
    struct stat other_inode = held_file;
    other_inode.st_ino = 43;
    ASSERT_TRUE(hold(100000, held_file));
    ASSERT_TRUE(hold(100001, other_inode));
    EXPECT_TRUE(held_here(held_file));
    EXPECT_FALSE(held_here(other_device)) << "one inode number on another device";
    let_go(100001);
    EXPECT_TRUE(held_here(held_file)) << "letting go of one descriptor let go of another";
    EXPECT_FALSE(held_here(other_inode));
    let_go(100000);
    EXPECT_FALSE(held_here(held_file));
}

TEST_F(PcStandIn, WhereOnlyWritersGetAnExclusiveLockAReaderTakesASharedOne)
{
    // NFS refuses an exclusive lock to a file open for reading (EBADF): the reader takes a
    // shared one, which a writer's exclusive lock still refuses (32), as it refuses the writer;
    // only another reader shares the file with it.
    make_dir_with_file();
    struct Case {
        const char* what;
        int held;    // the lock another run holds on the file, or 0
        DWORD code;  // what the reader's open gives; 0: it opens
    };
    const Case cases[] = {
        {"no one else has the file", 0, 0},
        {"a writer holds it", LOCK_EX, ERROR_SHARING_VIOLATION},
        {"another reader holds it", LOCK_SH, 0},
    };
    for (const Case& c : cases) {
        int holder = ::open((folder / "dir/file.txt").c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        if (c.held != 0) {
            ASSERT_EQ(flock(holder, c.held), 0);
        }
        Outcome outcome = run_child([&] {
            if (!fail_calls({{SYS_flock, EBADF, 1, LOCK_EX}}))
                return 2;
            HANDLE file = open_read("dir/file.txt");
            std::printf("%u",
                        file == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
            return 0;
        });
        close(holder);
        if (outcome.status == 2)
            GTEST_SKIP() << "the kernel takes no seccomp filter";
        EXPECT_EQ(outcome.out, std::to_string(c.code)) << c.what;
    }
}

TEST_F(PcStandIn, Utf8BecomesUtf16WithInvalidBytesReplaced)
{
    struct Case {
        const char* what;
        const char* bytes;
        std::u16string units;  // the terminating NUL included
    };
    const Case cases[] = {
        {"ASCII", "a\\b", std::u16string(u"a\\b", 4)},
        {"two-byte and three-byte forms", "\xC3\xA9\xE2\x82\xAC",
         std::u16string(u"\u00E9\u20AC", 3)},
        {"a four-byte form becomes a surrogate pair", "\xF0\x9F\x98\x80",
         std::u16string(u"\U0001F600", 3)},
        {"a stray continuation byte", "\x80x", std::u16string(u"\uFFFDx", 3)},
        {"a sequence cut short", "\xE2\x82", std::u16string(u"\uFFFD\uFFFD", 3)},
        {"an overlong form", "\xC0\xAF", std::u16string(u"\uFFFD\uFFFD", 3)},
        {"an encoded surrogate", "\xED\xA0\x80", std::u16string(u"\uFFFD\uFFFD\uFFFD", 4)},
    };
    for (const Case& c : cases) {
        WCHAR units[MAX_PATH];
        int count = MultiByteToWideChar(CP_ACP, 0, c.bytes, -1, units, MAX_PATH);
        EXPECT_EQ(std::u16string(units, static_cast<std::size_t>(count)), c.units) << c.what;
    }
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
