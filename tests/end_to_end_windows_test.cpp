// The end-to-end runs of the Windows builds under Wine: code pages, arguments as the user typed
// them, command lines as cmd splits them, and every example of the users' README.txt.
#include "end_to_end.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

namespace {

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
    EXPECT_TRUE(ended_with(outcome, 1));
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

// Each row also leaves \Temp as it was, or makes the one entry it names there.
const std::string LODZ = "\xC5\x81\xC3\xB3"
                         "d\xC5\xBA";
const std::string REFUSED = ": OSError 1113: <text>\n\n";
const std::string INVALID = "CreateDirectory: OSError 123: <text>\n\n";
const std::string DEVCOPY_USAGE =
    "Usage: {TOOL} <srcpath> <destpath>\nPaths must have prefix ce: or pc:\n";
const std::string UNCHANGED = "store/Temp";

const ToolRow argument_rows[] = {
    {.what = "a name that code page 1252 lacks is refused, not made into another (Lodz)",
     .program = DEVMKDIR,
     .args = {"\\Temp\\" + LODZ},
     .status = 1,
     .err = "\\Temp\\?\xF3"
            "d?" +
            REFUSED,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a full-width backslash is refused, not made a separator",
     .program = DEVMKDIR,
     .args = {"\\Temp\\a\xEF\xBC\xBC"
              "b"},
     .status = 1,
     .err = "\\Temp\\a?b" + REFUSED,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what =
         "devcopy refuses such an argument before its session, by its path as the 206 line does",
     .args = {"pc:" + LODZ + ".txt", "ce:\\Temp"},
     .status = 1,
     .err = "?\xF3"
            "d?.txt" +
            REFUSED,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    // The refusal comes where the path is taken: every usage road stays as it is.
    {.what = "one argument such as that is devcopy's usage",
     .args = {LODZ},
     .status = 1,
     .err = DEVCOPY_USAGE,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a third argument such as that is devcopy's usage",
     .args = {"pc:a", "ce:b", LODZ},
     .status = 1,
     .err = DEVCOPY_USAGE,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a second argument such as that is devmkdir's usage",
     .program = DEVMKDIR,
     .args = {"a", LODZ},
     .status = 1,
     .err = "Usage: {TOOL} <dirname>\n",
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "such an argument without a prefix is devcopy's usage",
     .args = {LODZ, "ce:b"},
     .status = 1,
     .err = DEVCOPY_USAGE,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    // 259 bytes of the ANSI code page, not characters: in 932, \xE6\x97\xA5 is two bytes. (In
    // two names of 63, since the stand-in's store is a Linux folder, which holds no name of more
    // than 255 bytes in UTF-8, and 126 such characters are 378, though the device would take
    // them.)
    {.what =
         "under code page 932, 126 times \xE6\x97\xA5 in \\Temp, in two names, is 259 bytes and "
         "taken",
     .files = {{"pc/a.txt", "a"}, {"store/Temp/" + repeated("\xE6\x97\xA5", 63) + "/", ""}},
     .args = {"pc:a.txt",
              "ce:\\Temp\\" + repeated("\xE6\x97\xA5", 63) + "\\" + repeated("\xE6\x97\xA5", 63)},
     .out = "Copying PC:a.txt to CE:\\Temp\\" + repeated("\x93\xFA", 63) + "\\" +
            repeated("\x93\xFA", 63) + "\n1 bytes in N sec\n",
     .after = {{"store/Temp/" + repeated("\xE6\x97\xA5", 63) + "/" + repeated("\xE6\x97\xA5", 63),
                "a"}},
     .locale = "ja_JP.UTF-8"},
    {.what = "... and 127 times, 260 bytes, is refused with 206",
     .program = DEVMKDIR,
     .args = {"\\Temp\\" + repeated("\xE6\x97\xA5", 127)},
     .status = 1,
     .err = "\\Temp\\" + repeated("\x93\xFA", 127) + ": OSError 206: <text>\n\n",
     .after = {{UNCHANGED, EMPTY_FOLDER}},
     .locale = "ja_JP.UTF-8"},
    // The length is looked at first: a path over 259 bytes is refused with 206 whatever it holds.
    {.what = "a path both too long and not held by 1252 is refused with 206, as any longer path",
     .program = DEVMKDIR,
     .args = {"\\Temp\\" + std::string(260, 'a') + LODZ},
     .status = 1,
     .err = "\\Temp\\" + std::string(260, 'a') +
            "?\xF3"
            "d?: OSError 206: <text>\n\n",
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a name that 1252 holds is taken",
     .program = DEVMKDIR,
     .args = {"\\Temp\\M\xC3\xBCller"},
     .out = "Creating directory \\Temp\\M\xFCller\n",
     .after = {{"store/Temp/M\xC3\xBCller", FOLDER}}},
    {.what = "a Cyrillic name in code page 1251 is taken",
     .program = DEVMKDIR,
     .args = {"\\Temp\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
     .out = "Creating directory \\Temp\\\xCE\xF2\xF7\xB8\xF2\n",
     .after = {{"store/Temp/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", FOLDER}},
     .locale = "ru_RU.UTF-8"},
    {.what = "? stays as typed beside a.txt and b.txt",
     .program = DEVMKDIR,
     .files = {{"pc/a.txt", "a"}, {"pc/b.txt", "b"}},
     .args = {"?.txt"},
     .status = 1,
     .out = "Creating directory ?.txt\n",
     .err = INVALID,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "* stays as typed",
     .program = DEVMKDIR,
     .files = {{"pc/a.txt", "a"}},
     .args = {"*"},
     .status = 1,
     .out = "Creating directory *\n",
     .err = INVALID,
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a wildcard source stays as typed",
     .files = {{"pc/a.txt", "a"}, {"pc/b.txt", "b"}},
     .args = {"pc:?.txt", "ce:\\Temp"},
     .status = 1,
     .out = "Copying PC:?.txt to CE:\\Temp\\?.txt\n",
     .err = "?.txt: OSError 123: <text>\n\n",
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    {.what = "a missing source is reported by its path, with 2",
     .args = {"pc:missing.txt", "ce:\\Temp"},
     .status = 1,
     .out = "Copying PC:missing.txt to CE:\\Temp\\missing.txt\n",
     .err = "missing.txt: OSError 2: <text>\n\n",
     .after = {{UNCHANGED, EMPTY_FOLDER}}},
    // \Temp\ and 244 bytes, and the backslash and a name of 9 bytes: 260.
    {.what = "into a folder path of 250 bytes a name of 9 bytes does not fit: 206",
     .files = {{"pc/abcde.txt", "short"}, {"store/Temp/" + std::string(244, 'f') + "/", ""}},
     .args = {"pc:abcde.txt", "ce:\\Temp\\" + std::string(244, 'f')},
     .status = 1,
     .err = "\\Temp\\" + std::string(244, 'f') + ": OSError 206: <text>\n\n",
     .after = {{"store/Temp/" + std::string(244, 'f') + "/abcde.txt", ABSENT}}},
};

TEST_F(EndToEnd, WindowsTakesArgumentsAsTypedOrRefusesThem)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux arguments are bytes and reach the tools unchanged";
    ASSERT_FALSE(platform.locale_folder.empty()) << "scripts/test-windows makes the locales";
    run_rows(argument_rows);
    // The program's own name is shown as the narrow C runtime would convert it, best fit
    // allowed (\xC5\x81 is L in 1252), and never refused.
    std::string renamed = folder / "devmkdir-\xC5\x81.exe";
    write_file(renamed, read_file(DEVMKDIR));
    Outcome outcome = run({.program = renamed});
    EXPECT_TRUE(ended_with(outcome, 1));
    EXPECT_EQ(outcome.err, "Usage: " + windows_path(folder / "devmkdir-L.exe") + " <dirname>\r\n");
}

// A command line as launch.exe (tests/windows/launch.cpp) takes it: each UTF-16 unit in four
// hexadecimal digits. text is ASCII; units follow it.
std::string command_line_hex(const std::string& text, const std::vector<unsigned>& units)
{
    std::string hex;
    char digits[8];
    for (char c : text) {
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned char>(c));
        hex += digits;
    }
    for (unsigned unit : units) {
        std::snprintf(digits, sizeof digits, "%04x", unit);
        hex += digits;
    }
    return hex;
}

TEST_F(EndToEnd, UnderTheUtf8CodePageALoneSurrogateIsRefusedWith1113)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux arguments are bytes; the Windows entry's conversion is Wine's";
    // Wine's ANSI code page is UTF-8 (65001) in a locale for which Windows has no ANSI code page
    // of its own, Hindi's: every character converts, but a lone surrogate has no UTF-8 form and
    // must be refused, not made U+FFFD and a name. Only a Windows parent can pass one
    // (launch.exe); a Unix argument reaches Wine's programs as UTF-8.
    std::string locales = folder / "locale";
    mkdir(locales.c_str(), 0777);
    std::string make = "localedef -i hi_IN -f UTF-8 " + locales + "/hi_IN.UTF-8 >/dev/null 2>&1";
    std::system(make.c_str());
    ASSERT_TRUE(file_exists(locales + "/hi_IN.UTF-8")) << "localedef made no hi_IN.UTF-8";
    auto launch = [&](const std::vector<unsigned>& units) {
        std::string program = "\"" + windows_path(DEVMKDIR) + "\" \\Temp\\";
        return run({.program = platform.rapi_folder + "/launch.exe",
                    .args = {command_line_hex(program, units)},
                    .locale = "hi_IN.UTF-8",
                    .locale_folder = locales});
    };
    // Łódź, which 1252 lacks: taken, in UTF-8, so the code page is 65001.
    Outcome taken = launch({0x141, 0xF3, 'd', 0x17A});
    EXPECT_TRUE(ended_with(taken, 0)) << taken.err;
    EXPECT_EQ(taken.out, "Creating directory \\Temp\\" + LODZ + "\r\n");
    EXPECT_TRUE(file_exists(store + "/Temp/" + LODZ));
    rmdir((store + "/Temp/" + LODZ).c_str());
    // a, U+D800 alone, b.
    Outcome refused = launch({'a', 0xD800, 'b'});
    EXPECT_TRUE(ended_with(refused, 1));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, as_written("\\Temp\\a\xEF\xBF\xBD"
                                      "b: OSError 1113: <text>\n\n"));
    EXPECT_EQ(folder_listing(store + "/Temp"), "") << "a name was made";
}

// Each row is a line of a batch file that cmd runs: the words the tools get are the C runtime's
// reading of what cmd passes, quotes and backslashes as a Windows user types them. The batch
// file is read in the OEM code page, 437.
const std::string EXISTS_183 = "CreateDirectory: " + os_error(183);
const std::string INVALID_123 = "OSError 123: <text>\n\n";
const std::vector<std::pair<std::string, std::string>> A_TXT = {{"pc/a.txt", "a"}};

const ToolRow cmd_rows[] = {
    {.what = "a quoted stretch inside a word",
     .files = {{"pc/a b.txt", "a b c"}},
     .out = "Copying PC:a b.txt to CE:\\Temp\\a b.txt\n5 bytes in N sec\n",
     .after = {{"store/Temp/a b.txt", "a b c"}},
     .line = "{TOOL_PATH} pc:\"a b.txt\" \"ce:\\Temp\""},
    {.what = "an empty pair of quotes is an empty argument",
     .program = DEVMKDIR,
     .status = 1,
     .out = "Creating directory \n",
     .err = EXISTS_183,
     .line = "{TOOL_PATH} \"\""},
    {.what = "a folder with a blank, quoted",
     .files = A_TXT,
     .out = "Copying PC:a.txt to CE:\\My Documents\\a.txt\n1 bytes in N sec\n",
     .after = {{"store/My Documents/a.txt", "a"}},
     .line = "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\""},
    {.what = "a folder with its last backslash doubled",
     .files = A_TXT,
     .out = "Copying PC:a.txt to CE:\\My Documents\\\\a.txt\n1 bytes in N sec\n",
     .after = {{"store/My Documents/a.txt", "a"}},
     .line = "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\\\\\""},
    {.what = "a backslash before the closing quote makes the quote part of the path",
     .files = A_TXT,
     .status = 1,
     .err = "CeGetFileAttributes: " + INVALID_123,
     .line = "{TOOL_PATH} pc:a.txt \"ce:\\My Documents\\\""},
    {.what = "... and swallows what follows it",
     .files = A_TXT,
     .status = 1,
     .err = DEVCOPY_USAGE,
     .line = "{TOOL_PATH} \"ce:\\My Documents\\\" pc:a.txt"},
    {.what = "* stays as typed",
     .program = DEVMKDIR,
     .files = A_TXT,
     .status = 1,
     .out = "Creating directory *\n",
     .err = "CreateDirectory: " + INVALID_123,
     .line = "{TOOL_PATH} *"},
    {.what = "?.txt stays as typed beside a.txt",
     .program = DEVMKDIR,
     .files = A_TXT,
     .status = 1,
     .out = "Creating directory ?.txt\n",
     .err = "CreateDirectory: " + INVALID_123,
     .line = "{TOOL_PATH} ?.txt"},
    {.what = "a name outside ASCII",
     .program = DEVMKDIR,
     .out = "Creating directory \\Temp\\M\xFCller\n",
     .after = {{"store/Temp/M\xC3\xBCller", FOLDER}},
     .line = "{TOOL_PATH} \"\\Temp\\M\x81ller\""},
};

TEST_F(EndToEnd, WindowsCommandLinesAsCmdSplitsThem)
{
    if (!platform.windows)
        GTEST_SKIP() << "cmd's quoting is Windows'; the Linux tools get their words from the shell";
    run_rows(cmd_rows);
}

// The users' README.txt in pieces, in order: its examples, each block of lines indented by two
// blanks that starts with devcopy, devmkdir or if (the usage lines, with their <...>, are no
// examples), the lines without their indent; and between them its prose, each paragraph with
// its lines joined and every run of blanks made one.
struct ReadmePiece {
    bool example;
    std::string text;
};

std::vector<ReadmePiece> readme_pieces()
{
    std::string text = read_file(USERS_README_PATH);
    std::vector<ReadmePiece> pieces;
    ReadmePiece piece = {false, ""};
    auto finish = [&] {
        if (!piece.text.empty())
            pieces.push_back(piece);
        piece.text.clear();
    };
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
        bool blank = line.find_first_not_of(' ') == std::string::npos;
        // A piece ends where an example block starts or ends, and a paragraph at a blank line.
        if (example != piece.example || blank)
            finish();
        piece.example = example;
        if (example) {
            piece.text += (piece.text.empty() ? "" : "\n") + line.substr(2);
        } else if (!blank) {
            std::string words;
            for (char c : line) {
                if (c != ' ' || (!words.empty() && words.back() != ' '))
                    words += c;
            }
            if (words.back() == ' ')
                words.pop_back();
            piece.text += (piece.text.empty() ? "" : " ") + words;
        }
    }
    finish();
    return pieces;
}

