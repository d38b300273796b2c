// The end-to-end runs of devmkdir.
#include "end_to_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const std::string NON_ASCII = "\\Temp\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC";

const ToolRow devmkdir_rows[] = {
    {.what = "a new directory, named with slashes",
     .program = DEVMKDIR,
     .args = {"/Temp/New"},
     .out = "Creating directory \\Temp\\New\n",
     .after = {{"store/Temp/New", FOLDER}}},
    // A separator after the last name names it as a folder, which is what devmkdir makes: the
    // name is as good as without it, as CreateDirectory takes it on Windows.
    {.what = "a new directory named with a separator after it",
     .program = DEVMKDIR,
     .args = {"\\Temp\\New\\"},
     .out = "Creating directory \\Temp\\New\\\n",
     .after = {{"store/Temp/New", EMPTY_FOLDER}}},
    {.what = "a new directory named with slashes and one after it",
     .program = DEVMKDIR,
     .args = {"/Temp/New/"},
     .out = "Creating directory \\Temp\\New\\\n",
     .after = {{"store/Temp/New", EMPTY_FOLDER}}},
    {.what = "one that exists, named in another case",
     .program = DEVMKDIR,
     .files = {{"store/Temp/new/", ""}},
     .args = {"\\TEMP\\NEW"},
     .status = 1,
     .out = "Creating directory \\TEMP\\NEW\n",
     .err = "CreateDirectory: " + os_error(183),
     .after = {{"store/Temp/NEW", ABSENT}}},
    {.what = "a missing parent",
     .program = DEVMKDIR,
     .args = {"\\Temp\\None\\New"},
     .status = 1,
     .out = "Creating directory \\Temp\\None\\New\n",
     .err = "CreateDirectory: " + os_error(3),
     .after = {{"store/Temp/None", ABSENT}}},
    {.what = "a ce: prefix is a name the device refuses",
     .program = DEVMKDIR,
     .args = {"ce:\\x"},
     .status = 1,
     .out = "Creating directory ce:\\x\n",
     .err = "CreateDirectory: " + os_error(123)},
    // Wine gives the program its arguments in the ANSI code page, Windows-1252 here; on Linux
    // the announcement has the bytes of the path, the ANSI code page being UTF-8.
    {.what = "a name outside ASCII, stored in UTF-8",
     .program = DEVMKDIR,
     .args = {NON_ASCII},
     .out = "Creating directory " +
            (platform.windows ? std::string("\\Temp\\Gr\xFC\xDF\x80") : NON_ASCII) + "\n",
     .after = {{"store/Temp/Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC", FOLDER}}},
    {.what = "the announcement comes before the refusal in one file",
     .program = DEVMKDIR,
     .args = {"\\Windows"},
     .status = 1,
     .out = "Creating directory \\Windows\nCreateDirectory: " + os_error(183),
     .merged = true},
    {.what = "without a session the announcement is made already",
     .program = DEVMKDIR,
     .args = {"\\x"},
     .status = 1,
     .out = "Creating directory \\x\n",
     .err = "CeRapiInit: 0x8007048f\n",
     .connected = false},
    {.what = "usage names the tool as it was started, and nothing is announced",
     .program = DEVMKDIR,
     .status = 1,
     .err = "Usage: {TOOL} <dirname>\n"},
};

TEST_F(EndToEnd, DevmkdirRows)
{
    run_rows(devmkdir_rows);
}

TEST_F(EndToEnd, StartedWithNoWordsAtAllTheUsageHasNoNameAndNothingCrashes)
{
    if (platform.windows)
        GTEST_SKIP() << "a Windows program always has its first word: the C runtime makes it "
                        "from the command line, and Wine starts the program by its name";
    Outcome nameless = run({.program = DEVMKDIR, .no_argv = true});
    EXPECT_TRUE(ended_with(nameless, 1));
    EXPECT_EQ(nameless.err, "Usage:  <dirname>\n");
}

TEST_F(EndToEnd, DevmkdirDoesNotWaitForACopyHeldInTheSameFolder)
{
    if (platform.windows)
        GTEST_SKIP() << "the stand-in RAPI.dll takes no lock on a folder; the Linux store does";
    // A copy makes its new file with the file's folder locked, and keeps the file open to its
    // end; the lock must go once the file is made, the root's too, whose descriptor the store
    // keeps for the whole session. The copy's source is a pipe whose writer stays silent, so
    // that the copy waits in its read while devmkdir makes a folder beside the new file.
    std::string fifo = pc + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const struct {
        std::string copy_to;
        std::string folder;
        std::string new_file;  // the copy's destination and the folder, in the store
        std::string new_folder;
    } cases[] = {
        {"ce:\\a", "\\b", store + "/a", store + "/b"},
        {"ce:\\Temp\\a", "\\Temp\\b", store + "/Temp/a", store + "/Temp/b"},
    };
    for (const auto& c : cases) {
        int writer = open(fifo.c_str(), O_RDWR);
        int copy_output = open((folder / "copy.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        pid_t copy = start({.program = DEVCOPY,
                            .args = {"pc:pipe", c.copy_to},
                            .merged = true,
                            .output = copy_output});
        close(copy_output);
        ASSERT_TRUE(inside_system_call(copy, SYS_read, fifo)) << c.copy_to << ": no read waits";
        pid_t maker = start({.program = DEVMKDIR, .args = {c.folder}});
        EXPECT_TRUE(ends_with(maker, std::chrono::seconds(5), 0))
            << c.folder << ": devmkdir waits for the copy to " << c.copy_to;
        EXPECT_TRUE(file_exists(c.new_folder)) << c.folder;
        EXPECT_TRUE(inside_system_call(copy, SYS_read, fifo)) << c.copy_to << ": the copy ended";
        close(writer);
        EXPECT_TRUE(ends_with(copy, std::chrono::seconds(5), 0)) << read_file(folder / "copy.out");
        EXPECT_EQ(size_of(c.new_file), 0) << c.copy_to;
    }
}

}  // namespace
