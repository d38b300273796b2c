// The built executables run as a user runs them, against a device store in a temporary folder,
// on the platform under test.
#include "child.h"
#include "platform_under_test.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string DEVCOPY = platform.devcopy;
const std::string DEVMKDIR = platform.devmkdir;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = folder / "store";
        for (const char* name : {"store", "store/My Documents", "store/Temp", "store/Windows", "pc"})
            mkdir((folder / name).c_str(), 0777);
        pc = folder / "pc";
    }

    struct Run {
        std::string program;
        std::vector<std::string> args;
        bool merged = false;
        rlim_t file_size_limit = RLIM_INFINITY;
        bool connected = true;
        bool no_argv = false;
    };

    // Runs in the PC folder, so that PC paths in the rows are relative.
    Outcome run(const Run& r)
    {
        Outcome outcome = run_child(
            [&] {
                if (chdir(pc.c_str()) != 0)
                    return 126;
                if (r.file_size_limit != RLIM_INFINITY) {
                    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
                    struct rlimit limit = {r.file_size_limit, r.file_size_limit};
                    setrlimit(RLIMIT_FSIZE, &limit);
                }
                platform.exec(r.program, r.args, r.connected ? store : folder / "unplugged", !r.no_argv);
                return 127;
            },
            r.merged);
        // The seconds of a summary depend on the clock; everything else is compared whole.
        static const std::regex seconds(" bytes in [0-9]+ sec(\r?\n)");
        outcome.out = platform.shown(std::regex_replace(outcome.out, seconds, " bytes in N sec$1"));
        outcome.err = platform.shown(outcome.err);
        return outcome;
    }

    Outcome devcopy(const std::string& source, const std::string& dest)
    {
        return run({DEVCOPY, {source, dest}});
    }

    Outcome devmkdir(const std::string& path) { return run({DEVMKDIR, {path}}); }

    TempFolder folder;
    std::string store;
    std::string pc;
};

const std::string NOT_FOUND = "OSError 2: No file was found under that name. \n\n";

TEST_F(EndToEnd, CopiesBothWaysByteForByte)
{
    std::string bytes = pattern(5000);
    write_file(pc + "/src.bin", bytes);
    Outcome to_device = devcopy("pc:src.bin", "ce:\\My Documents");
    EXPECT_EQ(to_device.status, 0);
    EXPECT_EQ(to_device.out, want("Copying PC:src.bin to CE:\\My Documents\\src.bin\n..\n5000 bytes in N sec\n"));
    EXPECT_EQ(to_device.err, "");
    EXPECT_EQ(read_file(store + "/My Documents/src.bin"), bytes);

    Outcome from_device = devcopy("CE:/my documents/SRC.BIN", "PC:back.bin");
    EXPECT_EQ(from_device.status, 0);
    EXPECT_EQ(from_device.out,
              want("Copying CE:\\my documents\\SRC.BIN to PC:back.bin\n..\n5000 bytes in N sec\n"));
    EXPECT_EQ(from_device.err, "");
    EXPECT_EQ(read_file(pc + "/back.bin"), bytes);
}

TEST_F(EndToEnd, PcPathsWithADriveLetterOnWindows)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux has no drive letters; its PC paths are the relative and absolute ones above";
    std::string bytes = pattern(3000);
    write_file(pc + "/src.bin", bytes);
    std::string source = windows_path(pc + "/src.bin");
    Outcome to_device = devcopy("pc:" + source, "ce:\\Temp");
    EXPECT_EQ(to_device.status, 0);
    EXPECT_EQ(to_device.out, want("Copying PC:" + source + " to CE:\\Temp\\src.bin\n.\n3000 bytes in N sec\n"));
    EXPECT_EQ(read_file(store + "/Temp/src.bin"), bytes);

    std::string folder_path = windows_path(pc);
    Outcome from_device = devcopy("ce:\\Temp\\src.bin", "pc:" + folder_path);
    EXPECT_EQ(from_device.status, 0);
    EXPECT_EQ(from_device.out, want("Copying CE:\\Temp\\src.bin to PC:" + folder_path +
                                    "\\src.bin\n.\n3000 bytes in N sec\n"));
    EXPECT_EQ(read_file(pc + "/src.bin"), bytes);
}

TEST_F(EndToEnd, ExistingDestinationHoldsExactlyTheSourceAfterwards)
{
    std::string old_content(9000, 'o');
    write_file(pc + "/src.bin", "new");
    write_file(store + "/Temp/dst.bin", old_content);
    EXPECT_EQ(devcopy("pc:src.bin", "ce:\\Temp\\dst.bin").status, 0);
    EXPECT_EQ(read_file(store + "/Temp/dst.bin"), "new");

    write_file(pc + "/dst.bin", old_content);
    EXPECT_EQ(devcopy("ce:\\Temp\\dst.bin", "pc:dst.bin").status, 0);
    EXPECT_EQ(read_file(pc + "/dst.bin"), "new");
}

