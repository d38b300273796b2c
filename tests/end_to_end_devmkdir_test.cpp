// The end-to-end runs of devmkdir.
#include "end_to_end.h"

namespace {

const std::string NON_ASCII = "\\Temp\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC";

const ToolRow devmkdir_rows[] = {
    {.what = "a new directory, named with slashes",
     .program = DEVMKDIR,
     .args = {"/Temp/New"},
     .out = "Creating directory \\Temp\\New\n",
     .after = {{"store/Temp/New", FOLDER}}},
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
    EXPECT_EQ(nameless.status, 1);
    EXPECT_EQ(nameless.err, "Usage:  <dirname>\n");
}

}  // namespace