std::vector<std::string> readme_examples()
{
    std::vector<std::string> blocks;
    for (const ReadmePiece& piece : readme_pieces()) {
        if (piece.example)
            blocks.push_back(piece.text);
    }
    return blocks;
}

// Each example block of README.txt and the rows that say what it must do, with the folder that
// stands for C:\Reports.
std::map<std::string, std::vector<ToolRow>> readme_example_rows(const std::string& reports)
{
    const std::string report = pattern(4711);
    const std::string may = pattern(100);
    const std::pair<std::string, std::string> REPORT = {"pc/report.txt", report};
    const std::string copied = "Copying PC:report.txt to CE:\\My Documents\\report.txt\n..\n"
                               "4711 bytes in N sec\n";
    return {
        {"devcopy pc:report.txt \"ce:\\My Documents\"",
         {{.what = "into a device folder",
           .files = {REPORT},
           .out = copied,
           .after = {{"store/My Documents/report.txt", report}}}}},
        {"devcopy \"pc:C:\\Reports\\May 2026.txt\" \"ce:\\My Documents\\May.txt\"",
         {{.what = "a quoted path with a blank, to a named file",
           .files = {{reports + "/", ""}, {reports + "/May 2026.txt", may}},
           .out = "Copying PC:C:\\Reports\\May 2026.txt to CE:\\My Documents\\May.txt\n"
                  "100 bytes in N sec\n",
           .after = {{"store/My Documents/May.txt", may}}}}},
        {"devcopy \"ce:\\My Documents\\May.txt\" \"pc:C:\\Reports\"",
         {{.what = "from the device into a PC folder",
           .files = {{reports + "/", ""}, {"store/My Documents/May.txt", may}},
           .out = "Copying CE:\\My Documents\\May.txt to PC:C:\\Reports\\May.txt\n"
                  "100 bytes in N sec\n",
           .after = {{reports + "/May.txt", may}}}}},
        {"devmkdir \"\\My Documents\\Old\"",
         {{.what = "a folder with a blank in its path",
           .out = "Creating directory \\My Documents\\Old\n",
           .after = {{"store/My Documents/Old", FOLDER}}}}},
        {"devcopy pc:report.txt \"ce:\\My Documents\"\nif %ERRORLEVEL% neq 0 echo The copy failed.",
         {{.what = "a copy that works says nothing more", .files = {REPORT}, .out = copied},
          // cmd ends with the errorlevel, which echo leaves as it is: Wine hands a Linux parent
          // its low byte.
          {.what = "no device: the one line of another form, and the batch file sees the failure",
           .files = {REPORT},
           .status = 1,
           .out = "The copy failed.\n",
           .err = "CeRapiInit: 0x8007048f\n",
           .connected = false},
          {.what = "no RAPI.dll: Windows ends the tool with 0xC0000135, which the test sees",
           .files = {REPORT},
           .status = 0x35,
           .out = "The copy failed.\n",
           .err = std::nullopt,
           .rapi = false}}},
        {"devmkdir '\\Temp\\Old'",
         {{.what = "single quotes are part of the name: the folder ' is missing",
           .status = 1,
           .out = "Creating directory '\\Temp\\Old'\n",
           .err = "CreateDirectory: OSError 3: <text>\n\n"}}},
        {"devcopy pc:report.txt \"ce:\\My Documents\\\\\"",
         {{.what = "a doubled last backslash keeps the quote a quote",
           .files = {REPORT},
           .out = "Copying PC:report.txt to CE:\\My Documents\\\\report.txt\n..\n"
                  "4711 bytes in N sec\n",
           .after = {{"store/My Documents/report.txt", report}}}}},
        {"devcopy pc:*.txt \"ce:\\My Documents\"",
         {{.what = "a wildcard is not expanded, and refused as a name",
           .files = {REPORT},
           .status = 1,
           .out = "Copying PC:*.txt to CE:\\My Documents\\*.txt\n",
           .err = "*.txt: OSError 123: <text>\n\n"}}},
        {"devmkdir --help",
         {{.what = "no options: --help is a folder's name",
           .out = "Creating directory --help\n",
           .after = {{"store/--help", FOLDER}}}}},
    };
}

