// The built executables run as a user runs them, against a device store in a temporary folder,
// on the platform under test.
#include "child.h"
#include "error_lines.h"
#include "platform_under_test.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string DEVCOPY = platform.devcopy;
const std::string DEVMKDIR = platform.devmkdir;

struct ToolRow;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { make_places(folder.path()); }

    // A device store with the folders a device starts with, and the PC's working folder,
    // both in base.
    void make_places(const std::string& base)
    {
        mkdir(base.c_str(), 0777);
        store = base + "/store";
        pc = base + "/pc";
        for (const char* name :
             {"store", "store/My Documents", "store/Temp", "store/Windows", "pc"})
            mkdir((base + "/" + name).c_str(), 0777);
    }

    struct Run {
        std::string program;
        std::vector<std::string> args = {};
        bool merged = false;
        rlim_t file_size_limit = RLIM_INFINITY;
        bool connected = true;
        bool no_argv = false;
        std::string locale = "C.UTF-8";  // under Wine
        bool system_texts_kept = false;  // under Wine they are hidden, being Wine's own
        bool rapi = true;                // under Wine, whether the stand-in RAPI.dll is found
    };

    // Runs in the PC folder, so that PC paths in the rows are relative.
    Outcome run(const Run& r)
    {
        Outcome outcome = run_child(
            [&] {
                if (chdir(pc.c_str()) != 0)
                    return 126;
                // On Linux the tools themselves must make a write to a closed pipe or past the
                // file size limit fail as it does on Windows: the signals start at their
                // defaults. Wine is another matter: its own process gets SIGXFSZ.
                std::signal(SIGPIPE, SIG_DFL);
                std::signal(SIGXFSZ, platform.windows ? SIG_IGN : SIG_DFL);
                if (r.file_size_limit != RLIM_INFINITY) {
                    struct rlimit limit = {r.file_size_limit, r.file_size_limit};
                    setrlimit(RLIMIT_FSIZE, &limit);
                }
                platform.exec(r.program, r.args, r.connected ? store : folder / "unplugged",
                              !r.no_argv, r.locale, r.rapi);
                return 127;
            },
            r.merged);
        // The seconds of a summary depend on the clock; everything else is compared whole.
        static const std::regex seconds(" bytes in [0-9]+ sec(\r?\n)");
        outcome.out = std::regex_replace(outcome.out, seconds, " bytes in N sec$1");
        if (!r.system_texts_kept) {
            outcome.out = platform.shown(outcome.out);
            outcome.err = platform.shown(outcome.err);
        }
        return outcome;
    }

    Outcome devcopy(const std::string& source, const std::string& dest)
    {
        return run({.program = DEVCOPY, .args = {source, dest}});
    }

    Outcome devmkdir(const std::string& path) { return run({.program = DEVMKDIR, .args = {path}}); }

    void run_rows(const std::vector<ToolRow>& rows);
    template <std::size_t N>
    void run_rows(const ToolRow (&rows)[N])
    {
        run_rows(std::vector<ToolRow>(std::begin(rows), std::end(rows)));
    }

    TempFolder folder;
    std::string store;
    std::string pc;
};

const std::string NOT_FOUND = os_error(2);
const std::string TOO_LARGE = "Write: OSError " + platform.too_large_code +
                              ": The file is larger than the system allows. \n\n";
const std::string ABSENT = "<absent>";
const std::string FOLDER = "<folder>";
const std::string PATTERN_5000 = pattern(5000);
const std::string PATTERN_3_BLOCKS = pattern(3 * 2048 + 5);

// One run of a tool: the files it starts with, under the test's folder ("pc/..." is the
// working folder, "store/..." the device; a name ending in "/" is a folder); its arguments;
// what it writes and ends with; and what the files hold afterwards (ABSENT: no such file;
// FOLDER: a folder). In every table's arguments and expected output, {PC} stands for the
// working folder as the tool names it, {TOOL} for the tool's name as it was started and
// {TOOL_PATH} for its path, quoted, as a command line names it.
struct ToolRow {
    const char* what;
    std::string program = DEVCOPY;
    std::vector<std::pair<std::string, std::string>> files = {};
    std::vector<std::string> args = {};
    int status = 0;
    std::string out = "";
    std::string err = "";
    std::vector<std::pair<std::string, std::string>> after = {};
    bool merged = false;  // err empty: both streams are in out
    rlim_t file_size_limit = RLIM_INFINITY;
    bool connected = true;
    bool windows_only = false;
    const char* linux_only = nullptr;  // why the row cannot run under Wine
    std::string locale = "C.UTF-8";    // under Wine: it chooses the ANSI and OEM code pages
};

// A device folder whose completed destination, \Temp\<folder>\src.bin, has 259 bytes, and one
// whose completion would have 260 and is refused.
const std::string FOLDER_245 = std::string(245, 'f');
const std::string FOLDER_246 = std::string(246, 'g');

