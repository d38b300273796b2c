// The end-to-end copies: devcopy's rows in both directions, names under a double-byte code
// page, links, short writes and a copy past 2 GiB.
#include "end_to_end.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string NOT_FOUND = os_error(2);
const std::string TOO_LARGE = "Write: OSError " + platform.too_large_code +
                              ": The file is larger than the system allows. \n\n";
const std::string PATTERN_5000 = pattern(5000);
const std::string PATTERN_3_BLOCKS = pattern(3 * 2048 + 5);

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
    // A trailing backslash says "into this folder" on either side: a file so named is refused
    // where it is first looked at and stays as it was, and no file is made under such a name.
    // The device refuses it with 123, as Windows does; the PC side's attribute query gives 3
    // (the PC's own refusals of such names are PcNameEndingInASeparatorIsRefusedAsWindowsDoes).
    {.what = "a device file named as a folder by a trailing backslash is refused and kept",
     .files = {{"pc/src.bin", "source"}, {"store/Temp/d", "old"}},
     .args = {"pc:src.bin", "ce:\\Temp\\d\\"},
     .status = 1,
     .err = "CeGetFileAttributes: " + os_error(123),
     .after = {{"store/Temp/d", "old"}}},
    {.what = "a missing device folder named with a trailing backslash is not made a file",
     .files = {{"pc/src.bin", "source"}},
     .args = {"pc:src.bin", "ce:\\Temp\\new\\"},
     .status = 1,
     .out = "Copying PC:src.bin to CE:\\Temp\\new\\\n",
     .err = "\\Temp\\new\\: " + os_error(123),
     .after = {{"store/Temp", EMPTY_FOLDER}}},
    {.what = "a device source named as a folder by a trailing backslash is not read",
     .files = {{"store/Temp/d", "old"}},
     .args = {"ce:\\Temp\\d\\", "pc:copy.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\d\\ to PC:copy.bin\n",
     .err = "\\Temp\\d\\: " + os_error(123),
     .after = {{"pc/copy.bin", ABSENT}}},
    {.what = "a PC file named as a folder by a trailing slash is refused and kept",
     .files = {{"store/Temp/d", "new"}, {"pc/f", "old"}},
     .args = {"ce:\\Temp\\d", "pc:f/"},
     .status = 1,
     .err = "GetFileAttributes: " + os_error(3),
     .after = {{"pc/f", "old"}}},
    // Windows refuses * and ? in a name with 123, and a file of that name is never looked for:
    // not even one that Linux holds, as it would hold any name.
    {.what = "a wildcard PC source is refused with 123, whatever matches it or is so named",
     .files = {{"pc/a.txt", "a"}, {"pc/*.txt", "so named"}},
     .args = {"pc:*.txt", "ce:\\Temp"},
     .status = 1,
     .out = "Copying PC:*.txt to CE:\\Temp\\*.txt\n",
     .err = "*.txt: " + os_error(123),
     .after = {{"store/Temp", EMPTY_FOLDER}}},
    {.what = "a PC destination with ? is refused with 123 where it is first looked at",
     .files = {{"store/Temp/src.bin", "src"}, {"pc/new?.bin", "so named"}},
     .args = {"ce:\\Temp\\src.bin", "pc:new?.bin"},
     .status = 1,
     .err = "GetFileAttributes: " + os_error(123),
     .after = {{"pc/new?.bin", "so named"}}},
    {.what = "a PC folder with < on the way is refused with 123",
     .files = {{"pc/src.bin", "src"}, {"pc/a<b/", ""}, {"pc/a<b/src.bin", "kept"}},
     .args = {"pc:a<b\\src.bin", "ce:\\Temp"},
     .status = 1,
     .out = "Copying PC:a<b\\src.bin to CE:\\Temp\\src.bin\n",
     .err = "a<b\\src.bin: " + os_error(123),
     .after = {{"store/Temp", EMPTY_FOLDER}}},
    // An empty path is no path: Windows answers it with 3 wherever it is looked at, so an empty
    // destination is refused before the announcement, and an empty source at its open.
    {.what = "an empty PC destination is refused with 3 before the announcement",
     .files = {{"store/Temp/d", "data"}},
     .args = {"ce:\\Temp\\d", "pc:"},
     .status = 1,
     .err = "GetFileAttributes: " + os_error(3),
     .after = {{"store/Temp/d", "data"}}},
    {.what = "an empty PC source is refused with 3 and makes no device file",
     .args = {"pc:", "ce:\\Temp\\new.bin"},
     .status = 1,
     .out = "Copying PC: to CE:\\Temp\\new.bin\n",
     .err = ": " + os_error(3),
     .after = {{"store/Temp", EMPTY_FOLDER}}},
    // Source and destination one file, named on the PC through the store's folder: share mode
    // 0 refuses the second open (32), and the file keeps its bytes.
    {.what = "a PC source that is the device destination's own file is refused with 32",
     .files = {{"store/Temp/notes.txt", "my notes"}},
     .args = {"pc:..\\store\\Temp\\notes.txt", "ce:\\Temp\\notes.txt"},
     .status = 1,
     .out = "Copying PC:..\\store\\Temp\\notes.txt to CE:\\Temp\\notes.txt\n",
     .err = "\\Temp\\notes.txt: " + os_error(32),
     .after = {{"store/Temp/notes.txt", "my notes"}}},
    {.what = "a PC destination that is the device source's own file is refused with 32",
     .files = {{"store/Temp/notes.txt", "my notes"}},
     .args = {"ce:\\Temp\\notes.txt", "pc:..\\store\\Temp\\notes.txt"},
     .status = 1,
     .out = "Copying CE:\\Temp\\notes.txt to PC:..\\store\\Temp\\notes.txt\n",
     .err = "..\\store\\Temp\\notes.txt: " + os_error(32),
     .after = {{"store/Temp/notes.txt", "my notes"}}},
    {.what = "a full PC device fails the write and, no regular file, is not removed",
     .files = {{"store/Temp/data.bin", PATTERN_5000}, {"/dev/full", CHARACTER_DEVICE}},
     .args = {"ce:\\Temp\\data.bin", "pc:/dev/full"},
     .status = 1,
     .out = "Copying CE:\\Temp\\data.bin to PC:\\dev\\full\n",
     .err = "Write: " + os_error(112) + "Delete: " + os_error(5),
     .after = {{"/dev/full", CHARACTER_DEVICE}},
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
    // A PC source or destination whose last name is a link is the file it leads to, as
    // CreateFile takes it; a dangling link as destination makes its target. The link itself
    // stays a link.
    {.what = "a PC source that is a link",
     .files = {{"pc/data.bin", pattern(3000)}, {"pc/source-link", link_to("data.bin")}},
     .args = {"pc:source-link", "ce:\\Temp\\copy.bin"},
     .out = "Copying PC:source-link to CE:\\Temp\\copy.bin\n.\n3000 bytes in N sec\n",
     .after = {{"store/Temp/copy.bin", pattern(3000)}, {"pc/source-link", link_to("data.bin")}}},
    {.what = "a PC destination that is a link",
     .files = {{"store/Temp/src.bin", pattern(3000)},
               {"pc/target.bin", "old"},
               {"pc/dest-link", link_to("target.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:dest-link"},
     .out = "Copying CE:\\Temp\\src.bin to PC:dest-link\n.\n3000 bytes in N sec\n",
     .after = {{"pc/target.bin", pattern(3000)}, {"pc/dest-link", link_to("target.bin")}}},
    {.what = "a dangling link as destination makes its target",
     .files = {{"store/Temp/src.bin", pattern(3000)}, {"pc/dangling", link_to("made.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:dangling"},
     .out = "Copying CE:\\Temp\\src.bin to PC:dangling\n.\n3000 bytes in N sec\n",
     .after = {{"pc/made.bin", pattern(3000)}, {"pc/dangling", link_to("made.bin")}}},
    // A failed copy through a PC link leaves no name holding a byte of the source: CreateFile
    // followed the link to its target, and DeleteFile removes the link alone, so the target
    // must not keep the blocks written before the failure. A file size limit of two blocks
    // fails the third write. The Linux stand-in removes the link, as Windows does, and the file
    // it led to stays, empty; Wine's DeleteFile removes the file a Unix link leads to and
    // leaves the link.
    {.what = "a failed copy through a PC link: the link removed, its target left empty",
     .files = {{"store/Temp/src.bin", PATTERN_3_BLOCKS},
               {"pc/target.bin", "old"},
               {"pc/link.bin", link_to("target.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:link.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\src.bin to PC:link.bin\n..\n" + TOO_LARGE,
     .after = {{"pc/link.bin", ABSENT}, {"pc/target.bin", ""}},
     .merged = true,
     .file_size_limit = 2 * 2048,
     .linux_only = "Wine's DeleteFile removes the file that a Unix link leads to, not the link"},
    {.what = "a failed copy through a dangling PC link: the link removed, its target left empty",
     .files = {{"store/Temp/src.bin", PATTERN_3_BLOCKS}, {"pc/dangling", link_to("made.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:dangling"},
     .status = 1,
     .out = "Copying CE:\\Temp\\src.bin to PC:dangling\n..\n" + TOO_LARGE,
     .after = {{"pc/dangling", ABSENT}, {"pc/made.bin", ""}},
     .merged = true,
     .file_size_limit = 2 * 2048,
     .linux_only = "Wine's DeleteFile removes the file that a Unix link leads to, not the link"},
    {.what = "a failed copy through a PC link under Wine: the link left, leading nowhere",
     .files = {{"store/Temp/src.bin", PATTERN_3_BLOCKS},
               {"pc/target.bin", "old"},
               {"pc/link.bin", link_to("target.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:link.bin"},
     .status = 1,
     .out = "Copying CE:\\Temp\\src.bin to PC:link.bin\n..\n" + TOO_LARGE,
     .after = {{"pc/link.bin", link_to("target.bin")}, {"pc/target.bin", ABSENT}},
     .merged = true,
     .file_size_limit = 2 * 2048,
     .windows_only = true},
    {.what = "a failed copy through a dangling PC link under Wine: the link left, leading nowhere",
     .files = {{"store/Temp/src.bin", PATTERN_3_BLOCKS}, {"pc/dangling", link_to("made.bin")}},
     .args = {"ce:\\Temp\\src.bin", "pc:dangling"},
     .status = 1,
     .out = "Copying CE:\\Temp\\src.bin to PC:dangling\n..\n" + TOO_LARGE,
     .after = {{"pc/dangling", link_to("made.bin")}, {"pc/made.bin", ABSENT}},
     .merged = true,
     .file_size_limit = 2 * 2048,
     .windows_only = true},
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

TEST_F(EndToEnd, DevcopyRows)
{
    run_rows(copy_rows);
}

TEST_F(EndToEnd, EveryCharacterWindowsRefusesInAPcNameIsRefusedWith123)
{
    // As a source, whose file Linux holds under that name: refused before it is opened.
    std::vector<ToolRow> rows;
    for (const char* name : {"a\"b", "a>b", "a|b", "ab:c", "a\x01"}) {
        bool colon = std::string(name) == "ab:c";
        rows.push_back({.what = name,
                        .files = {{"pc/" + std::string(name), "so named"}},
                        .args = {"pc:" + std::string(name), "ce:\\Temp"},
                        .status = 1,
                        .out = "Copying PC:" + std::string(name) + " to CE:\\Temp\\" + name + "\n",
                        .err = name + (": " + os_error(123)),
                        .after = {{"store/Temp", EMPTY_FOLDER}},
                        .linux_only = colon ? "Wine takes a colon as a character of a Unix name, "
                                              "where Windows refuses it (NTFS takes it as a "
                                              "stream's name)"
                                            : nullptr});
    }
    run_rows(rows);
}

// A PC name followed by a separator names a folder, as on Windows: a file so named is neither
// read nor emptied, and a missing one is not made (123), whichever separator is typed; a name
// after a file's name has no path (3), as there. Wine answers each so on both builds.
const ToolRow pc_separator_rows[] = {
    {.what = "a PC source file named with a trailing backslash is not read",
     .files = {{"pc/f", "old"}},
     .args = {"pc:f\\", "ce:\\Temp\\x"},
     .status = 1,
     .out = "Copying PC:f\\ to CE:\\Temp\\x\n",
     .err = "f\\: " + os_error(123),
     .after = {{"pc/f", "old"}, {"store/Temp", EMPTY_FOLDER}}},
    {.what = "a PC source file named with a trailing slash is not read",
     .files = {{"pc/f", "old"}},
     .args = {"pc:f/", "ce:\\Temp\\x"},
     .status = 1,
     .out = "Copying PC:f\\ to CE:\\Temp\\x\n",
     .err = "f\\: " + os_error(123),
     .after = {{"pc/f", "old"}, {"store/Temp", EMPTY_FOLDER}}},
    {.what = "a missing PC source named with a trailing backslash is not found",
     .args = {"pc:missing\\", "ce:\\Temp\\x"},
     .status = 1,
     .out = "Copying PC:missing\\ to CE:\\Temp\\x\n",
     .err = "missing\\: " + NOT_FOUND,
     .after = {{"store/Temp", EMPTY_FOLDER}}},
    {.what = "a PC source with a name after a file's name has no path",
     .files = {{"pc/f", "old"}},
     .args = {"pc:f\\x", "ce:\\Temp\\x"},
     .status = 1,
     .out = "Copying PC:f\\x to CE:\\Temp\\x\n",
     .err = "f\\x: " + os_error(3),
     .after = {{"pc/f", "old"}, {"store/Temp", EMPTY_FOLDER}}},
    {.what = "a new PC destination named with a trailing backslash is not made",
     .files = {{"store/Temp/d", "new"}},
     .args = {"ce:\\Temp\\d", "pc:new\\"},
     .status = 1,
     .out = "Copying CE:\\Temp\\d to PC:new\\\n",
     .err = "new\\: " + os_error(123),
     .after = {{"pc", EMPTY_FOLDER}}},
    {.what = "a new PC destination named with a trailing slash is not made",
     .files = {{"store/Temp/d", "new"}},
     .args = {"ce:\\Temp\\d", "pc:new/"},
     .status = 1,
     .out = "Copying CE:\\Temp\\d to PC:new\\\n",
     .err = "new\\: " + os_error(123),
     .after = {{"pc", EMPTY_FOLDER}}},
    {.what = "a PC destination with a name after a file's name is refused and the file kept",
     .files = {{"store/Temp/d", "new"}, {"pc/f", "old"}},
     .args = {"ce:\\Temp\\d", "pc:f\\x"},
     .status = 1,
     .err = "GetFileAttributes: " + os_error(3),
     .after = {{"pc/f", "old"}}},
};

TEST_F(EndToEnd, PcNameEndingInASeparatorIsRefusedAsWindowsDoes)
{
    run_rows(pc_separator_rows);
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

TEST_F(EndToEnd, AShortWriteIsAFullDiskWhateverCodeStands)
{
    if (!platform.windows)
        GTEST_SKIP()
            << "the Linux stand-ins write whole blocks; the scripted short writes of both sides "
               "are in the tool tests";
    // A short write sets no code: what stands is the attribute query's 2 for a new file,
    // CREATE_ALWAYS's 183 over an old one. Towards the device the stand-in RAPI.dll takes one
    // byte less than offered; towards the PC a file size limit cuts Wine's WriteFile short.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string dest;
        bool existing;
    } cases[] = {
        {"to a new device file",
         {"pc:src.bin", "ce:\\Temp\\dst.bin"},
         store + "/Temp/dst.bin",
         false},
        {"over a device file", {"pc:src.bin", "ce:\\Temp\\dst.bin"}, store + "/Temp/dst.bin", true},
        {"to a new PC file", {"ce:\\Temp\\src.bin", "pc:dst.bin"}, pc + "/dst.bin", false},
        {"over a PC file", {"ce:\\Temp\\src.bin", "pc:dst.bin"}, pc + "/dst.bin", true},
    };
    write_file(pc + "/src.bin", pattern(3000));
    write_file(store + "/Temp/src.bin", pattern(3000));
    for (const auto& c : cases) {
        if (c.existing)
            write_file(c.dest, "old");
        bool to_device = c.args[0] == "pc:src.bin";
        if (to_device)
            setenv("CE_DEVICE_SHORT_WRITE", "1", 1);
        Outcome outcome = run({.program = DEVCOPY,
                               .args = c.args,
                               .file_size_limit = to_device ? RLIM_INFINITY : 2500});
        unsetenv("CE_DEVICE_SHORT_WRITE");
        EXPECT_TRUE(ended_with(outcome, 1)) << c.what;
        EXPECT_EQ(outcome.err, as_written("Write: " + os_error(112))) << c.what;
        EXPECT_FALSE(file_exists(c.dest)) << c.what;
    }
}

TEST_F(EndToEnd, ADestinationWhoseCloseFailsIsAFailedCopyUnderWindows)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux stand-ins' closes do not fail; the scripted failed closes of "
                        "both sides are in the tool tests";
    // The stand-in RAPI.dll fails the device's close, or the tool's own close of a PC file,
    // after the file is closed, with the full disk a device or a network drive finds only then
    // (CE_DEVICE_CLOSE_FAILS). A destination so closed is a failed copy, removed; the Close line
    // comes after the run's other reports. A source so closed changes nothing.
    const std::string to_device = "Copying PC:src.bin to CE:\\Temp\\dst.bin\n.\n";
    const std::string from_device = "Copying CE:\\Temp\\src.bin to PC:dst.bin\n.\n";
    const std::string summary = "3000 bytes in N sec\n";
    const struct {
        const char* what;
        const char* failing;  // whose closes fail
        bool short_write;     // and the device's writes take one byte less than offered
        bool existing;        // the destination is there before
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"the device's destination",
         "device",
         false,
         false,
         {"pc:src.bin", "ce:\\Temp\\dst.bin"},
         1,
         to_device,
         "Close: " + os_error(112)},
        {"the device's destination, over a file",
         "device",
         false,
         true,
         {"pc:src.bin", "ce:\\Temp\\dst.bin"},
         1,
         to_device,
         "Close: " + os_error(112)},
        {"the PC's destination",
         "pc",
         false,
         false,
         {"ce:\\Temp\\src.bin", "pc:dst.bin"},
         1,
         from_device,
         "Close: " + os_error(112)},
        {"the PC's destination, over a file",
         "pc",
         false,
         true,
         {"ce:\\Temp\\src.bin", "pc:dst.bin"},
         1,
         from_device,
         "Close: " + os_error(112)},
        {"a failed write and a failed close towards the device: the Close line last",
         "device",
         true,
         false,
         {"pc:src.bin", "ce:\\Temp\\dst.bin"},
         1,
         "Copying PC:src.bin to CE:\\Temp\\dst.bin\n",  // the first write was short: no dot
         "Write: " + os_error(112) + "Close: " + os_error(112)},
        {"the device's source",
         "device",
         false,
         false,
         {"ce:\\Temp\\src.bin", "pc:dst.bin"},
         0,
         from_device + summary,
         ""},
        {"the PC's source",
         "pc",
         false,
         false,
         {"pc:src.bin", "ce:\\Temp\\dst.bin"},
         0,
         to_device + summary,
         ""},
        // Only a close of a disk file fails: a network drive's write-back is a file's.
        {"a PC destination that is no file, NUL",
         "pc",
         false,
         false,
         {"ce:\\Temp\\src.bin", "pc:NUL"},
         0,
         "Copying CE:\\Temp\\src.bin to PC:NUL\n.\n" + summary,
         ""},
    };
    const std::string bytes = pattern(3000);
    write_file(pc + "/src.bin", bytes);
    write_file(store + "/Temp/src.bin", bytes);
    for (const auto& c : cases) {
        std::string dest = c.args[1] == "pc:dst.bin" ? pc + "/dst.bin" : store + "/Temp/dst.bin";
        bool device_null = c.args[1] == "pc:NUL";
        unlink(dest.c_str());
        if (c.existing)
            write_file(dest, "old");
        setenv("CE_DEVICE_CLOSE_FAILS", c.failing, 1);
        if (c.short_write)
            setenv("CE_DEVICE_SHORT_WRITE", "1", 1);
        Outcome outcome = run({.program = DEVCOPY, .args = c.args});
        unsetenv("CE_DEVICE_CLOSE_FAILS");
        unsetenv("CE_DEVICE_SHORT_WRITE");
        EXPECT_TRUE(ended_with(outcome, c.status)) << c.what;
        EXPECT_EQ(outcome.out, as_written(c.out)) << c.what;
        EXPECT_EQ(outcome.err, as_written(c.err)) << c.what;
        if (device_null) {
            EXPECT_FALSE(file_exists(pc + "/NUL")) << c.what << ": NUL is a file";
        } else if (c.status == 0) {
            EXPECT_TRUE(file_exists(dest) && read_file(dest) == bytes) << c.what;
        } else {
            EXPECT_FALSE(file_exists(dest)) << c.what << ": the destination is left";
        }
    }
}

TEST_F(EndToEnd, AWriteTheSystemTakesInPartGoesOnWhereItStopped)
{
    if (platform.windows)
        GTEST_SKIP()
            << "the Windows tools write through Wine's WriteFile, not the Linux stand-ins; "
               "a WriteFile that takes less is the full disk of "
               "AShortWriteIsAFullDiskWhateverCodeStands";
    // Each write to a file takes half of what it is offered (halved_writes, preloaded), as a
    // write may that a signal or a quota cuts short: each block goes down in pieces, each from
    // where the one before it ended, on either side.
    const std::string bytes = PATTERN_3_BLOCKS;
    write_file(pc + "/src.bin", bytes);
    write_file(store + "/Temp/src.bin", bytes);
    const struct {
        std::vector<std::string> args;
        std::string dest;
    } ways[] = {
        {{"pc:src.bin", "ce:\\Temp\\copy.bin"}, store + "/Temp/copy.bin"},
        {{"ce:\\Temp\\src.bin", "pc:copy.bin"}, pc + "/copy.bin"},
    };
    for (const auto& way : ways) {
        Outcome outcome = [&] {
            Preloaded halved(HALVED_WRITES_PATH);
            return run({.program = DEVCOPY, .args = way.args});
        }();
        EXPECT_TRUE(ended_with(outcome, 0)) << way.args[0];
        EXPECT_EQ(outcome.err, "") << way.args[0];
        std::string copy = read_file(way.dest);
        EXPECT_TRUE(copy == bytes) << way.args[0] << ": " << copy.size() << " bytes, "
                                   << (copy.size() == bytes.size() ? "others" : "not the source's");
    }
}

TEST_F(EndToEnd, AfterAFailedCloseOnlyTheCopysOwnFileIsEmptiedAndRemoved)
{
    // The destination's close closes and then fails (failing_close, preloaded), as a
    // write-back error does, and in that moment another program may act on the name. The copy
    // then empties by the name only the file it wrote, found by the identity it kept, and
    // removes the name only after that: a name led elsewhere or gone is left as it is, nothing
    // is made, and the last line says the copy's file was not found there (2). The file this
    // process held is let go by the failed close: its emptying by name is not refused (32).
    const char* const WINE =
        "Wine closes a file in its server, where no preloaded close() reaches: no close that "
        "closes and then fails can be made there";
    const std::string OUT = "Copying CE:\\Temp\\src.bin to PC:dst.bin\n...\n";
    const std::string CLOSE = "Close: " + os_error(1117);
    const std::pair<std::string, std::string> SOURCE = {"store/Temp/src.bin", PATTERN_3_BLOCKS};
    const std::pair<std::string, std::string> LINK = {"pc/dst.bin", link_to("target.bin")};
    const std::pair<std::string, std::string> TARGET = {"pc/target.bin", "old"};
    const std::pair<std::string, std::string> OTHER = {"pc/other.bin", "other's own"};
    const std::vector<std::string> ARGS = {"ce:\\Temp\\src.bin", "pc:dst.bin"};
    const struct {
        const char* then;  // FAILING_CLOSE_THEN: what another program does right after the close
        std::vector<ToolRow> rows;
    } acts[] = {
        {"",
         {{.what = "the name leads to the copy's file through its link: emptied, link removed",
           .files = {SOURCE, TARGET, LINK},
           .args = ARGS,
           .status = 1,
           .out = OUT,
           .err = CLOSE,
           .after = {{"pc/dst.bin", ABSENT}, {"pc/target.bin", ""}},
           .linux_only = WINE},
          {.what = "the name is the copy's file: removed",
           .files = {SOURCE},
           .args = ARGS,
           .status = 1,
           .out = OUT,
           .err = CLOSE,
           .after = {{"pc/dst.bin", ABSENT}},
           .linux_only = WINE}}},
        {"retarget:other.bin",
         {{.what = "the link led to another file: neither file emptied, the link left",
           .files = {SOURCE, TARGET, LINK, OTHER},
           .args = ARGS,
           .status = 1,
           .out = OUT,
           .err = CLOSE + "Empty: " + NOT_FOUND,
           .after = {{"pc/dst.bin", link_to("other.bin")},
                     {"pc/target.bin", PATTERN_3_BLOCKS},
                     OTHER},
           .linux_only = WINE}}},
        {"remove",
         {{.what = "the name removed: no file made under it",
           .files = {SOURCE},
           .args = ARGS,
           .status = 1,
           .out = OUT,
           .err = CLOSE + "Empty: " + NOT_FOUND,
           .after = {{"pc/dst.bin", ABSENT}},
           .linux_only = WINE},
          {.what = "the link removed: the file it led to keeps the copy, no file made",
           .files = {SOURCE, TARGET, LINK},
           .args = ARGS,
           .status = 1,
           .out = OUT,
           .err = CLOSE + "Empty: " + NOT_FOUND,
           .after = {{"pc/dst.bin", ABSENT}, {"pc/target.bin", PATTERN_3_BLOCKS}},
           .linux_only = WINE}}},
    };
    if (platform.windows)
        GTEST_SKIP() << WINE;
    for (const auto& act : acts) {
        // The name as the tool's working folder, each row's own, reaches it.
        Preloaded failing(FAILING_CLOSE_PATH,
                          {{"FAILING_CLOSE_PATH", "dst.bin"}, {"FAILING_CLOSE_THEN", act.then}});
        run_rows(act.rows);
    }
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
    // A million blocks and dots: seconds here, but a sanitized build or a loaded machine under
    // Wine takes many times that.
    Outcome outcome = run({.program = DEVCOPY,
                           .args = {"pc:huge.bin", "ce:\\Temp"},
                           .bound = std::chrono::minutes(5)});
    EXPECT_TRUE(ended_with(outcome, 0));
    EXPECT_EQ(outcome.err, "");
    std::string expected = as_written("Copying PC:huge.bin to CE:\\Temp\\huge.bin\n" +
                                      std::string(static_cast<std::size_t>(size / 2048), '.') +
                                      "\n" + std::to_string(size) + " bytes in N sec\n");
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
