// The error line, the OS error text, path buffers and the streams' buffering.
#include "child.h"
#include "error_lines.h"
#include "paths.h"
#include "report.h"
#include "scripted_device.h"
#include "streams.h"
#include "test_code_page.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Reports : public ::testing::Test {
protected:
    void SetUp() override { reset_scripted_device(); }
};

struct TextCase {
    const char* what;
    DWORD code;
    std::string text;
};

// Each case names the fault it would catch.
const TextCase text_cases[] = {
    {"a code without text leaves the prefix alone, ending in its blank", 4660, "OSError 4660: "},
    {"a text's CR LF ending becomes a blank and a line feed", 2, os_error_text_of(2)},
    {"code 0 is looked up like any other", 0, os_error_text_of(0)},
    {"every line of a text of several lines keeps its line feed; insertions stay as they are", 34,
     "OSError 34: The wrong disk is in the drive. \nPut %2 (serial number %3) into drive %1. \n"},
    {"a code with the top bit set prints negative and is still looked up unchanged", 0x8007048F,
     "OSError -2147023729: The device is not connected. \n"},
    {"the most negative code fits the prefix", 0x80000000, "OSError -2147483648: "},
    {"a text too long for its place leaves the prefix alone, whatever the lookup wrote there",
     0x20000001, "OSError 536870913: "},
    {"a text outside ASCII reaches the report in the OEM code page, on Linux the locale's UTF-8",
     0x20000002, "OSError 536870914: Das Ger\xC3\xA4t antwortet nicht. \n"},
};

TEST_F(Reports, OsErrorTextIsThePrefixThenTheSystemText)
{
    for (const TextCase& c : text_cases)
        EXPECT_EQ(os_error_text(c.code), std::string(c.text)) << c.what;
}