const ToolRow copy_rows[] = {
    {.what = "into a device folder, the source's name kept",
     .files = {{"pc/src.bin", PATTERN_5000}},
     .args = {"pc:src.bin", "ce:\\My Documents"},
     .status = 0,
     .out = "Copying PC:src.bin to CE:\\My Documents\\src.bin\n..\n5000 bytes in N sec\n",
     .after = {{"store/My Documents/src.bin", PATTERN_5000}}},
    {.what = "from the device, the path in another case and with slashes",
     .files = {{"store/My Documents/src.bin", PATTERN_5000}},
     .args = {"CE:/my documents/SRC.BIN", "PC:back.bin"},
     .status = 0,
     .out = "Copying CE:\\my documents\\SRC.BIN to PC:back.bin\n..\n5000 bytes in N sec\n",
     .after = {{"pc/back.bin", PATTERN_5000}}},
    {.what = "a PC source with a drive letter",
     .files = {{"pc/src.bin", pattern(3000)}},
     .args = {"pc:{PC}\\src.bin", "ce:\\Temp"},
     .status = 0,
     .out = "Copying PC:{PC}\\src.bin to CE:\\Temp\\src.bin\n.\n3000 bytes in N sec\n",
     .after = {{"store/Temp/src.bin", pattern(3000)}},
     .windows_only = true},
    {.what = "into a PC folder named with a drive letter",
     .files = {{"store/Temp/src.bin", pattern(3000)}},
     .args = {"ce:\\Temp\\src.bin", "pc:{PC}"},
     .status = 0,
     .out = "Copying CE:\\Temp\\src.bin to PC:{PC}\\src.bin\n.\n3000 bytes in N sec\n",
     .after = {{"pc/src.bin", pattern(3000)}},
     .windows_only = true},
    // Under Wine, as with the stand-in, a folder whose name starts with a dot is hidden: its
    // attributes are 0x12, the folder bit among others.
    {.what = "into a hidden PC folder: the file goes inside, under the source's name",
     .files = {{"store/Temp/src.bin", pattern(3000)}, {"pc/.hidden/", ""}},
     .args = {"ce:\\Temp\\src.bin", "pc:.hidden"},
     .status = 0,
     .out = "Copying CE:\\Temp\\src.bin to PC:.hidden\\src.bin\n.\n3000 bytes in N sec\n",
     .after = {{"pc/.hidden/src.bin", pattern(3000)}}},
    {.what = "an existing, longer device file holds exactly the source afterwards",
     .files = {{"pc/src.bin", "new"}, {"store/Temp/dst.bin", std::string(9000, 'o')}},
     .args = {"pc:src.bin", "ce:\\Temp\\dst.bin"},
     .status = 0,
     .out = "Copying PC:src.bin to CE:\\Temp\\dst.bin\n3 bytes in N sec\n",
     .after = {{"store/Temp/dst.bin", "new"}}},
    {.what = "an existing, longer PC file holds exactly the source afterwards",
     .files = {{"store/Temp/src.bin", "new"}, {"pc/dst.bin", std::string(9000, 'o')}},
     .args = {"ce:\\Temp\\src.bin", "pc:dst.bin"},
     .status = 0,
     .out = "Copying CE:\\Temp\\src.bin to PC:dst.bin\n3 bytes in N sec\n",
     .after = {{"pc/dst.bin", "new"}}},
    {.what = "a missing PC source creates no device file",
     .args = {"pc:missing.bin", "ce:\\Temp\\new.bin"},
     .status = 1,
     .out = "Copying PC:missing.bin to CE:\\Temp\\new.bin\n",
     .err = "missing.bin: " + NOT_FOUND,
     .after = {{"store/Temp/new.bin", ABSENT}}},
    {.what = "a missing PC source leaves an existing device file alone",
     .files = {{"store/Temp/kept.bin", "kept"}},
     .args = {"pc:missing.bin", "ce:\\Temp\\kept.bin"},
     .status = 1,
     .out = "Copying PC:missing.bin to CE:\\Temp\\kept.bin\n",
     .err = "missing.bin: " + NOT_FOUND,
     .after = {{"store/Temp/kept.bin", "kept"}}},
    {.what = "a missing device source creates no PC file",
     .args = {"ce:\\Temp\\missing.bin", "pc:new.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\missing.bin to PC:new.bin\n",
     .err = "\\Temp\\missing.bin: " + NOT_FOUND,
     .after = {{"pc/new.bin", ABSENT}}},
    {.what = "a missing device source leaves an existing PC file alone",
     .files = {{"pc/kept.bin", "kept"}},
     .args = {"ce:\\Temp\\missing.bin", "pc:kept.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\missing.bin to PC:kept.bin\n",
     .err = "\\Temp\\missing.bin: " + NOT_FOUND,
     .after = {{"pc/kept.bin", "kept"}}},
    {.what = "a full PC device fails the write and, no regular file, is not removed",
     .files = {{"store/Temp/data.bin", PATTERN_5000}},
     .args = {"ce:\\Temp\\data.bin", "pc:/dev/full"},
     .status = 1,
     .out = "Copying CE:\\Temp\\data.bin to PC:\\dev\\full\n",
     .err = "Write: " + os_error(112) + "Delete: " + os_error(5),
     .linux_only = "Windows has no full device; Wine would reach Linux's /dev/full, and "
                   "Windows' DeleteFileA, unlike the stand-in, would then remove it"},
    // A file size limit of two blocks makes the third write fail, on either side.
    {.what = "a write to the device failing after two blocks: dots, newline, the line, in one file",
     .files = {{"pc/src.bin", PATTERN_3_BLOCKS}},
     .args = {"pc:src.bin", "ce:\\Windows"},
     .status = 1,
     .out = "Copying PC:src.bin to CE:\\Windows\\src.bin\n..\n" + TOO_LARGE,
     .after = {{"store/Windows/src.bin", ABSENT}, {"pc/src.bin", PATTERN_3_BLOCKS}},
     .merged = true,
     .file_size_limit = 2 * 2048},
    {.what = "a write to the PC failing after two blocks: dots, newline, the line, in one file",
     .files = {{"store/Temp/src.bin", PATTERN_3_BLOCKS}},
     .args = {"ce:\\Temp\\src.bin", "pc:dst.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\src.bin to PC:dst.bin\n..\n" + TOO_LARGE,
     .after = {{"pc/dst.bin", ABSENT}, {"store/Temp/src.bin", PATTERN_3_BLOCKS}},
     .merged = true,
     .file_size_limit = 2 * 2048},
    {.what = "a folder destination completed to 259 bytes: the longest path there is",
     .files = {{"pc/src.bin", "short"}, {"store/Temp/" + FOLDER_245 + "/", ""}},
     .args = {"pc:src.bin", "ce:\\Temp\\" + FOLDER_245},
     .status = 0,
     .out = "Copying PC:src.bin to CE:\\Temp\\" + FOLDER_245 + "\\src.bin\n5 bytes in N sec\n",
     .after = {{"store/Temp/" + FOLDER_245 + "/src.bin", "short"}}},
    {.what =
         "a folder destination whose completion would not fit is refused before the announcement",
     .files = {{"pc/src.bin", "short"}, {"store/Temp/" + FOLDER_246 + "/", ""}},
     .args = {"pc:src.bin", "ce:\\Temp\\" + FOLDER_246},
     .status = 1,
     .err = "\\Temp\\" + FOLDER_246 + ": " + os_error(206),
     .after = {{"store/Temp/" + FOLDER_246 + "/src.bin", ABSENT}}},
    {.what = "no session: the tool's own words, nothing announced",
     .args = {"pc:a", "ce:b"},
     .status = 1,
     .err = "CeRapiInit: 0x8007048f\n",
     .connected = false},
    {.what = "usage names the tool as it was started",
     .args = {"pc:a"},
     .status = 1,
     .err = "Usage: {TOOL} <srcpath> <destpath>\nPaths must have prefix ce: or pc:\n"},
};

const std::string NON_ASCII = "\\Temp\\Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC";

// Under code page 932 (Japanese) the second byte of a character may be 0x5C, a backslash's
// value: 表 is \x95\x5C, ソ \x83\x5C; in ポ, \x83\x7C, it is that of |. Names are written here
// in UTF-8, as Wine's Unix side has them, and announced in the bytes of 932. A completion cut
// at such a byte would replace another file (\Temp\keep.txt for 表keep.txt) and report success.
const std::string HYO = "\xE8\xA1\xA8", HYO_932 = "\x95\x5C";
const std::string SOFUTO = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88",
                  SOFUTO_932 = "\x83\x5C\x83\x74\x83\x67";
const std::string PO = "\xE3\x83\x9D", PO_932 = "\x83\x7C";

const ToolRow double_byte_rows[] = {
    {.what = "into a device folder: the name whole, the other file untouched",
     .files = {{"pc/" + HYO + "keep.txt", "new"}, {"store/Temp/keep.txt", "precious"}},
     .args = {"pc:" + HYO + "keep.txt", "ce:\\Temp"},
     .out = "Copying PC:" + HYO_932 + "keep.txt to CE:\\Temp\\" + HYO_932 +
            "keep.txt\n3 bytes in N sec\n",
     .after = {{"store/Temp/keep.txt", "precious"}, {"store/Temp/" + HYO + "keep.txt", "new"}}},
    {.what = "into a PC folder: the name whole, the other file untouched",
     .files = {{"store/Temp/" + HYO + "keep.txt", "new"},
               {"pc/out/", ""},
               {"pc/out/keep.txt", "precious"}},
     .args = {"ce:\\Temp\\" + HYO + "keep.txt", "pc:out"},
     .out = "Copying CE:\\Temp\\" + HYO_932 + "keep.txt to PC:out\\" + HYO_932 +
            "keep.txt\n3 bytes in N sec\n",
     .after = {{"pc/out/keep.txt", "precious"}, {"pc/out/" + HYO + "keep.txt", "new"}}},
    {.what = "a name of several such characters is announced whole",
     .files = {{"pc/" + SOFUTO + ".txt", "new"}},
     .args = {"pc:" + SOFUTO + ".txt", "ce:\\Temp"},
     .out = "Copying PC:" + SOFUTO_932 + ".txt to CE:\\Temp\\" + SOFUTO_932 +
            ".txt\n3 bytes in N sec\n",
     .after = {{"store/Temp/" + SOFUTO + ".txt", "new"}}},
    {.what = "a trail byte 0x7C is no invalid character",
     .files = {{"pc/" + PO + ".txt", "new"}},
     .args = {"pc:" + PO + ".txt", "ce:\\Temp"},
     .out = "Copying PC:" + PO_932 + ".txt to CE:\\Temp\\" + PO_932 + ".txt\n3 bytes in N sec\n",
     .after = {{"store/Temp/" + PO + ".txt", "new"}}},
    {.what = "a device folder that ends in such a character",
     .files = {{"pc/keep.txt", "new"}, {"store/Temp/" + HYO + "/", ""}},
     .args = {"pc:keep.txt", "ce:\\Temp\\" + HYO},
     .out = "Copying PC:keep.txt to CE:\\Temp\\" + HYO_932 + "\\keep.txt\n3 bytes in N sec\n",
     .after = {{"store/Temp/" + HYO + "/keep.txt", "new"}, {"store/Temp/keep.txt", ABSENT}}},
    {.what = "a PC folder that ends in such a character",
     .files = {{"store/Temp/keep.txt", "new"}, {"pc/" + HYO + "/", ""}},
     .args = {"ce:\\Temp\\keep.txt", "pc:" + HYO},
     .out = "Copying CE:\\Temp\\keep.txt to PC:" + HYO_932 + "\\keep.txt\n3 bytes in N sec\n",
     .after = {{"pc/" + HYO + "/keep.txt", "new"}, {"pc/keep.txt", ABSENT}}},
    {.what = "devmkdir takes such a name whole",
     .program = DEVMKDIR,
     .args = {"\\Temp\\" + PO + HYO},
     .out = "Creating directory \\Temp\\" + PO_932 + HYO_932 + "\n",
     .after = {{"store/Temp/" + PO + HYO, FOLDER}}},
};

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

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every table's placeholders, filled in for program.
std::string fill(const std::string& text, const std::string& program, const std::string& pc)
{
    std::string filled = replace_all(text, "{PC}", windows_path(pc));
    filled = replace_all(filled, "{TOOL_PATH}", "\"" + windows_path(program) + "\"");
    return replace_all(filled, "{TOOL}", platform.started_as(program));
}

void EndToEnd::run_rows(const std::vector<ToolRow>& rows)
{
    int number = 0;
    for (const ToolRow& row : rows) {
        if ((row.windows_only && !platform.windows) ||
            (row.linux_only != nullptr && platform.windows))
            continue;
        std::string base = folder / ("row" + std::to_string(++number));
        make_places(base);
        for (const auto& [path, bytes] : row.files) {
            if (path.back() == '/')
                mkdir((base + "/" + path).c_str(), 0777);
            else
                write_file(base + "/" + path, bytes);
        }
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(fill(arg, row.program, pc));
        Outcome outcome = run({.program = row.program,
                               .args = args,
                               .merged = row.merged,
                               .file_size_limit = row.file_size_limit,
                               .connected = row.connected,
                               .locale = row.locale});
        EXPECT_EQ(outcome.status, row.status) << row.what;
        EXPECT_EQ(outcome.out, want(fill(row.out, row.program, pc))) << row.what;
        EXPECT_EQ(outcome.err, want(fill(row.err, row.program, pc))) << row.what;
        for (const auto& [path, bytes] : row.after) {
            std::string file = base + "/" + path;
            struct stat info;
            if (bytes == ABSENT)
                EXPECT_FALSE(file_exists(file)) << row.what << ": " << path;
            else if (bytes == FOLDER)
                EXPECT_TRUE(stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                    << row.what << ": " << path;
            else
                EXPECT_TRUE(file_exists(file) && read_file(file) == bytes)
                    << row.what << ": " << path;
        }
        if (row.linux_only != nullptr) {
            struct stat info;
            EXPECT_TRUE(stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode)) << row.what;
        }
    }
}

TEST_F(EndToEnd, DevcopyRows)
{
    run_rows(copy_rows);
}

TEST_F(EndToEnd, DevmkdirRows)
{
    run_rows(devmkdir_rows);
}

// Linux has no double-byte code page: its ANSI page is UTF-8, where no byte of a character of
// several is 0x5C (the tool tests walk the lead bytes of 932 instead).
TEST_F(EndToEnd, DoubleByteNamesAreKeptWholeUnderCodePage932)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux's ANSI code page is UTF-8, which has no double-byte characters";
    ASSERT_FALSE(platform.locale_folder.empty()) << "scripts/test-windows makes ja_JP.UTF-8";
    std::vector<ToolRow> rows(std::begin(double_byte_rows), std::end(double_byte_rows));
    for (ToolRow& row : rows)
        row.locale = "ja_JP.UTF-8";
    run_rows(rows);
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

TEST_F(EndToEnd, ErrorTextIsInTheOemCodePageWhileThePathStaysInTheAnsiOne)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux stand-in has one code page, UTF-8, for both";
    ASSERT_FALSE(platform.locale_folder.empty())
        << "E2E_LOCALE_DIR names no folder with ru_RU.UTF-8";
    // Привет.txt, which is missing: Wine gives the system's text in Russian.
    Outcome outcome =
        run({.program = DEVCOPY,
             .args = {"pc:\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "ce:\\x"},
             .locale = "ru_RU.UTF-8",
             .system_texts_kept = true});
    EXPECT_EQ(outcome.status, 1);
    const std::string prefix = "\xCF\xF0\xE8\xE2\xE5\xF2.txt: OSError 2: ";  // in 1251
    ASSERT_EQ(outcome.err.substr(0, prefix.size()), prefix) << outcome.err;
    // The text's letters are Cyrillic in code page 866 (0x80 to 0xAF, 0xE0 to 0xF1), never
    // bytes that 866 gives to box drawing, which is where 1251 has its capitals.
    std::string text = outcome.err.substr(prefix.size());
    int letters = 0;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            continue;
        EXPECT_TRUE(byte <= 0xAF || (byte >= 0xE0 && byte <= 0xF1)) << "byte " << unsigned(byte);
        ++letters;
    }
    EXPECT_GT(letters, 0) << "Wine gave no Russian text: " << text;
}

// Starts a tool in the PC folder with its streams in files of the test's folder, without
// waiting for it, in a process group of its own: under Wine the 64-bit program runs in a
// process that Wine's start.exe makes, and a signal must reach both.
pid_t start(const Platform& on, const std::string& program, const std::vector<std::string>& args,
            const std::string& pc, const std::string& store, const std::string& streams)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        int out = open((streams + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open((streams + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(pc.c_str()) != 0)
            _exit(126);
        on.exec(program, args, store);
        _exit(127);
    }
    return child;
}

off_t size_of(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST_F(EndToEnd, InterruptedCopyLeavesNoPartOfTheSourceBehind)
{
    // Under Wine, SIGINT reaches the program as Ctrl+C; Windows has no SIGTERM or SIGHUP. Each
    // sequence comes 2 ms apart: a closed terminal sends SIGHUP, and its shell again, while
    // the copy cleans up. A second Ctrl+C ends the tool at once: never with status 0.
    std::vector<std::vector<int>> sequences = {{SIGINT}, {SIGINT, SIGINT}};
    if (!platform.windows)
        sequences = {{SIGINT},         {SIGTERM},          {SIGHUP},
                     {SIGHUP, SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}};
    const off_t size = 256 << 20;  // sparse: the copy takes a while, the disk holds nothing
    for (const std::string& source : {pc + "/big.bin", store + "/Temp/source.bin"}) {
        write_file(source, "");
        ASSERT_EQ(truncate(source.c_str(), size), 0);
    }
    struct Way {
        std::vector<std::string> args;
        std::string dest;
        std::string source;
    };
    const Way ways[] = {
        {{"pc:big.bin", "ce:\\Temp"}, store + "/Temp/big.bin", pc + "/big.bin"},
        {{"ce:\\Temp\\source.bin", "pc:copy.bin"}, pc + "/copy.bin", store + "/Temp/source.bin"},
    };
    for (const Way& way : ways) {
        for (const std::vector<int>& signals : sequences) {
            std::string what = way.args[0] + " with signals";
            for (int signal : signals)
                what += " " + std::to_string(signal);
            std::string streams = folder / "streams";
            pid_t child = start(platform, DEVCOPY, way.args, pc, store, streams);
            // Once a megabyte has arrived the copy is well under way, and far from its end.
            for (int waited = 0; size_of(way.dest) < (1 << 20) && waited < 3000; ++waited)
                usleep(10000);
            EXPECT_GE(size_of(way.dest), 1 << 20) << what << ": the copy never got going";
            for (int signal : signals) {
                kill(-child, signal);
                usleep(2000);
            }
            int status = 0;
            waitpid(child, &status, 0);
            bool ended_at_once = signals.size() == 2 && signals[1] == SIGINT;
            if (ended_at_once) {
                EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
                unlink(way.dest.c_str());
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what << ": " << status;
            EXPECT_EQ(platform.shown(read_file(streams + ".err")), want("Read: " + os_error(995)))
                << what;
            std::string out = read_file(streams + ".out");
            EXPECT_TRUE(out.size() > 2 &&
                        out.substr(out.size() - want(".\n").size()) == want(".\n"))
                << what << ": the dots, then the newline, and no summary";
            EXPECT_FALSE(file_exists(way.dest)) << what;
            EXPECT_EQ(size_of(way.source), size) << what;
            unlink(way.dest.c_str());
        }
    }
}

// Waits for child for up to limit; its status, or -1 (and the child killed) past the limit.
int wait_within(pid_t child, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(EndToEnd, PipesWaitAsCreateFileWaitsAndAStopEndsTheWait)
{
    std::string fifo = pc + "/pipe";
    std::string streams = folder / "streams";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    if (platform.windows) {
        // A named pipe whose server sends nothing: the ReadFile waits, and Ctrl+C's handler
        // cancels it. (Wine cannot cancel a read of a Linux FIFO: CancelSynchronousIo finds no
        // call to cancel there, ERROR_NOT_FOUND, so the FIFO rows below are Linux's.)
        std::string name = "devtools-" + std::to_string(getpid());
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        pid_t server = fork();
        if (server == 0) {
            dup2(ready[1], 1);
            execlp("wine", "wine", (platform.rapi_folder + "/pipe_server.exe").c_str(),
                   name.c_str(), "20", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char word[8] = {};
        EXPECT_GT(read(ready[0], word, 5), 0) << "the pipe server did not start";
        close(ready[0]);
        pid_t child = start(platform, DEVCOPY, {"pc:\\\\.\\pipe\\" + name, "ce:\\Temp\\x"}, pc,
                            store, streams);
        for (int waited = 0; !file_exists(store + "/Temp/x") && waited < 500; ++waited)
            usleep(10000);
        usleep(200000);
        kill(-child, SIGINT);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the read still waits";
        EXPECT_EQ(platform.shown(read_file(streams + ".err")), want("Read: " + os_error(995)));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return;
    }
    {
        // A source whose writer is there but silent: the read waits, and SIGTERM ends it.
        int writer = open(fifo.c_str(), O_RDWR);
        pid_t child = start(platform, DEVCOPY, {"pc:pipe", "ce:\\Temp\\x"}, pc, store, streams);
        for (int waited = 0; !file_exists(store + "/Temp/x") && waited < 500; ++waited)
            usleep(10000);
        usleep(100000);
        kill(-child, SIGTERM);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the read still waits";
        EXPECT_EQ(read_file(streams + ".err"), "Read: " + os_error(995));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        close(writer);
    }
    {
        // A source with no writer yet waits for one, as cat does, and leaves the destination
        // alone until then.
        write_file(store + "/Temp/kept", "kept");
        pid_t child = start(platform, DEVCOPY, {"pc:pipe", "ce:\\Temp\\kept"}, pc, store, streams);
        usleep(300000);
        EXPECT_EQ(read_file(store + "/Temp/kept"), "kept") << "the copy did not wait";
        // Non-blocking, so that no reader (the copy gone already) fails here instead of waiting.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(writer, 0) << "no reader waits on the pipe";
        EXPECT_EQ(write(writer, "data", 4), 4);
        close(writer);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 0) << read_file(streams + ".err");
        EXPECT_EQ(read_file(store + "/Temp/kept"), "data");
    }
    std::string big = pattern(256 * 1024);
    write_file(store + "/Temp/big", big);
    {
        // A destination whose reader takes nothing: the write waits once the pipe is full,
        // and the first SIGTERM ends it.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        pid_t child = start(platform, DEVCOPY, {"ce:\\Temp\\big", "pc:pipe"}, pc, store, streams);
        usleep(300000);
        kill(child, SIGTERM);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the write still waits";
        EXPECT_EQ(read_file(streams + ".err").rfind("Write: " + os_error(995), 0), 0u)
            << read_file(streams + ".err");
        close(reader);
    }
    {
        // A destination whose reader is slow to start: the writes wait, then go through.
        pid_t child = start(platform, DEVCOPY, {"ce:\\Temp\\big", "pc:pipe"}, pc, store, streams);
        int reader = open(fifo.c_str(), O_RDONLY);
        usleep(300000);
        std::string got = read_to_end(reader);
        close(reader);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 0) << read_file(streams + ".err");
        EXPECT_TRUE(got == big) << got.size() << " bytes came through";
    }
}

TEST_F(EndToEnd, ACtrlCWhileTheSessionOpensEndsTheToolAsWindowsWould)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux store connects at once; the scripted device's slow session is "
                        "in the tool tests";
    // The stand-in RAPI.dll waits 10 s in CeRapiInit, as a real connection waits for its device.
    // Ctrl+C then ends the tool with STATUS_CONTROL_C_EXIT, never with 0; Wine hands a Linux
    // parent its low byte, 0x3A.
    write_file(pc + "/src.bin", "data");
    std::string streams = folder / "streams";
    setenv("CE_DEVICE_WAIT", "10", 1);
    pid_t child = start(platform, DEVCOPY, {"pc:src.bin", "ce:\\Temp\\x"}, pc, store, streams);
    unsetenv("CE_DEVICE_WAIT");
    usleep(2000000);  // Wine's start-up, then the wait
    kill(-child, SIGINT);
    EXPECT_EQ(wait_within(child, std::chrono::seconds(5)), 0x3A);
    EXPECT_FALSE(file_exists(store + "/Temp/x"));
}

TEST_F(EndToEnd, PcPathsFollowLinksAsCreateFileDoes)
{
    // A source or destination whose last name is a link is the file it leads to; a dangling
    // link as destination makes its target. The link itself stays a link.
    std::string bytes = pattern(3000);
    write_file(store + "/Temp/src.bin", bytes);
    write_file(pc + "/data.bin", bytes);
    write_file(pc + "/target.bin", "old");
    ASSERT_EQ(symlink("data.bin", (pc + "/source-link").c_str()), 0);
    ASSERT_EQ(symlink("target.bin", (pc + "/dest-link").c_str()), 0);
    ASSERT_EQ(symlink("made.bin", (pc + "/dangling").c_str()), 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string landed;  // where the bytes are afterwards, below pc/ or store/
    } cases[] = {
        {"a PC source that is a link",
         {"pc:source-link", "ce:\\Temp\\copy.bin"},
         store + "/Temp/copy.bin"},
        {"a PC destination that is a link",
         {"ce:\\Temp\\src.bin", "pc:dest-link"},
         pc + "/target.bin"},
        {"a dangling link as destination makes its target",
         {"ce:\\Temp\\src.bin", "pc:dangling"},
         pc + "/made.bin"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run({.program = DEVCOPY, .args = c.args});
        EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
        EXPECT_TRUE(read_file(c.landed) == bytes) << c.what;
    }
    struct stat info;
    for (const char* link : {"/source-link", "/dest-link", "/dangling"})
        EXPECT_TRUE(lstat((pc + link).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) << link;
}

TEST_F(EndToEnd, AShortWriteWithNoCodeIsAFullDiskNeverOSError0)
{
    if (!platform.windows)
        GTEST_SKIP()
            << "the Linux store writes whole blocks; the scripted device's short writes are "
               "in the tool tests";
    // The stand-in RAPI.dll takes one byte less than offered and sets no code. The destination
    // exists, so that no earlier call of the run has left a code standing either.
    write_file(pc + "/src.bin", pattern(3000));
    write_file(store + "/Temp/dst.bin", "old");
    setenv("CE_DEVICE_SHORT_WRITE", "1", 1);
    Outcome outcome = devcopy("pc:src.bin", "ce:\\Temp\\dst.bin");
    unsetenv("CE_DEVICE_SHORT_WRITE");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, want("Write: " + os_error(112)));
    EXPECT_FALSE(file_exists(store + "/Temp/dst.bin"));
}

TEST_F(EndToEnd, ClosedStandardStreamsNeverLendTheirDescriptorsToAFile)
{
    if (platform.windows)
        GTEST_SKIP() << "descriptors 0 to 2 are Linux's; Wine gives the program its own handles";
    // devcopy 'ce:\Temp\src.bin' pc:out <&- >&-: the store root and the destination would
    // take descriptors 0 and 1, and the announcement and the dots would go into the copy.
    std::string bytes = pattern(3 * 2048);
    write_file(store + "/Temp/src.bin", bytes);
    for (bool error_closed : {false, true}) {
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            if (chdir(pc.c_str()) != 0)
                _exit(126);
            close(0);
            close(1);
            if (error_closed)
                close(2);
            platform.exec(DEVCOPY, {"ce:\\Temp\\src.bin", "pc:out"}, store);
            _exit(127);
        }
        EXPECT_EQ(wait_within(child, std::chrono::seconds(5)), 0);
        std::string copy = read_file(pc + "/out");
        EXPECT_TRUE(copy == bytes) << "the copy holds other bytes too: " << copy.size()
                                   << " bytes, starting " << copy.substr(0, 40);
        unlink((pc + "/out").c_str());
    }
}

TEST_F(EndToEnd, OutputToAClosedPipeDoesNotStopTheCopy)
{
    // As `devcopy ... | head -c 1`: the reader is gone before the first dot. Windows has no
    // SIGPIPE; the writes to standard output fail, and the copy goes on to its end.
    std::string bytes = pattern(200 * 2048);
    write_file(pc + "/src.bin", bytes);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        std::signal(SIGPIPE, SIG_DFL);
        if (chdir(pc.c_str()) != 0)
            _exit(126);
        platform.exec(DEVCOPY, {"pc:src.bin", "ce:\\Temp\\x"}, store);
        _exit(127);
    }
    close(ends[1]);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(read_file(store + "/Temp/x") == bytes) << "the destination is whole";
}

TEST_F(EndToEnd, WindowsTakesArgumentsAsTypedOrRefusesThem)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux arguments are bytes and reach the tools unchanged";
    struct Row {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string locale;
        int status;
        std::string out;
        std::string err;
        std::string stored;  // made in the store's Temp, in UTF-8; empty: Temp stays as it was
    };
    const std::string refused = ": OSError 1113: <text>\r\n\r\n";
    const std::string invalid = "CreateDirectory: OSError 123: <text>\r\n\r\n";
    const std::string LODZ = "\xC5\x81\xC3\xB3"
                             "d\xC5\xBA";
    const std::string DEVCOPY_USAGE =
        "Usage: " + platform.started_as(DEVCOPY) +
        " <srcpath> <destpath>\r\nPaths must have prefix ce: or pc:\r\n";
    const std::string DEVMKDIR_USAGE = "Usage: " + platform.started_as(DEVMKDIR) + " <dirname>\r\n";
    const Row rows[] = {
        {"a name that code page 1252 lacks is refused, not made into another (\xC5\x81\xC3\xB3"
         "d\xC5\xBA)",
         DEVMKDIR,
         {"\\Temp\\\xC5\x81\xC3\xB3"
          "d\xC5\xBA"},
         "C.UTF-8",
         1,
         "",
         "\\Temp\\?\xF3"
         "d?" +
             refused,
         ""},
        {"a full-width backslash is refused, not made a separator",
         DEVMKDIR,
         {"\\Temp\\a\xEF\xBC\xBC"
          "b"},
         "C.UTF-8",
         1,
         "",
         "\\Temp\\a?b" + refused,
         ""},
        {"devcopy refuses such an argument before its session, by its path as the 206 line does",
         DEVCOPY,
         {"pc:\xC5\x81\xC3\xB3"
          "d\xC5\xBA.txt",
          "ce:\\Temp"},
         "C.UTF-8",
         1,
         "",
         "?\xF3"
         "d?.txt" +
             refused,
         ""},
        // The refusal comes where the path is taken: every usage road stays as it is.
        {"one argument such as that is devcopy's usage",
         DEVCOPY,
         {LODZ},
         "C.UTF-8",
         1,
         "",
         DEVCOPY_USAGE,
         ""},
        {"a third argument such as that is devcopy's usage",
         DEVCOPY,
         {"pc:a", "ce:b", LODZ},
         "C.UTF-8",
         1,
         "",
         DEVCOPY_USAGE,
         ""},
        {"a second argument such as that is devmkdir's usage",
         DEVMKDIR,
         {"a", LODZ},
         "C.UTF-8",
         1,
         "",
         DEVMKDIR_USAGE,
         ""},
        {"such an argument without a prefix is devcopy's usage",
         DEVCOPY,
         {LODZ, "ce:b"},
         "C.UTF-8",
         1,
         "",
         DEVCOPY_USAGE,
         ""},
        // 259 bytes of the ANSI code page, not characters: in 932, \xE6\x97\xA5 is two bytes.
        // (As a destination whose source is missing, since Linux, under the stand-in, cannot
        // hold a name of 378 bytes in UTF-8, though the device would.)
        {"under code page 932, 126 times \xE6\x97\xA5 in \\Temp is 258 bytes and taken",
         DEVCOPY,
         {"pc:missing.txt", "ce:\\Temp\\" + repeated("\xE6\x97\xA5", 126)},
         "ja_JP.UTF-8",
         1,
         "Copying PC:missing.txt to CE:\\Temp\\" + repeated("\x93\xFA", 126) + "\r\n",
         "missing.txt: OSError 2: <text>\r\n\r\n",
         ""},
        {"... and 127 times, 260 bytes, is refused with 206",
         DEVMKDIR,
         {"\\Temp\\" + repeated("\xE6\x97\xA5", 127)},
         "ja_JP.UTF-8",
         1,
         "",
         "\\Temp\\" + repeated("\x93\xFA", 127) + ": OSError 206: <text>\r\n\r\n",
         ""},
        {"a name that 1252 holds is taken",
         DEVMKDIR,
         {"\\Temp\\M\xC3\xBCller"},
         "C.UTF-8",
         0,
         "Creating directory \\Temp\\M\xFCller\r\n",
         "",
         "M\xC3\xBCller"},
        {"a Cyrillic name in code page 1251 is taken",
         DEVMKDIR,
         {"\\Temp\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
         "ru_RU.UTF-8",
         0,
         "Creating directory \\Temp\\\xCE\xF2\xF7\xB8\xF2\r\n",
         "",
         "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"? stays as typed beside a.txt and b.txt",
         DEVMKDIR,
         {"?.txt"},
         "C.UTF-8",
         1,
         "Creating directory ?.txt\r\n",
         invalid,
         ""},
        {"* stays as typed",
         DEVMKDIR,
         {"*"},
         "C.UTF-8",
         1,
         "Creating directory *\r\n",
         invalid,
         ""},
        {"a wildcard source stays as typed",
         DEVCOPY,
         {"pc:?.txt", "ce:\\Temp"},
         "C.UTF-8",
         1,
         "Copying PC:?.txt to CE:\\Temp\\?.txt\r\n",
         "?.txt: OSError 123: <text>\r\n\r\n",
         ""},
    };
    write_file(pc + "/a.txt", "a");
    write_file(pc + "/b.txt", "b");
    {
        // The program's own name is shown as the narrow C runtime would convert it, best fit
        // allowed (\xC5\x81 is L in 1252), and never refused.
        std::string renamed = folder / "devmkdir-\xC5\x81.exe";
        write_file(renamed, read_file(DEVMKDIR));
        Outcome outcome = run({.program = renamed});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  "Usage: " + windows_path(folder / "devmkdir-L.exe") + " <dirname>\r\n");
    }
    for (const Row& row : rows) {
        std::string before = folder_listing(store + "/Temp");
        Outcome outcome = run({.program = row.program, .args = row.args, .locale = row.locale});
        EXPECT_EQ(outcome.status, row.status) << row.what;
        EXPECT_EQ(outcome.out, row.out) << row.what;
        EXPECT_EQ(outcome.err, row.err) << row.what;
        if (row.stored.empty())
            EXPECT_EQ(folder_listing(store + "/Temp"), before) << row.what << ": nothing made";
        else
            EXPECT_TRUE(file_exists(store + "/Temp/" + row.stored)) << row.what;
    }
}

TEST_F(EndToEnd, WindowsCommandLinesAsCmdSplitsThem)
{
    if (!platform.windows)
        GTEST_SKIP() << "cmd's quoting is Windows'; the Linux tools get their words from the shell";
    // Each row is a line of a batch file that cmd runs: the words the tools get are the C
    // runtime's reading of what cmd passes, quotes and backslashes as a Windows user types them.
    // The batch file is read in the OEM code page, 437.
    struct Row {
        const char* what;
        std::string program;
        std::string line;
        int status;
        std::string out;
        std::string err;
        std::string made;  // a file or folder the row makes, below the test's folder
    };
    const std::string exists = "CreateDirectory: " + os_error(183);
    const std::string invalid = "OSError 123: <text>\n\n";
    const Row rows[] = {
        {"a quoted stretch inside a word", DEVCOPY, "{TOOL_PATH} pc:\"a b.txt\" \"ce:\\Temp\"", 0,
         "Copying PC:a b.txt to CE:\\Temp\\a b.txt\n5 bytes in N sec\n", "", "store/Temp/a b.txt"},
        {"an empty pair of quotes is an empty argument", DEVMKDIR, "{TOOL_PATH} \"\"", 1,
         "Creating directory \n", exists, ""},
        {"a folder with a blank, quoted", DEVCOPY, "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\"", 0,
         "Copying PC:a.txt to CE:\\My Documents\\a.txt\n1 bytes in N sec\n", "",
         "store/My Documents/a.txt"},
        {"a folder with its last backslash doubled", DEVCOPY,
         "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\\\\\"", 0,
         "Copying PC:a.txt to CE:\\My Documents\\\\a.txt\n1 bytes in N sec\n", "",
         "store/My Documents/a.txt"},
        {"a backslash before the closing quote makes the quote part of the path", DEVCOPY,
         "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\\\"", 1, "", "CeGetFileAttributes: " + invalid,
         ""},
        {"... and swallows what follows it", DEVCOPY,
         "{TOOL_PATH} \"ce:\\My Documents\\\" pc:a.txt", 1, "",
         "Usage: {TOOL} <srcpath> <destpath>\nPaths must have prefix ce: or pc:\n", ""},
        {"* stays as typed", DEVMKDIR, "{TOOL_PATH} *", 1, "Creating directory *\n",
         "CreateDirectory: " + invalid, ""},
        {"?.txt stays as typed beside a.txt", DEVMKDIR, "{TOOL_PATH} ?.txt", 1,
         "Creating directory ?.txt\n", "CreateDirectory: " + invalid, ""},
        {"a name outside ASCII", DEVMKDIR, "{TOOL_PATH} \"\\Temp\\M\x81ller\"", 0,
         "Creating directory \\Temp\\M\xFCller\n", "", "store/Temp/M\xC3\xBCller"},
    };
    write_file(pc + "/a.txt", "a");
    write_file(pc + "/a b.txt", "a b c");
    for (const Row& row : rows) {
        std::string line = fill(row.line, row.program, pc);
        write_file(pc + "/row.bat", "@" + line + "\r\n");
        Outcome outcome = run({.program = "cmd", .args = {"/c", "row.bat"}});
        EXPECT_EQ(outcome.status, row.status) << row.what << ": " << line;
        EXPECT_EQ(outcome.out, want(row.out)) << row.what << ": " << line;
        EXPECT_EQ(outcome.err, want(fill(row.err, row.program, pc))) << row.what << ": " << line;
        if (!row.made.empty()) {
            EXPECT_TRUE(file_exists(folder / row.made)) << row.what;
        }
    }
}

// The examples of the users' README.txt: each block of lines indented by two blanks that
// starts with devcopy, devmkdir or if (the usage lines, with their <...>, are no examples).
std::vector<std::string> readme_examples()
{
    std::string text = read_file(USERS_README_PATH);
    std::vector<std::string> blocks;
    std::string block;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool example = line.rfind("  ", 0) == 0 && line.rfind("   ", 0) != 0 &&
                       line.find('<') == std::string::npos &&
                       (line.rfind("  devcopy ", 0) == 0 || line.rfind("  devmkdir ", 0) == 0 ||
                        line.rfind("  if ", 0) == 0);
        if (example) {
            block += (block.empty() ? "" : "\n") + line.substr(2);
        } else if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    if (!block.empty())
        blocks.push_back(block);
    return blocks;
}

TEST_F(EndToEnd, EveryExampleOfTheUsersReadmeDoesWhatItSays)
{
    if (!platform.windows)
        GTEST_SKIP() << "README.txt is for cmd; its examples run under Wine";
    // Each example block of README.txt runs through cmd in a batch file, with the tools' folder
    // on PATH, in the order README.txt gives them, against one store; its runs say what it
    // must do. A block without a row, or a row without its block, fails: README.txt and this
    // table change together. What cannot be run under Wine: the message box Windows shows
    // without RAPI.dll (Wine shows none), and UAC's file virtualization, which Wine lacks.
    struct ExampleRun {
        const char* what;
        int status;
        std::string out;
        std::optional<std::string> err = std::string();  // nullopt: Wine's own words, not compared
        std::string made = "";  // a file or folder the run makes, below the test's folder
        bool connected = true;
        bool with_rapi = true;
    };
    const std::string report = pattern(4711);
    const std::string may = pattern(100);
    const std::string copied = "Copying PC:report.txt to CE:\\My Documents\\report.txt\n..\n"
                               "4711 bytes in N sec\n";
    const std::map<std::string, std::vector<ExampleRun>> examples = {
        {"devcopy pc:report.txt \"ce:\\My Documents\"",
         {{"into a device folder", 0, copied, "", "store/My Documents/report.txt"}}},
        {"devcopy \"pc:C:\\Reports\\May 2026.txt\" \"ce:\\My Documents\\May.txt\"",
         {{"a quoted path with a blank, to a named file", 0,
           "Copying PC:C:\\Reports\\May 2026.txt to CE:\\My Documents\\May.txt\n"
           "100 bytes in N sec\n",
           "", "store/My Documents/May.txt"}}},
        {"devcopy \"ce:\\My Documents\\May.txt\" \"pc:C:\\Reports\"",
         {{"from the device into a PC folder", 0,
           "Copying CE:\\My Documents\\May.txt to PC:C:\\Reports\\May.txt\n100 bytes in N sec\n",
           ""}}},
        {"devmkdir \"\\My Documents\\Old\"",
         {{"a folder with a blank in its path", 0, "Creating directory \\My Documents\\Old\n", "",
           "store/My Documents/Old"}}},
        {"devcopy pc:report.txt \"ce:\\My Documents\"\nif %ERRORLEVEL% neq 0 echo The copy failed.",
         {{"a copy that works says nothing more", 0, copied, ""},
          // cmd ends with the errorlevel, which echo leaves as it is: Wine hands a Linux parent
          // its low byte.
          {"no device: the one line of another form, and the batch file sees the failure", 1,
           "The copy failed.\n", "CeRapiInit: 0x8007048f\n", "", false},
          {"no RAPI.dll: Windows ends the tool with 0xC0000135, which the test sees", 0x35,
           "The copy failed.\n", std::nullopt, "", true, false}}},
        {"devmkdir '\\Temp\\Old'",
         {{"single quotes are part of the name: the folder ' is missing", 1,
           "Creating directory '\\Temp\\Old'\n", "CreateDirectory: OSError 3: <text>\n\n"}}},
        {"devcopy pc:report.txt \"ce:\\My Documents\\\\\"",
         {{"a doubled last backslash keeps the quote a quote", 0,
           "Copying PC:report.txt to CE:\\My Documents\\\\report.txt\n..\n4711 bytes in N sec\n",
           ""}}},
        {"devcopy pc:*.txt \"ce:\\My Documents\"",
         {{"a wildcard is not expanded, and refused as a name", 1,
           "Copying PC:*.txt to CE:\\My Documents\\*.txt\n", "*.txt: OSError 123: <text>\n\n"}}},
        {"devmkdir --help",
         {{"no options: --help is a folder's name", 0, "Creating directory --help\n", "",
           "store/--help"}}},
    };
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "WINEPREFIX names no prefix, whose drive C: the examples use";
    std::string reports = std::string(prefix) + "/drive_c/Reports";
    std::filesystem::remove_all(reports);
    std::filesystem::create_directories(reports);
    write_file(reports + "/May 2026.txt", may);
    write_file(pc + "/report.txt", report);
    std::string tools = DEVCOPY.substr(0, DEVCOPY.rfind('/'));
    std::vector<std::string> blocks = readme_examples();
    for (const auto& [block, runs] : examples)
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), block), blocks.end())
            << "README.txt no longer has the example:\n"
            << block;
    for (const std::string& block : blocks) {
        auto found = examples.find(block);
        if (found == examples.end()) {
            ADD_FAILURE() << "README.txt has an example that no row checks:\n" << block;
            continue;
        }
        for (const ExampleRun& run : found->second) {
            std::string batch = "@set PATH=" + windows_path(tools) + ";%PATH%\r\n";
            batch += "@" + replace_all(block, "\n", "\r\n@") + "\r\n";
            write_file(pc + "/example.bat", batch);
            Outcome outcome = this->run({.program = "cmd",
                                         .args = {"/c", "example.bat"},
                                         .connected = run.connected,
                                         .rapi = run.with_rapi});
            EXPECT_EQ(outcome.status, run.status) << run.what << ":\n" << block;
            EXPECT_EQ(outcome.out, want(run.out)) << run.what << ":\n" << block;
            if (run.err) {
                EXPECT_EQ(outcome.err, want(*run.err)) << run.what << ":\n" << block;
            }
            if (!run.made.empty()) {
                EXPECT_TRUE(file_exists(folder / run.made)) << run.what;
            }
        }
    }
    EXPECT_EQ(read_file(reports + "/May.txt"), may) << "the copy back to the PC";
    std::filesystem::remove_all(reports);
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
    EXPECT_TRUE(outcome.out == expected)
        << "standard output differs; its end: " << outcome.out.substr(outcome.out.size() - 40);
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

}  // namespace
