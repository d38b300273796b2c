// The Linux stand-in for the PC side's Win32 calls behaves as the tools rely on.
#include "child.h"
#include "errors.h"
#include "win32.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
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
    // Each row is an errno that a copy meets on a road a user takes.
    const struct {
        const char* road;
        int error;
        DWORD code;
    } cases[] = {
        {"a missing source", ENOENT, ERROR_FILE_NOT_FOUND},
        {"a path through a file", ENOTDIR, ERROR_PATH_NOT_FOUND},
        {"a source the user may not read", EACCES, ERROR_ACCESS_DENIED},
        {"a destination on a read-only mount", EROFS, ERROR_WRITE_PROTECT},
        {"a destination another run has locked", EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {"a full disk", ENOSPC, ERROR_DISK_FULL},
        {"a quota reached", EDQUOT, ERROR_DISK_FULL},
        {"a write past the file size limit", EFBIG, ERROR_FILE_TOO_LARGE},
        {"a name longer than the file system takes", ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {"a failing disk", EIO, ERROR_IO_DEVICE},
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

TEST_F(PcStandIn, EveryCodeAnErrnoMapsToHasAOneLineText)
{
    // Every errno Linux has, so that a mapping added without its text fails here.
    for (int error = 0; error < 134; ++error) {
        DWORD code = win32_error_from_errno(error);
        EXPECT_TRUE(error == 0 || code != ERROR_SUCCESS) << "errno " << error << " is no failure";
        char buffer[512];
        DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
        std::string text(buffer, length);
        ASSERT_GT(length, 2u) << "errno " << error << ", code " << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << code;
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