TEST_F(EndToEnd, MissingSourceLeavesTheDestinationAlone)
{
    write_file(store + "/Temp/kept.bin", "kept");
    write_file(pc + "/kept.bin", "kept");
    struct Case {
        std::string source;
        std::string dest;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"pc:missing.bin", "ce:\\Temp\\new.bin", "Copying PC:missing.bin to CE:\\Temp\\new.bin\n",
         "missing.bin: " + NOT_FOUND},
        {"pc:missing.bin", "ce:\\Temp\\kept.bin", "Copying PC:missing.bin to CE:\\Temp\\kept.bin\n",
         "missing.bin: " + NOT_FOUND},
        {"ce:\\Temp\\missing.bin", "pc:new.bin", "Copying CE:\\Temp\\missing.bin to PC:new.bin\n",
         "\\Temp\\missing.bin: " + NOT_FOUND},
        {"ce:\\Temp\\missing.bin", "pc:kept.bin", "Copying CE:\\Temp\\missing.bin to PC:kept.bin\n",
         "\\Temp\\missing.bin: " + NOT_FOUND},
    };
    for (const Case& c : cases) {
        Outcome outcome = devcopy(c.source, c.dest);
        EXPECT_EQ(outcome.status, 1) << c.source << " " << c.dest;
        EXPECT_EQ(outcome.out, want(c.out));
        EXPECT_EQ(outcome.err, want(c.err));
    }
    EXPECT_FALSE(file_exists(store + "/Temp/new.bin"));
    EXPECT_FALSE(file_exists(pc + "/new.bin"));
    EXPECT_EQ(read_file(store + "/Temp/kept.bin"), "kept");
    EXPECT_EQ(read_file(pc + "/kept.bin"), "kept");
}

TEST_F(EndToEnd, FullPcDeviceFailsTheWriteAndIsNotRemoved)
{
    if (platform.windows)
        GTEST_SKIP() << "Windows has no full device; Wine would reach Linux's /dev/full, and "
                        "Windows' DeleteFileA, unlike the stand-in, would then remove it";
    write_file(store + "/Temp/data.bin", pattern(5000));
    Outcome outcome = devcopy("ce:\\Temp\\data.bin", "pc:/dev/full");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "Copying CE:\\Temp\\data.bin to PC:\\dev\\full\n");
    EXPECT_EQ(outcome.err, "Write: OSError 112: There is no space left on the disk. \n\n"
                           "Delete: OSError 5: Access to it is not allowed. \n\n");
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(EndToEnd, WriteFailingAfterSomeBlocksPutsStandardOutputFirstInOneFile)
{
    // A file size limit of two blocks makes the third write fail, on either side.
    write_file(pc + "/src.bin", pattern(3 * 2048 + 5));
    write_file(store + "/Temp/src.bin", pattern(3 * 2048 + 5));
    const std::string too_large =
        "Write: OSError " + platform.too_large_code + ": The file is larger than the system allows. \n\n";
    Outcome to_device = run({DEVCOPY, {"pc:src.bin", "ce:\\Windows"}, true, 2 * 2048});
    EXPECT_EQ(to_device.status, 1);
    EXPECT_EQ(to_device.out, want("Copying PC:src.bin to CE:\\Windows\\src.bin\n..\n" + too_large));
    EXPECT_FALSE(file_exists(store + "/Windows/src.bin"));

    Outcome from_device = run({DEVCOPY, {"ce:\\Temp\\src.bin", "pc:dst.bin"}, true, 2 * 2048});
    EXPECT_EQ(from_device.status, 1);
    EXPECT_EQ(from_device.out, want("Copying CE:\\Temp\\src.bin to PC:dst.bin\n..\n" + too_large));
    EXPECT_FALSE(file_exists(pc + "/dst.bin"));
}

TEST_F(EndToEnd, SessionThatCannotOpenIsReportedInTheToolsOwnWords)
{
    Outcome copy = run({DEVCOPY, {"pc:a", "ce:b"}, false, RLIM_INFINITY, false});
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.out, "");
    EXPECT_EQ(copy.err, want("CeRapiInit: 0x8007048f\n"));

    Outcome mkdir_run = run({DEVMKDIR, {"\\x"}, false, RLIM_INFINITY, false});
    EXPECT_EQ(mkdir_run.status, 1);
    EXPECT_EQ(mkdir_run.out, want("Creating directory \\x\n"));
    EXPECT_EQ(mkdir_run.err, want("CeRapiInit: 0x8007048f\n"));
}