TEST_F(EndToEnd, EveryExampleOfTheUsersReadmeDoesWhatItSays)
{
    if (!platform.windows)
        GTEST_SKIP() << "README.txt is for cmd; its examples run under Wine";
    // Each example block of README.txt runs through cmd in a batch file, with the tools' folder
    // on PATH; its rows say what it must do. A block without a row, or a row without its block,
    // fails: README.txt and this table change together. What cannot be run under Wine: the
    // message box Windows shows without RAPI.dll (Wine shows none), and UAC's file
    // virtualization, which Wine lacks.
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "WINEPREFIX names no prefix, whose drive C: the examples use";
    const std::string reports = std::string(prefix) + "/drive_c/Reports";
    const std::map<std::string, std::vector<ToolRow>> examples = readme_example_rows(reports);
    std::filesystem::remove_all(reports);
    std::vector<std::string> blocks = readme_examples();
    for (const auto& [block, rows] : examples)
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), block), blocks.end())
            << "README.txt lacks the example:\n"
            << block;
    for (const std::string& block : blocks) {
        auto found = examples.find(block);
        if (found == examples.end()) {
            ADD_FAILURE() << "README.txt has an example that no row checks:\n" << block;
            continue;
        }
        std::vector<ToolRow> rows = found->second;
        for (ToolRow& row : rows)
            row.line = block;
        run_rows(rows);
    }
    std::filesystem::remove_all(reports);
}

