// devmkdir against the scripted device.
#include "child.h"
#include "devmkdir.h"
#include "error_lines.h"
#include "scripted_device.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Devmkdir : public ::testing::Test {
protected:
    void SetUp() override { reset_scripted_device(); }

    static Outcome devmkdir(const std::vector<std::string>& words, bool merged = false)
    {
        return run_child(
            [&] {
                Args args(words);
                return devmkdir_main(args.argc(), args.argv());
            },
            merged);
    }

    static std::string created_path() { return scripted_device().calls[1].path; }
};

TEST_F(Devmkdir, WrongWordCountGivesTheUsageLineAndTouchesNothing)
{
    const std::vector<std::string> word_lists[] = {{"..\\bin/devmkdir"},
                                                   {"..\\bin/devmkdir", "a", "b"}};
    for (const std::vector<std::string>& words : word_lists) {
        reset_scripted_device();
        Outcome outcome = devmkdir(words);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "Usage: ..\\bin/devmkdir <dirname>\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(device_trace(), "");
    }
}

TEST_F(Devmkdir, PathIsAnnouncedAndCreatedAsNormalised)
{
    struct Case {
        const char* what;
        std::string argument;
        std::string path;
    };
    const Case cases[] = {
        {"slashes become backslashes", "/Temp/new//dir/", "\\Temp\\new\\\\dir\\"},
        {"a ce: prefix is part of the path", "ce:\\x", "ce:\\x"},
        {"an empty argument is an empty path", "", ""},
        {"bytes outside ASCII are announced as they are", "\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC",
         "\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC"},
        {"259 bytes are taken whole", "\\" + std::string(MAX_PATH - 2, 'n'),
         "\\" + std::string(MAX_PATH - 2, 'n')},
    };
    for (const Case& c : cases) {
        reset_scripted_device();
        Outcome outcome = devmkdir({"devmkdir", c.argument});
        EXPECT_EQ(outcome.status, 0) << c.what;
        EXPECT_EQ(outcome.out, "Creating directory " + c.path + "\n") << c.what;
        EXPECT_EQ(outcome.err, "") << c.what;
        EXPECT_EQ(device_trace(), "RapiInit CreateDirectory RapiUninit") << c.what;
        // The device path is recorded back in UTF-8: the same bytes mean the conversion was right.
        EXPECT_EQ(created_path(), c.path) << c.what;
    }
}

TEST_F(Devmkdir, RefusalIsReportedWithTheDevicesCodeAndTheSessionLeftOpen)
{
    scripted_device().script.create_directory_fails = true;
    scripted_device().script.create_directory_error = ERROR_PATH_NOT_FOUND;
    Outcome outcome = devmkdir({"devmkdir", "\\No\\dir"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "Creating directory \\No\\dir\n");
    EXPECT_EQ(outcome.err, "CreateDirectory: " + os_error(3));
    EXPECT_EQ(device_trace(), "RapiInit CreateDirectory GetLastError");
}

TEST_F(Devmkdir, SessionResultDecidesWhetherTheDirectoryIsAskedFor)
{
    // The announcement comes before the session, whatever its result.
    const struct {
        const char* what;
        HRESULT result;
        int status;
        std::string err;
        std::string trace;
    } cases[] = {
        {"a failure ends the run before the request", static_cast<HRESULT>(0x80004005u), 1,
         "CeRapiInit: 0x80004005\n", "RapiInit"},
        {"a positive result is an open session all the same", 2, 0, "",
         "RapiInit CreateDirectory RapiUninit"},
    };
    for (const auto& c : cases) {
        reset_scripted_device();
        scripted_device().script.init_result = c.result;
        Outcome outcome = devmkdir({"devmkdir", "\\x"});
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.out, "Creating directory \\x\n") << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        EXPECT_EQ(device_trace(), c.trace) << c.what;
    }
}

TEST_F(Devmkdir, ArgumentOverMaxPathLessOneIsRefusedBeforeTheAnnouncement)
{
    std::string too_long = "\\" + std::string(MAX_PATH - 1, 'n');
    Outcome outcome = devmkdir({"devmkdir", too_long});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, too_long + ": " + os_error(206));
    EXPECT_EQ(device_trace(), "");
}

}  // namespace