TEST_F(Reports, ErrorLineEndsInAnEmptyLineAfterACrLfTextAndInOneLineFeedWithout)
{
    Outcome outcome = run_child([] {
        SetLastError(ERROR_FILE_NOT_FOUND);
        report_host_error("%s", "C:\\missing.txt");
        SetLastError(4660);
        report_host_error("Read");
        return 0;
    });
    EXPECT_EQ(outcome.err, "C:\\missing.txt: " + os_error(2) + "Read: OSError 4660: \n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(Reports, TwoReportsInARowEachCarryTheirOwnText)
{
    Outcome outcome = run_child([] {
        scripted_device().last_error = ERROR_ALREADY_EXISTS;
        report_device_error("CreateDirectory");
        SetLastError(ERROR_DISK_FULL);
        report_host_error("Write");
        return 0;
    });
    EXPECT_EQ(outcome.err, "CreateDirectory: " + os_error(183) + "Write: " + os_error(112));
}

TEST_F(Reports, DeviceReporterPrintsTheCodeTheCallerReadFirst)
{
    Outcome outcome = run_child([] {
        scripted_device().last_error = ERROR_PATH_NOT_FOUND;
        if (device_api.CeGetLastError() != ERROR_FILE_NOT_FOUND)
            report_device_error("CeGetFileAttributes");
        return 0;
    });
    EXPECT_EQ(outcome.err, "CeGetFileAttributes: " + os_error(3));
    // Reading the code twice went to the device twice, and nothing else did.
    EXPECT_EQ(device_trace(), "GetLastError GetLastError");
}

TEST_F(Reports, MessageIsCutAt511Characters)
{
    Outcome outcome = run_child([] {
        std::string long_message(600, 'm');
        SetLastError(4660);
        report_host_error("%s", long_message.c_str());
        return 0;
    });
    EXPECT_EQ(outcome.err, std::string(511, 'm') + ": OSError 4660: \n");
}

TEST_F(Reports, FatalReportsEndWithStatusOneAfterStandardOutput)
{
    struct Case {
        const char* what;
        bool device;
    };
    for (Case c : {Case{"host", false}, Case{"device", true}}) {
        reset_scripted_device();
        Outcome outcome = run_child(
            [&]() -> int {
                start_streams();
                std::printf("announced\n");
                SetLastError(ERROR_ACCESS_DENIED);
                scripted_device().last_error = ERROR_ACCESS_DENIED;
                if (c.device)
                    fatal_device_error("%s", "\\Temp\\x");
                fatal_host_error("%s", "\\Temp\\x");
            },
            true);
        // What was on standard output still comes out. The order of the two streams at exit
        // is shown by the end-to-end tests: this test binary links iostream, whose own exit
        // flushes standard output first and would hide a fault in the tools' order.
        EXPECT_EQ(outcome.out, "announced\n\\Temp\\x: " + os_error(5)) << c.what;
        EXPECT_EQ(outcome.status, 1) << c.what;
    }
}

TEST_F(Reports, ToBackslashesTurnsEverySlashAndNothingElse)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain.txt", "plain.txt"},
        {"///", "\\\\\\"},
        {"/a//b\\c/", "\\a\\\\b\\c\\"},
        {"C:/x\\y/z.txt", "C:\\x\\y\\z.txt"},
        {"\xC3\xA9/\xE2\x82\xAC", "\xC3\xA9\\\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        to_backslashes(path.data());
        EXPECT_EQ(path, c.expected) << c.path;
    }
}

// Under code page 932 a byte 0x5C after a lead byte is half of a character (\x95\x5C is one),
// so a base name cut there would name another file. Under the stand-in's own code page, UTF-8,
// no byte of a character of several is 0x5C: only the 932 table can show the walk.
TEST_F(Reports, BaseNameBeginsAfterTheLastBackslashCharacter)
{
    struct Case {
        const char* what;
        bool code_page_932;
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"no backslash: the whole path", false, "keep.txt", "keep.txt"},
        {"after the last of several", false, "a\\b\\c.txt", "c.txt"},
        {"empty after a trailing backslash", false, "dir\\", ""},
        {"UTF-8 has no lead bytes", false, "\xE8\xA1\xA8\\keep.txt", "keep.txt"},
        {"932: a trail byte 0x5C is no separator", true, "\x95\x5Ckeep.txt", "\x95\x5Ckeep.txt"},
        {"932: after a folder, the name whole", true, "dir\\\x83\x5C\x83\x74\x83\x67.txt",
         "\x83\x5C\x83\x74\x83\x67.txt"},
        {"932: a folder ending in such a character", true, "\x95\x5C\\keep.txt", "keep.txt"},
        {"932: a real backslash after a pair", true, "\x95\x5C\\\x95\x5C", "\x95\x5C"},
        {"932: a trail byte 0x7C", true, "\x83\x7C.txt", "\x83\x7C.txt"},
        {"932: a lead byte at the end takes no NUL along", true, "a\\\x95", "\x95"},
        {"932: a single-byte katakana is no lead byte", true, "\xB1\\b", "b"},
    };
    for (const Case& c : cases) {
        use_lead_bytes_of_932(c.code_page_932);
        EXPECT_EQ(std::string(base_name(c.path)), c.base) << c.what;
    }
    use_lead_bytes_of_932(false);
}

TEST_F(Reports, TakePathHoldsMaxPathLessOneAndRefusesMore)
{
    std::string fits(MAX_PATH - 1, 'a');
    char buffer[MAX_PATH];
    copy_path(buffer, fits.c_str());
    EXPECT_EQ(std::string(buffer), fits);

    Outcome outcome = run_child([] {
        std::string too_long(MAX_PATH, 'b');
        char small[MAX_PATH];
        copy_path(small, too_long.c_str());
        return 0;
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string(MAX_PATH, 'b') + ": " + os_error(206));
}

// _exit skips every flush, so what comes out was written by the print itself.
TEST_F(Reports, StreamsAreBufferedInBlocksWhenRedirected)
{
    Outcome outcome = run_child([]() -> int {
        start_streams();
        std::fputs(std::string(5000, 'o').c_str(), stdout);
        std::fputs("lost", stderr);
        _exit(0);
    });
    EXPECT_EQ(outcome.out, std::string(4096, 'o'));
    EXPECT_EQ(outcome.err, "");
}

TEST_F(Reports, StreamsAreUnbufferedOnATerminal)
{
    int terminal = -1;
    std::fflush(nullptr);
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        start_streams();
        std::fputs("out;", stdout);
        std::fputs("err;", stderr);
        _exit(0);
    }
    std::string seen = read_to_end(terminal);
    close(terminal);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(seen, "out;err;");
}

}  // namespace
