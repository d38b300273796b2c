// The device store in this process: files moved whole, share mode 0 with the PC side, sessions
// and the default store.
#include "child.h"
#include "device_api.h"
#include "win32.h"

#include <cstdlib>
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

// A store in a temporary folder, with its session open.
class DeviceStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = base / "store";
        mkdir(store.c_str(), 0777);
        mkdir((store + "/Temp").c_str(), 0777);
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

// The store's path rules and codes are checked for both stand-ins by the contract table in
// store_contract_test.cpp; what follows needs calls in this process.

TEST_F(DeviceStore, FilesMoveWholeAndAreRemovedOnlyWhenNoOneHasThemLocked)
{
    HANDLE writer = open("\\Temp\\data.bin", true);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string bytes = pattern(5000);
    DWORD done = 0;
    EXPECT_TRUE(device_api.CeWriteFile(writer, bytes.data(), 5000, &done, nullptr));
    EXPECT_EQ(done, 5000u);

    // Locked by the device side: neither the PC side nor the device side may open or remove it.
    std::string on_disk = store + "/Temp/data.bin";
    EXPECT_EQ(CreateFileA(on_disk.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open("\\temp\\DATA.bin", false), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(remove("\\Temp\\data.bin"));
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_SHARING_VIOLATION);
    device_api.CeCloseHandle(writer);
    EXPECT_EQ(read_file(on_disk), bytes);

    // Locked by the PC side: the device side is refused.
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

TEST_F(DeviceStore, NamesAreStoredInUtf8AndOneWithoutAUtf8FormIsRefused)
{
    // A surrogate pair is one character, four bytes on disk; a lone surrogate has no UTF-8
    // form, so the store refuses the name, though the device would take it.
    const WCHAR pair[] = {u'\\', u'T', u'e', u'm', u'p', u'\\', 0xD83D, 0xDE00, 0};
    EXPECT_TRUE(device_api.CeCreateDirectory(pair, nullptr));
    EXPECT_TRUE(file_exists(store + "/Temp/\xF0\x9F\x98\x80"));
    const WCHAR lone[] = {u'\\', u'T', u'e', u'm', u'p', u'\\', u'a', 0xD83D, 0};
    EXPECT_FALSE(device_api.CeCreateDirectory(lone, nullptr));
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_INVALID_NAME);
}

TEST_F(DeviceStore, WithoutASessionNothingIsReached)
{
    device_api.CeRapiUninit();
    setenv("CE_DEVICE_ROOT", (base / "none").c_str(), 1);
    EXPECT_EQ(device_api.CeRapiInit(), static_cast<HRESULT>(0x8007048Fu));
    EXPECT_EQ(attributes("\\Temp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(device_api.CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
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
    const std::string xdg = base / "xdg/data";
    const Case cases[] = {
        {"XDG_DATA_HOME", xdg.c_str(), base / "xdg/data/ce-device"},
        {"HOME when XDG_DATA_HOME is unset", nullptr, base / "home/.local/share/ce-device"},
        {"HOME when XDG_DATA_HOME is empty", "", base / "home/.local/share/ce-device"},
        {"HOME when XDG_DATA_HOME is relative, which the XDG rules ignore", "data",
         base / "home/.local/share/ce-device"},
        // A store that is there is used as it is: this store makes a new one whole under
        // another name first, so one that is there is whole.
        {"an existing default store", xdg.c_str(), base / "xdg/data/ce-device"},
    };
    setenv("HOME", (base / "home").c_str(), 1);
    int number = 0;
    for (const Case& c : cases) {
        std::string mine = "Mine" + std::to_string(++number);
        if (c.xdg != nullptr)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(device_api.CeRapiInit(), S_OK) << c.what;
        for (const char* folder : {"My Documents", "Temp", "Windows"})
            EXPECT_TRUE(file_exists(c.expected + "/" + folder)) << c.what << ": " << folder;
        EXPECT_TRUE(make_folder("\\Temp\\" + mine)) << c.what;
        EXPECT_TRUE(file_exists(c.expected + "/Temp/" + mine)) << c.what;
        EXPECT_EQ(folder_listing(c.expected.substr(0, c.expected.rfind('/'))), "ce-device/")
            << c.what << ": nothing is left beside the store";
        device_api.CeRapiUninit();
    }
    // An empty CE_DEVICE_ROOT counts as unset: the default store.
    unsetenv("XDG_DATA_HOME");
    setenv("CE_DEVICE_ROOT", "", 1);
    EXPECT_EQ(device_api.CeRapiInit(), S_OK);
    EXPECT_TRUE(make_folder("\\Temp\\Empty"));
    EXPECT_TRUE(file_exists(base / "home/.local/share/ce-device/Temp/Empty"));
    device_api.CeRapiUninit();
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
    setenv("CE_DEVICE_ROOT", store.c_str(), 1);
    device_api.CeRapiInit();
}

}  // namespace
