// The device store in this process: files moved whole, share mode 0 with the PC side, sessions
// and the default store.
#include "child.h"
#include "device_api.h"
#include "failing_calls.h"
#include "win32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

TEST_F(DeviceStore, AFileThisProcessHoldsIsRefusedOnEitherSideWhateverLockTheFileSystemGives)
{
    // Share mode 0 between the handles of one process needs no lock: where every flock fails
    // as a file system without locks fails it, a file that either side holds open is refused
    // to every other open and removal on either side (32), and nothing empties it. A copy from
    // a PC link into the store onto the file it leads to is one such pair, either way.
    const std::string on_disk = store + "/Temp/data.bin";
    const struct {
        const char* what;
        int error;  // what every flock fails with; 0: locks work
    } file_systems[] = {
        {"locks that work", 0},
        {"a server without a lock manager", ENOLCK},
        {"a file system without flock", EOPNOTSUPP},
        {"a file system that takes no flock of this kind", EINVAL},
        {"NFS, which refuses both kinds here", EBADF},
    };
    const char* const HOLDERS[] = {"device reader", "device writer", "PC reader", "PC writer"};
    for (const auto& fs : file_systems) {
        Outcome outcome = run_child([&]() -> int {
            if (fs.error != 0 && !fail_calls({{SYS_flock, fs.error}}))
                return 2;
            auto pc_open = [&](bool write) {
                return CreateFileA(on_disk.c_str(), write ? GENERIC_WRITE : GENERIC_READ, 0,
                                   nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            };
            // Each other call, with the code it leaves (0: it was done).
            const std::function<DWORD()> others[] = {
                [&] {
                    HANDLE file = open("\\Temp\\data.bin", false);
                    return file == INVALID_HANDLE_VALUE ? device_api.CeGetLastError()
                                                        : (device_api.CeCloseHandle(file), 0u);
                },
                [&] {
                    HANDLE file = open("\\Temp\\data.bin", true);
                    return file == INVALID_HANDLE_VALUE ? device_api.CeGetLastError()
                                                        : (device_api.CeCloseHandle(file), 0u);
                },
                [&] {
                    HANDLE file = pc_open(false);
                    return file == INVALID_HANDLE_VALUE ? GetLastError() : (CloseHandle(file), 0u);
                },
                [&] {
                    HANDLE file = pc_open(true);
                    return file == INVALID_HANDLE_VALUE ? GetLastError() : (CloseHandle(file), 0u);
                },
                [&] { return remove("\\Temp\\data.bin") ? 0u : device_api.CeGetLastError(); },
                [&] { return DeleteFileA(on_disk.c_str()) ? 0u : GetLastError(); },
            };
            for (int holder = 0; holder < 4; ++holder) {
                bool device = holder < 2;
                bool write = holder % 2 == 1;
                write_file(on_disk, "kept");
                // Each holder opens the file that the one before it closed.
                HANDLE held = device ? open("\\Temp\\data.bin", write) : pc_open(write);
                if (held == INVALID_HANDLE_VALUE)
                    return 3;
                std::printf("%s:", HOLDERS[holder]);
                for (const auto& other : others)
                    std::printf(" %u", static_cast<unsigned>(other()));
                std::printf(" %s\n", !file_exists(on_disk)                         ? "removed"
                                     : read_file(on_disk) == (write ? "" : "kept") ? "as it was"
                                                                                   : "changed");
                if (!(device ? device_api.CeCloseHandle(held) : CloseHandle(held)))
                    return 4;
            }
            return 0;
        });
        if (outcome.status == 2)
            GTEST_SKIP() << "the kernel takes no seccomp filter";
        std::string expected;
        for (const char* holder : HOLDERS)
            expected += std::string(holder) + ": 32 32 32 32 32 32 as it was\n";
        EXPECT_EQ(outcome.status, 0) << fs.what;
        EXPECT_EQ(outcome.out, expected) << fs.what;
    }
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

// The names of a folder_listing.
std::vector<std::string> names_of(const std::string& listing)
{
    std::vector<std::string> names;
    for (std::size_t at = 0, end; (end = listing.find('/', at)) != std::string::npos; at = end + 1)
        names.push_back(listing.substr(at, end - at));
    return names;
}

TEST_F(DeviceStore, ANewFileMadeUnderANameOfItsOwnIsNeitherBlockedByOneLeftNorLeavesOneToSee)
{
    // Without O_TMPFILE a new file is made under a name of its own beside its place and renamed
    // into place, or linked where the file system has no rename that refuses to replace. Each
    // step makes a file in a child in which the calls named fail: its status is 0 when the file
    // is made with its bytes, else the low byte of the store's code.
    auto make_file = [this](const std::string& path, std::initializer_list<FailingCall> failing,
                            const std::function<void()>& first) {
        return run_child([&]() -> int {
                   first();
                   if (!fail_calls(failing))
                       return 255;
                   HANDLE file = open(path, true);
                   DWORD done = 0;
                   if (file == INVALID_HANDLE_VALUE ||
                       !device_api.CeWriteFile(file, "bytes", 5, &done, nullptr) ||
                       !device_api.CeCloseHandle(file))
                       return static_cast<int>(device_api.CeGetLastError() & 0xFF);
                   return 0;
               })
            .status;
    };
    const FailingCall no_tmpfile = {SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};
    std::string temp = store + "/Temp";

    // Names that a killed run with the same process id would have left, as every run of a PID
    // namespace has it: they must not stand in the way.
    auto leave_names_of_this_id = [&] {
        for (int made = 1; made <= 4; ++made)
            write_file(
                temp + "/.~devtools-" + std::to_string(getpid()) + "-" + std::to_string(made), "");
    };
    int status = make_file("\\Temp\\new.bin", {no_tmpfile}, leave_names_of_this_id);
    if (status == 255)
        GTEST_SKIP() << "the kernel takes no seccomp filter";
    EXPECT_EQ(status, 0) << "the code's low byte";
    EXPECT_EQ(read_file(temp + "/new.bin"), "bytes");

    // Named by the rename alone, with no second name at any moment: a link would fail here.
    EXPECT_EQ(make_file("\\Temp\\renamed.bin", {no_tmpfile, {SYS_linkat, EIO}}, [] {}), 0);
    EXPECT_EQ(read_file(temp + "/renamed.bin"), "bytes");
    // Where the file system has no such rename (EINVAL), the file is linked into place.
    EXPECT_EQ(make_file("\\Temp\\linked.bin", {no_tmpfile, {SYS_renameat2, EINVAL}}, [] {}), 0);
    EXPECT_EQ(read_file(temp + "/linked.bin"), "bytes");

    // A run that ends before it removes its own name (here its rename, link and removal fail)
    // leaves that name, and the device reaches nothing under it.
    std::vector<std::string> before = names_of(folder_listing(temp));
    EXPECT_NE(make_file("\\Temp\\other.bin",
                        {no_tmpfile, {SYS_renameat2, EIO}, {SYS_linkat, EIO}, {SYS_unlinkat, EIO}},
                        [] {}),
              0);
    std::vector<std::string> left;
    for (const std::string& name : names_of(folder_listing(temp))) {
        if (std::find(before.begin(), before.end(), name) == before.end())
            left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << "Temp holds " << folder_listing(temp);
    EXPECT_EQ(attributes("\\Temp\\" + left[0]), INVALID_FILE_ATTRIBUTES)
        << "the device reaches " << left[0];
    EXPECT_FALSE(file_exists(temp + "/other.bin"));
}

TEST_F(DeviceStore, AFileThatARunKilledBetweenItsLinkAndItsRemovalLeftIsWrittenAndRemoved)
{
    // Where the file system has no rename that refuses to replace, a run killed between the link
    // and the removal of its own name leaves a file with two names: its own name, which no
    // device path reaches, is no other name of the file, and never makes it refused (5). A
    // file with another name that is no such name stays refused.
    std::string temp = store + "/Temp";
    for (const char* own : {".~devtools:0123456789abcdef", ".~devtools-fedcba9876543210"}) {
        SCOPED_TRACE(own);
        write_file(temp + "/left.bin", "old");
        ASSERT_EQ(link((temp + "/left.bin").c_str(), (temp + "/" + own).c_str()), 0);
        HANDLE file = open("\\Temp\\left.bin", true);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << device_api.CeGetLastError();
        DWORD done = 0;
        EXPECT_TRUE(device_api.CeWriteFile(file, "new", 3, &done, nullptr));
        EXPECT_TRUE(device_api.CeCloseHandle(file));
        EXPECT_EQ(read_file(temp + "/left.bin"), "new");
        EXPECT_EQ(folder_listing(temp), "left.bin/");
        // And the removal after a failed copy.
        ASSERT_EQ(link((temp + "/left.bin").c_str(), (temp + "/" + own).c_str()), 0);
        EXPECT_TRUE(remove("\\Temp\\left.bin")) << device_api.CeGetLastError();
        EXPECT_EQ(folder_listing(temp), "");
    }
    // Names that are not quite its own: another name that someone gave the file.
    for (const char* other : {".~devtools:0123456789abcdeX", ".~devtools:0123456789abcde",
                              ".~devtools_0123456789abcdef", "left.bin.bak"}) {
        SCOPED_TRACE(other);
        write_file(temp + "/left.bin", "old");
        ASSERT_EQ(link((temp + "/left.bin").c_str(), (temp + "/" + other).c_str()), 0);
        EXPECT_EQ(open("\\Temp\\left.bin", true), INVALID_HANDLE_VALUE);
        EXPECT_EQ(device_api.CeGetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(remove("\\Temp\\left.bin"));
        EXPECT_EQ(read_file(temp + "/" + other), "old");
        unlink((temp + "/" + other).c_str());
        unlink((temp + "/left.bin").c_str());
    }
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
        bool left_over = false;  // interrupted first uses left their temporary stores there
    };
    const std::string xdg = base / "xdg/data";
    const std::string left = base / "left/data";
    const Case cases[] = {
        {"XDG_DATA_HOME", xdg.c_str(), base / "xdg/data/ce-device"},
        {"XDG_DATA_HOME, where interrupted first uses left temporary stores", left.c_str(),
         base / "left/data/ce-device", true},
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
        std::string parent = c.expected.substr(0, c.expected.rfind('/'));
        if (c.left_over) {
            // One stopped before its first folder, one after two of them.
            std::filesystem::create_directories(parent + "/ce-device.new-Ab12Cd");
            std::filesystem::create_directories(parent + "/ce-device.new-Xy34Zw/My Documents");
            std::filesystem::create_directories(parent + "/ce-device.new-Xy34Zw/Temp");
        }
        EXPECT_EQ(device_api.CeRapiInit(), S_OK) << c.what;
        for (const char* folder : {"My Documents", "Temp", "Windows"})
            EXPECT_TRUE(file_exists(c.expected + "/" + folder)) << c.what << ": " << folder;
        EXPECT_TRUE(make_folder("\\Temp\\" + mine)) << c.what;
        EXPECT_TRUE(file_exists(c.expected + "/Temp/" + mine)) << c.what;
        EXPECT_EQ(folder_listing(parent), "ce-device/")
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

TEST_F(DeviceStore, ARelativeHomeIsNoPlaceForTheDefaultStore)
{
    // As a relative XDG_DATA_HOME, a relative HOME would put the store wherever the tool was
    // started: there is no default store then, and nothing is made.
    Outcome outcome = run_child([&]() -> int {
        device_api.CeRapiUninit();
        unsetenv("CE_DEVICE_ROOT");
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", "home", 1);
        if (chdir(base.path().c_str()) != 0)
            return 2;
        return device_api.CeRapiInit() == static_cast<HRESULT>(0x8007048Fu) ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0) << "CeRapiInit gave a session, or no answer";
    EXPECT_EQ(folder_listing(base.path()), "store/");
}

TEST_F(DeviceStore, AFirstUseWaitsForOneUnderWayAndRemovesNothingOfIt)
{
    // Another run is making the default store: its temporary store is there, and it holds the
    // lock of the folder that holds them. A first use meanwhile waits for it, and then uses the
    // store it made.
    std::string parent = base / "busy/data";
    std::filesystem::create_directories(parent + "/ce-device.new-Mk56Ng");
    for (const char* name : {"My Documents", "Temp", "Windows"})
        mkdir((parent + "/ce-device.new-Mk56Ng/" + name).c_str(), 0777);
    int maker = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(maker, 0);
    ASSERT_EQ(flock(maker, LOCK_EX), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(maker);  // the lock is the other run's, not this one's
        device_api.CeRapiUninit();
        unsetenv("CE_DEVICE_ROOT");
        setenv("XDG_DATA_HOME", parent.c_str(), 1);
        _exit(device_api.CeRapiInit() == S_OK && make_folder("\\Temp\\Mine") ? 0 : 1);
    }
    EXPECT_TRUE(inside_system_call(child, SYS_flock, parent)) << "the first use did not wait";
    EXPECT_TRUE(file_exists(parent + "/ce-device.new-Mk56Ng/Temp"));
    // The other run puts its store in place and is done.
    EXPECT_EQ(rename((parent + "/ce-device.new-Mk56Ng").c_str(), (parent + "/ce-device").c_str()),
              0);
    close(maker);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(file_exists(parent + "/ce-device/Temp/Mine"));
    EXPECT_EQ(folder_listing(parent), "ce-device/");
}

TEST_F(DeviceStore, WhereTheFolderCannotBeLockedAFirstUseRemovesNothingThatIsThere)
{
    // Without flock (NFS locks no folder; a file system without it) a first use cannot know
    // whether a temporary store beside its place is another run's, still being made, or one an
    // ended run left: it makes its own and leaves that one as it is.
    std::string parent = base / "unlocked/data";
    std::filesystem::create_directories(parent + "/ce-device.new-Mk56Ng/Temp");
    for (int error : {ENOLCK, EOPNOTSUPP, EINVAL, EBADF}) {
        SCOPED_TRACE(error);
        std::filesystem::remove_all(parent + "/ce-device");
        Outcome outcome = run_child([&] {
            device_api.CeRapiUninit();
            unsetenv("CE_DEVICE_ROOT");
            setenv("XDG_DATA_HOME", parent.c_str(), 1);
            if (!fail_calls({{SYS_flock, error}}))
                return 2;
            return device_api.CeRapiInit() == S_OK && make_folder("\\Temp\\Mine") ? 0 : 1;
        });
        if (outcome.status == 2)
            GTEST_SKIP() << "the kernel takes no seccomp filter";
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(file_exists(parent + "/ce-device/Temp/Mine"));
        EXPECT_EQ(folder_listing(parent), "ce-device/ce-device.new-Mk56Ng/");
        EXPECT_EQ(folder_listing(parent + "/ce-device.new-Mk56Ng"), "Temp/");
    }
}

}  // namespace
