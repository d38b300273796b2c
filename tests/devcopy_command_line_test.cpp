// devcopy's command line, session and destination, against the scripted device.
#include "child.h"
#include "devcopy.h"
#include "error_lines.h"
#include "scripted_device.h"
#include "test_code_page.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char USAGE[] =
    "Usage: tools/devcopy <srcpath> <destpath>\nPaths must have prefix ce: or pc:\n";

class DevcopyCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_scripted_device();
        write_file(folder / "a.bin", "abc");
        mkdir((folder / "dir").c_str(), 0777);
        write_file(folder / "dir/a.bin", "abc");
    }

    // Runs in the test's folder, so that PC paths are short and relative.
    Outcome devcopy(const std::vector<std::string>& arguments)
    {
        return run_child([&] {
            if (chdir(folder.path().c_str()) != 0)
                return 99;
            Args args(arguments);
            return devcopy_main(args.argc(), args.argv());
        });
    }

    // The path of the device call at index i, for the calls that take one.
    static std::string path_of_device_call(std::size_t i)
    {
        return scripted_device().calls[i].path;
    }

    TempFolder folder;
    std::string source = "a.bin";
};

TEST_F(DevcopyCommandLine, UsageErrorsEndBeforeAnyDeviceCall)
{
    struct Case {
        const char* what;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"no argument", {"tools/devcopy"}},
        {"one argument", {"tools/devcopy", "pc:a"}},
        {"three arguments", {"tools/devcopy", "pc:a", "ce:b", "ce:c"}},
        {"two PC paths", {"tools/devcopy", "pc:a", "PC:b"}},
        {"two device paths", {"tools/devcopy", "ce:a", "cE:b"}},
        {"a prefix too short", {"tools/devcopy", "pc", "ce:b"}},
        {"a third character that is no colon", {"tools/devcopy", "pc;a", "ce:b"}},
        {"no prefix at all", {"tools/devcopy", "a.bin", "b.bin"}},
        {"empty arguments", {"tools/devcopy", "", ""}},
    };
    for (const Case& c : cases) {
        reset_scripted_device();
        Outcome outcome = devcopy(c.words);
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.err, USAGE) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(device_trace(), "") << c.what;
    }
}

TEST_F(DevcopyCommandLine, PrefixesInAnyCaseChooseTheDirectionByTheirOrder)
{
    for (const char* pc : {"pc:", "PC:", "Pc:", "pC:"}) {
        reset_scripted_device();
        Outcome outcome = devcopy({"devcopy", pc + source, "CE:\\x.bin"});
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
                  "Copying PC:" + source + " to CE:\\x.bin\n")
            << pc;
        EXPECT_EQ(outcome.status, 0) << pc;
    }
    reset_scripted_device();
    scripted_device().script.source_size = 3;
    Outcome outcome = devcopy({"devcopy", "Ce:\\x.bin", "pC:y.bin"});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
              "Copying CE:\\x.bin to PC:y.bin\n");
    EXPECT_EQ(device_trace(), "RapiInit CreateFile ReadFile ReadFile CloseHandle RapiUninit");
}

TEST_F(DevcopyCommandLine, SessionResultDecidesWhetherTheRunGoesOn)
{
    const struct {
        const char* what;
        HRESULT result;
        int status;
        std::string out;  // the summary's seconds shown as N
        std::string err;
        std::string trace;
    } cases[] = {
        {"a failure ends the run before the announcement", static_cast<HRESULT>(0x8007048Fu), 1, "",
         "CeRapiInit: 0x8007048f\n", "RapiInit"},
        {"a positive result is an open session all the same", 1, 0,
         "Copying PC:a.bin to CE:\\x.bin\n3 bytes in N sec\n", "",
         "RapiInit GetFileAttributes GetLastError CreateFile WriteFile CloseHandle RapiUninit"},
    };
    for (const auto& c : cases) {
        reset_scripted_device();
        scripted_device().script.init_result = c.result;
        Outcome outcome = devcopy({"devcopy", "pc:" + source, "ce:\\x.bin"});
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(std::regex_replace(outcome.out, std::regex(" [0-9]+ sec\n$"), " N sec\n"), c.out)
            << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        EXPECT_EQ(device_trace(), c.trace) << c.what;
    }
}

TEST_F(DevcopyCommandLine, DeviceDestinationIsSettledByItsAttributes)
{
    struct Case {
        const char* what;
        DWORD attributes;
        std::string source;
        std::string dest;
        std::string settled;
    };
    const Case cases[] = {
        {"a missing destination keeps its name", INVALID_FILE_ATTRIBUTES, source, "\\Temp\\new.bin",
         "\\Temp\\new.bin"},
        {"an existing file keeps its name", FILE_ATTRIBUTE_NORMAL, source, "\\Temp\\old.bin",
         "\\Temp\\old.bin"},
        {"a folder gets a backslash and the base name", FILE_ATTRIBUTE_DIRECTORY, source, "\\Temp",
         "\\Temp\\a.bin"},
        {"a folder ending in a backslash gets a second one", FILE_ATTRIBUTE_DIRECTORY, source,
         "\\Temp\\", "\\Temp\\\\a.bin"},
        {"slashes count as separators on both paths", FILE_ATTRIBUTE_DIRECTORY, "dir/a.bin",
         "/My Documents/", "\\My Documents\\\\a.bin"},
        {"a source with a backslash gives what follows the last one", FILE_ATTRIBUTE_DIRECTORY,
         "dir\\a.bin", "\\Temp", "\\Temp\\a.bin"},
        // A folder's other bits do not hide that it is a folder: the bit is tested alone.
        {"a read-only folder is a folder", 0x11, source, "\\Temp", "\\Temp\\a.bin"},
        {"a hidden system folder is a folder", 0x16, source, "\\Windows", "\\Windows\\a.bin"},
        {"an archived file is no folder", 0x21, source, "\\Temp\\old.bin", "\\Temp\\old.bin"},
    };
    for (const Case& c : cases) {
        reset_scripted_device();
        scripted_device().script.attributes = c.attributes;
        Outcome outcome = devcopy({"devcopy", "pc:" + c.source, "ce:" + c.dest});
        std::string shown_source = c.source;
        for (char& ch : shown_source)
            ch = ch == '/' ? '\\' : ch;
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
                  "Copying PC:" + shown_source + " to CE:" + c.settled + "\n")
            << c.what;
        EXPECT_EQ(outcome.status, 0) << c.what;
        std::string dest = c.dest;
        for (char& ch : dest)
            ch = ch == '/' ? '\\' : ch;
        EXPECT_EQ(path_of_device_call(1), dest) << c.what << ": the query takes the name as typed";
        EXPECT_EQ(path_of_device_call(1 + (c.attributes == INVALID_FILE_ATTRIBUTES ? 2 : 1)),
                  c.settled)
            << c.what << ": the file is created under the settled name";
    }
}