TEST_F(EndToEnd, UsageNamesTheToolAsItWasStarted)
{
    Outcome copy = run({DEVCOPY, {"pc:a"}});
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.out, "");
    EXPECT_EQ(copy.err, want("Usage: " + platform.started_as(DEVCOPY) +
                             " <srcpath> <destpath>\nPaths must have prefix ce: or pc:\n"));
    Outcome mkdir_run = run({DEVMKDIR, {}});
    EXPECT_EQ(mkdir_run.status, 1);
    EXPECT_EQ(mkdir_run.err, want("Usage: " + platform.started_as(DEVMKDIR) + " <dirname>\n"));
}

TEST_F(EndToEnd, StartedWithNoWordsAtAllTheUsageHasNoNameAndNothingCrashes)
{
    if (platform.windows)
        GTEST_SKIP() << "a Windows program always has its first word: the C runtime makes it "
                        "from the command line, and Wine starts the program by its name";
    Outcome nameless = run({DEVMKDIR, {}, false, RLIM_INFINITY, true, true});
    EXPECT_EQ(nameless.status, 1);
    EXPECT_EQ(nameless.err, "Usage:  <dirname>\n");
}

TEST_F(EndToEnd, DevmkdirCreatesOneDirectoryOrReportsTheDevicesRefusal)
{
    struct Case {
        const char* what;
        std::string path;
        std::string announced;  // on Linux the bytes of the path, the ANSI code page being UTF-8
        int status;
        std::string err;
    };
    const std::string non_ascii = "\\Temp\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC";
    const Case cases[] = {
        {"a new directory", "/Temp/New", "\\Temp\\New", 0, ""},
        {"one that exists, named in another case", "\\TEMP\\new", "\\TEMP\\new", 1,
         "CreateDirectory: OSError 183: Something of that name exists already, so it cannot be created. \n\n"},
        {"a missing parent", "\\Temp\\None\\New", "\\Temp\\None\\New", 1,
         "CreateDirectory: OSError 3: No such path could be found. \n\n"},
        {"a ce: prefix is a name the device refuses", "ce:\\x", "ce:\\x", 1,
         "CreateDirectory: OSError 123: The file name, folder name or volume label is not well formed. \n\n"},
        // Wine gives the program its arguments in the ANSI code page, Windows-1252 here.
        {"a name outside ASCII", non_ascii,
         platform.windows ? std::string("\\Temp\\Gr\xFC\xDF\x80") : non_ascii, 0, ""},
    };
    for (const Case& c : cases) {
        Outcome outcome = devmkdir(c.path);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.out, want("Creating directory " + c.announced + "\n")) << c.what;
        EXPECT_EQ(outcome.err, want(c.err)) << c.what;
    }
    EXPECT_TRUE(file_exists(store + "/Temp/New"));
    EXPECT_TRUE(file_exists(store + "/Temp/Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC")) << "stored in UTF-8";
}

TEST_F(EndToEnd, DevmkdirAnnouncementComesBeforeTheRefusalInOneFile)
{
    Outcome outcome = run({DEVMKDIR, {"\\Windows"}, true});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, want("Creating directory \\Windows\n"
                                "CreateDirectory: OSError 183: Something of that name exists already, so "
                                "it cannot be created. \n\n"));
}

TEST_F(EndToEnd, CopyPastTwoGibibytesCountsEveryByte)
{
    // A sparse source: 2^31 + 1 bytes, with a mark at its end to show the last block arrived.
    const long long size = (1LL << 31) + 1;
    std::string source = pc + "/huge.bin";
    write_file(source, "");
    ASSERT_EQ(truncate(source.c_str(), size - 3), 0);
    {
        FILE* file = std::fopen(source.c_str(), "ab");
        std::fputs("end", file);
        std::fclose(file);
    }
    Outcome outcome = devcopy("pc:huge.bin", "ce:\\Temp");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    std::string expected = want("Copying PC:huge.bin to CE:\\Temp\\huge.bin\n" +
                                std::string(static_cast<std::size_t>(size / 2048), '.') + "\n" +
                                std::to_string(size) + " bytes in N sec\n");
    EXPECT_TRUE(outcome.out == expected) << "standard output differs; its end: "
                                         << outcome.out.substr(outcome.out.size() - 40);
    std::string copy = store + "/Temp/huge.bin";
    struct stat info;
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    FILE* file = std::fopen(copy.c_str(), "rb");
    std::fseek(file, -3, SEEK_END);
    char tail[4] = {};
    EXPECT_EQ(std::fread(tail, 1, 3, file), 3u);
    std::fclose(file);
    EXPECT_STREQ(tail, "end");
    unlink(copy.c_str());
}

} // namespace