// Where README.txt's prose states a code and no example follows to show it: the words that
// state it, "OSError N" among them, and the what of the row of argument_rows, cmd_rows or the
// examples that shows the code, or why no row can.
struct StatedCode {
    const char* words;
    const char* row;
    const char* why_no_row = nullptr;
};

const StatedCode stated_codes[] = {
    {"Windows refuses to replace: the copy then fails with OSError 5", nullptr,
     "Wine replaces a hidden or system file, which Windows refuses to"},
    {"\"missing.txt: OSError 2: The system cannot find the file specified.\"",
     "a missing source is reported by its path, with 2"},
    {"\"Read: OSError 995: ...\" is written", nullptr,
     "a row cannot stop its run; PipesWaitAsCreateFileWaitsAndAStopEndsTheWait stops one under "
     "Wine"},
    {"is refused with OSError 1113 before anything is done",
     "a name that code page 1252 lacks is refused, not made into another (Lodz)"},
    {"A longer path is refused with OSError 206 before anything is done",
     "... and 127 times, 260 bytes, is refused with 206"},
    {"a longer completion is refused with OSError 206 before anything is copied",
     "into a folder path of 250 bytes a name of 9 bytes does not fit: 206"},
    {"a copy into a folder the user may not write fails with OSError 5", nullptr,
     "under Wine such a folder is one the Linux user may not write, and the tests may run as "
     "root, who writes anywhere"},
};