TEST_F(DevcopyCommandLine, FailedAttributeQueryOtherThanNotFoundEndsBeforeTheAnnouncement)
{
    scripted_device().script.attributes_error = ERROR_PATH_NOT_FOUND;
    Outcome device = devcopy({"devcopy", "pc:" + source, "ce:\\No\\x.bin"});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.out, "");
    EXPECT_EQ(device.err, "CeGetFileAttributes: " + os_error(3));
    EXPECT_EQ(device_trace(), "RapiInit GetFileAttributes GetLastError GetLastError");

    reset_scripted_device();
    Outcome pc = devcopy({"devcopy", "ce:\\x.bin", "pc:a.bin/under-a-file"});
    EXPECT_EQ(pc.status, 1);
    EXPECT_EQ(pc.out, "");
    EXPECT_EQ(pc.err, "GetFileAttributes: " + os_error(3));
    EXPECT_EQ(device_trace(), "RapiInit");
}

TEST_F(DevcopyCommandLine, PcDestinationFolderGetsTheDeviceSourcesBaseName)
{
    scripted_device().script.source_size = 3;
    Outcome outcome = devcopy({"devcopy", "ce:/Temp/log.txt", "pc:dir"});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
              "Copying CE:\\Temp\\log.txt to PC:dir\\log.txt\n");
    EXPECT_EQ(path_of_device_call(1), "\\Temp\\log.txt");
    EXPECT_EQ(read_file(folder / "dir/log.txt"), pattern(3));
}

TEST_F(DevcopyCommandLine, EmptyPathsArePassedOnEmpty)
{
    Outcome outcome = devcopy({"devcopy", "pc:" + source, "ce:"});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
              "Copying PC:" + source + " to CE:\n");
    EXPECT_EQ(path_of_device_call(1), "");
    EXPECT_EQ(path_of_device_call(3), "");
}

TEST_F(DevcopyCommandLine, PathsOfMaxPathLessOneAreTakenAndLongerOnesRefusedBeforeTheSession)
{
    std::string longest = "\\" + std::string(MAX_PATH - 2, 'd');
    Outcome fits = devcopy({"devcopy", "pc:" + source, "ce:" + longest});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(path_of_device_call(1), longest);

    for (int which = 0; which < 2; ++which) {
        reset_scripted_device();
        std::string too_long = longest + "e";
        Outcome outcome = which == 0 ? devcopy({"devcopy", "pc:" + too_long, "ce:x"})
                                     : devcopy({"devcopy", "pc:" + source, "ce:" + too_long});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, too_long + ": " + os_error(206));
        EXPECT_EQ(device_trace(), "");
    }
}

// The completion takes the base name whole under a double-byte code page: cut at the trail byte
// of \x95\x5C, it would name \Temp\keep.txt, another file, which the copy would replace.
TEST_F(DevcopyCommandLine, CompletionKeepsADoubleByteBaseNameWhole)
{
    use_lead_bytes_of_932(true);
    const std::string name = "\x95\x5Ckeep.txt";
    scripted_device().script.attributes = FILE_ATTRIBUTE_DIRECTORY;
    Outcome outcome = devcopy({"devcopy", "pc:" + name, "ce:\\Temp"});
    use_lead_bytes_of_932(false);
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
              "Copying PC:" + name + " to CE:\\Temp\\" + name + "\n");
}

TEST_F(DevcopyCommandLine, CompletionThatWouldNotFitIsRefusedBeforeTheAnnouncement)
{
    // folder + backslash + "a.bin" is 260 bytes, one more than the buffer holds.
    std::string folder_path = "\\" + std::string(MAX_PATH - 1 - 1 - 5 - 1, 'f') + "g";
    scripted_device().script.attributes = FILE_ATTRIBUTE_DIRECTORY;
    Outcome outcome = devcopy({"devcopy", "pc:" + source, "ce:" + folder_path});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, folder_path + ": " + os_error(206));
    EXPECT_EQ(device_trace(), "RapiInit GetFileAttributes");

    // One byte shorter fits exactly.
    reset_scripted_device();
    scripted_device().script.attributes = FILE_ATTRIBUTE_DIRECTORY;
    std::string shorter = folder_path.substr(0, folder_path.size() - 1);
    Outcome fits = devcopy({"devcopy", "pc:" + source, "ce:" + shorter});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(path_of_device_call(2), shorter + "\\a.bin");
}

}  // namespace
