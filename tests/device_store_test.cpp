// The device store: the folder that stands in for the device's file system keeps the device's rules.
#include "child.h"
#include "device_api.h"
#include "win32.h"

#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string wide(const std::string& utf8)
{
    WCHAR units[MAX_PATH * 2];
    int count = MultiByteToWideChar(CP_ACP, 0, utf8.c_str(), -1, units, MAX_PATH * 2);
    return std::u16string(units, static_cast<std::size_t>(count > 0 ? count - 1 : 0));
}

// A store in a temporary folder, with a file and a folder outside it to aim escapes at.
class DeviceStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = base / "store";
        mkdir(store.c_str(), 0777);
        mkdir((store + "/Temp").c_str(), 0777);
        mkdir((store + "/Temp/Sub").c_str(), 0777);
        write_file(store + "/Temp/Sub/File.txt", "inside");
        mkdir((base / "outside").c_str(), 0777);
        write_file(base / "outside/secret.txt", "outside");
        setenv("CE_DEVICE_ROOT", store.c_str(), 1);
        ASSERT_EQ(device_api.CeRapiInit(), S_OK);
    }

    void TearDown() override
    {
        device_api.CeRapiUninit();
        unsetenv("CE_DEVICE_ROOT");
    }

    static DWORD attributes(const std::string& path)
    {
        return device_api.CeGetFileAttributes(wide(path).c_str());
    }

    static HANDLE open(const std::string& path, bool write)
    {
        return device_api.CeCreateFile(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, 0,
                                       nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    static BOOL make_folder(const std::string& path)
    {
        return device_api.CeCreateDirectory(wide(path).c_str(), nullptr);
    }

    static BOOL remove(const std::string& path)
    {
        return device_api.CeDeleteFile(wide(path).c_str());
    }

    TempFolder base;
    std::string store;
};

TEST_F(DeviceStore, PathsAreCanonicalisedAsTheDeviceDoesIt)
{
    const char* file_paths[] = {
        "\\Temp\\Sub\\File.txt",
        "Temp\\Sub\\File.txt",               // no current folder: from the root
        "\\\\Temp\\\\\\Sub\\File.txt",       // repeated separators
        "\\TEMP\\sub\\file.TXT",             // any case
        "\\Temp\\.\\Sub\\.\\File.txt",
        "\\Temp\\Missing\\..\\Sub\\File.txt", // ".." is applied to the names, not the disk
        "\\..\\..\\Temp\\Sub\\File.txt",      // never above the root
        "/Temp/Sub/File.txt",
    };
    for (const char* path : file_paths)
        EXPECT_EQ(attributes(path), FILE_ATTRIBUTE_NORMAL) << path;

    const char* folder_paths[] = {"", "\\", "..", "\\Temp\\Sub\\", "\\temp\\SUB\\\\", "\\Temp\\Sub\\.."};
    for (const char* path : folder_paths)
        EXPECT_EQ(attributes(path), FILE_ATTRIBUTE_DIRECTORY) << path;
}

TEST_F(DeviceStore, FailuresCarryTheDevicesCodes)
{
    struct Case {
        const char* what;
        DWORD (*call)();
        DWORD error;
    };
    write_file(store + "/Temp/held.txt", "");
    const Case cases[] = {
        {"a missing file", [] { return attributes("\\Temp\\none.txt"); }, ERROR_FILE_NOT_FOUND},
        {"a missing folder on the way", [] { return attributes("\\None\\x.txt"); }, ERROR_PATH_NOT_FOUND},
        {"a file on the way", [] { return attributes("\\Temp\\Sub\\File.txt\\x"); }, ERROR_PATH_NOT_FOUND},
        {"opening a missing file", [] { return open("\\Temp\\none.txt", false) == INVALID_HANDLE_VALUE ? 0u : 1u; }, ERROR_FILE_NOT_FOUND},
        {"opening a folder", [] { return open("\\Temp", false) == INVALID_HANDLE_VALUE ? 0u : 1u; }, ERROR_ACCESS_DENIED},
        {"creating a file as a folder", [] { return open("\\Temp\\Sub", true) == INVALID_HANDLE_VALUE ? 0u : 1u; }, ERROR_ACCESS_DENIED},
        {"creating in a missing folder", [] { return open("\\None\\x.txt", true) == INVALID_HANDLE_VALUE ? 0u : 1u; }, ERROR_PATH_NOT_FOUND},
        {"an existing folder", [] { return static_cast<DWORD>(make_folder("\\Temp\\Sub")); }, ERROR_ALREADY_EXISTS},
        {"an existing folder in another case", [] { return static_cast<DWORD>(make_folder("\\TEMP")); }, ERROR_ALREADY_EXISTS},
        {"an existing file as a folder", [] { return static_cast<DWORD>(make_folder("\\Temp\\Sub\\file.txt")); }, ERROR_ALREADY_EXISTS},
        {"the root as a folder", [] { return static_cast<DWORD>(make_folder("\\")); }, ERROR_ALREADY_EXISTS},
        {"a missing parent", [] { return static_cast<DWORD>(make_folder("\\None\\New")); }, ERROR_PATH_NOT_FOUND},
        {"deleting a folder", [] { return static_cast<DWORD>(remove("\\Temp\\Sub")); }, ERROR_ACCESS_DENIED},
        {"deleting a missing file", [] { return static_cast<DWORD>(remove("\\Temp\\none.txt")); }, ERROR_FILE_NOT_FOUND},
        {"a name too long for the disk", [] { return static_cast<DWORD>(make_folder("\\" + std::string(256, 'n'))); }, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        DWORD result = c.call();
        EXPECT_TRUE(result == 0 || result == INVALID_FILE_ATTRIBUTES) << c.what;
        EXPECT_EQ(device_api.CeGetLastError(), c.error) << c.what;
        // Reading the code leaves it as it is.
        EXPECT_EQ(device_api.CeGetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(file_exists(store + "/Temp/Sub"));
}

TEST_F(DeviceStore, PathWithoutATerminatorWithinMaxPathIsRefused)
{
    std::u16string units(MAX_PATH + 10, u'a');
    EXPECT_EQ(device_api.CeGetFileAttributes(units.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(DeviceStore, NamesWithCharactersTheDeviceForbidsAreRefused)
{
    for (const char* name : {"a:b", "a*", "a?", "a\"b", "a<b", "a>b", "a|b", "a\x01", "a\x1F"}) {
        EXPECT_FALSE(make_folder(std::string("\\Temp\\") + name)) << name;
        EXPECT_EQ(device_api.CeGetLastError(), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(open(std::string("\\Temp\\") + name, true), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(device_api.CeGetLastError(), ERROR_INVALID_NAME) << name;
    }
    // A forbidden character on the way is refused as well.
    EXPECT_EQ(attributes("\\Te*mp\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_INVALID_NAME);
    DIR* temp = opendir((store + "/Temp").c_str());
    int entries = 0;
    while (readdir(temp) != nullptr)
        ++entries;
    closedir(temp);
    EXPECT_EQ(entries, 3) << "., .. and Sub: nothing was created";
}

TEST_F(DeviceStore, NamesAreCreatedInTheCaseGivenAndStoredInUtf8)
{
    EXPECT_TRUE(make_folder("\\Temp\\NewDir"));
    EXPECT_TRUE(file_exists(store + "/Temp/NewDir"));
    EXPECT_TRUE(make_folder("\\temp\\Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"));
    EXPECT_TRUE(file_exists(store + "/Temp/Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"));
    HANDLE file = open("\\TEMP\\newdir\\Note.TXT", true);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    device_api.CeCloseHandle(file);
    EXPECT_TRUE(file_exists(store + "/Temp/NewDir/Note.TXT"));
}

TEST_F(DeviceStore, NothingOutsideTheRootIsReached)
{
    ASSERT_EQ(symlink((base / "outside").c_str(), (store + "/Temp/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((base / "outside/secret.txt").c_str(), (store + "/Temp/filelink").c_str()), 0);

    // Climbing out by name ends at the root.
    EXPECT_EQ(attributes("\\..\\outside\\secret.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_PATH_NOT_FOUND);

    // A link to a folder outside is no folder on the way.
    EXPECT_EQ(attributes("\\Temp\\dirlink\\secret.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(make_folder("\\Temp\\dirlink\\made"));
    EXPECT_EQ(open("\\Temp\\dirlink\\made.txt", true), INVALID_HANDLE_VALUE);

    // A link to a file outside is neither read, truncated nor removed, and stays itself.
    EXPECT_EQ(open("\\Temp\\filelink", false), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open("\\Temp\\FILELINK", true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(remove("\\Temp\\filelink"));
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_EQ(read_file(base / "outside/secret.txt"), "outside");
    EXPECT_FALSE(file_exists(base / "outside/made"));
    EXPECT_FALSE(file_exists(base / "outside/made.txt"));
    EXPECT_TRUE(file_exists(store + "/Temp/filelink"));
}

TEST_F(DeviceStore, FilesMoveWholeAndAreRemovedOnlyWhenNoOneHoldsThem)
{
    HANDLE writer = open("\\Temp\\data.bin", true);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string bytes = pattern(5000);
    DWORD done = 0;
    EXPECT_TRUE(device_api.CeWriteFile(writer, bytes.data(), 5000, &done, nullptr));
    EXPECT_EQ(done, 5000u);

    // Held by the device side: neither the PC side nor the device side may open or remove it.
    std::string on_disk = store + "/Temp/data.bin";
    EXPECT_EQ(CreateFileA(on_disk.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open("\\temp\\DATA.bin", false), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(remove("\\Temp\\data.bin"));
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_SHARING_VIOLATION);
    device_api.CeCloseHandle(writer);
    EXPECT_EQ(read_file(on_disk), bytes);

    // Held by the PC side: the device side is refused.
    HANDLE pc = CreateFileA(on_disk.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(pc, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open("\\Temp\\data.bin", true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(pc);
    EXPECT_EQ(read_file(on_disk), bytes) << "a refused CREATE_ALWAYS truncates nothing";

    HANDLE reader = open("\\Temp\\data.bin", false);
    char block[2048];
    EXPECT_TRUE(device_api.CeReadFile(reader, block, 2048, &done, nullptr));
    EXPECT_EQ(std::string(block, done), bytes.substr(0, 2048));
    device_api.CeCloseHandle(reader);
    EXPECT_TRUE(remove("\\TEMP\\Data.Bin"));
    EXPECT_FALSE(file_exists(on_disk));
}

TEST_F(DeviceStore, MissingStoreIsADeviceThatIsNotConnected)
{
    device_api.CeRapiUninit();
    const HRESULT not_connected = static_cast<HRESULT>(0x8007048Fu);
    for (const std::string& named : {base / "none", base / "outside/secret.txt", std::string()}) {
        setenv("CE_DEVICE_ROOT", named.c_str(), 1);
        EXPECT_EQ(device_api.CeRapiInit(), not_connected) << named;
        EXPECT_EQ(attributes("\\"), INVALID_FILE_ATTRIBUTES) << "no session: " << named;
    }
}

TEST_F(DeviceStore, DefaultStoreIsMadeOnFirstUseWithTheDevicesFolders)
{
    device_api.CeRapiUninit();
    unsetenv("CE_DEVICE_ROOT");
    std::string saved_home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    struct Case {
        const char* what;
        const char* xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", "xdg", base / "xdg/data/ce-device"},
        {"HOME when XDG_DATA_HOME is unset", nullptr, base / "home/.local/share/ce-device"},
    };
    setenv("HOME", (base / "home").c_str(), 1);
    for (const Case& c : cases) {
        if (c.xdg != nullptr)
            setenv("XDG_DATA_HOME", (base / "xdg/data").c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(device_api.CeRapiInit(), S_OK) << c.what;
        for (const char* folder : {"My Documents", "Temp", "Windows"})
            EXPECT_TRUE(file_exists(c.expected + "/" + folder)) << c.what << ": " << folder;
        EXPECT_TRUE(make_folder("\\Temp\\Mine")) << c.what;
        EXPECT_TRUE(file_exists(c.expected + "/Temp/Mine")) << c.what;
        device_api.CeRapiUninit();
    }
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
    setenv("CE_DEVICE_ROOT", store.c_str(), 1);
    device_api.CeRapiInit();
}

} // namespace