// Whether a row's expected streams show "OSError code:".
bool shows_code(const ToolRow& row, const std::string& code)
{
    std::string stated = "OSError " + code + ":";
    return row.out.find(stated) != std::string::npos ||
           (row.err && row.err->find(stated) != std::string::npos);
}

TEST_F(EndToEnd, EveryCodeTheUsersReadmeStatesIsTheOneItsRowShows)
{
    // On every platform: README.txt is read against the rows, which their own tests run. A
    // code stated in prose that leads into an example (it ends with a colon) must be one that
    // a row of that example shows; any other is tied to its row in stated_codes.
    // The rows are not run here, so their C:\Reports may be any folder.
    const auto examples = readme_example_rows("/Reports");
    std::vector<const ToolRow*> rows;
    for (const auto& [block, its_rows] : examples) {
        for (const ToolRow& row : its_rows)
            rows.push_back(&row);
    }
    for (const ToolRow& row : argument_rows)
        rows.push_back(&row);
    for (const ToolRow& row : cmd_rows)
        rows.push_back(&row);
    std::vector<bool> tie_used(std::size(stated_codes), false);
    std::vector<ReadmePiece> pieces = readme_pieces();
    static const std::regex stated("OSError (-?[0-9]+)");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& prose = pieces[i].text;
        if (pieces[i].example)
            continue;
        bool leads_in = prose.back() == ':' && i + 1 < pieces.size() && pieces[i + 1].example;
        for (auto found = std::sregex_iterator(prose.begin(), prose.end(), stated);
             found != std::sregex_iterator(); ++found) {
            std::string code = (*found)[1];
            std::size_t at = static_cast<std::size_t>(found->position(0));
            if (leads_in) {
                auto example = examples.find(pieces[i + 1].text);
                EXPECT_TRUE(example != examples.end() &&
                            std::any_of(example->second.begin(), example->second.end(),
                                        [&](const ToolRow& row) { return shows_code(row, code); }))
                    << "README.txt says OSError " << code << " of an example whose rows do not "
                    << "show it:\n"
                    << pieces[i + 1].text;
                continue;
            }
            bool tied = false;
            for (std::size_t k = 0; k < std::size(stated_codes); ++k) {
                const StatedCode& tie = stated_codes[k];
                std::size_t words = prose.find(tie.words);
                if (words == std::string::npos || at < words ||
                    at >= words + std::strlen(tie.words))
                    continue;
                tied = true;
                tie_used[k] = true;
                if (tie.row == nullptr)
                    continue;
                auto row = std::find_if(rows.begin(), rows.end(), [&](const ToolRow* one) {
                    return std::string(one->what) == tie.row;
                });
                EXPECT_TRUE(row != rows.end() && shows_code(**row, code))
                    << "README.txt says OSError " << code << " (\"" << tie.words
                    << "\"), which the row \"" << tie.row << "\" does not show";
            }
            EXPECT_TRUE(tied) << "README.txt says OSError " << code
                              << " where no row shows it: " << prose;
        }
    }
    for (std::size_t k = 0; k < std::size(stated_codes); ++k) {
        const StatedCode& tie = stated_codes[k];
        EXPECT_TRUE(tie_used[k]) << "README.txt no longer says: " << tie.words;
        EXPECT_NE(tie.row == nullptr, tie.why_no_row == nullptr)
            << tie.words << ": a row, or why there is none";
    }
}

}  // namespace
