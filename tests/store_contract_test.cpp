// The device store's contract, one table for both stand-ins: the Linux store and, under Wine,
// the stand-in RAPI.dll. Each row runs the store probe on a fresh store.
#include "child.h"
#include "platform_under_test.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A fresh store with a file and a folder beside it that it must never reach, and links inside
// it that point there.
class Store {
public:
    Store()
    {
        store = folder / "store";
        for (const char* name : {"store", "store/Temp", "store/Temp/Sub", "outside"})
            mkdir((folder / name).c_str(), 0777);
        write_file(store + "/Temp/Sub/File.txt", "inside");
        write_file(folder / "outside/secret.txt", "outside");
        symlink((folder / "outside").c_str(), (store + "/Temp/dirlink").c_str());
        symlink((folder / "outside/secret.txt").c_str(), (store + "/Temp/filelink").c_str());
    }

    // The probe's lines for the operations, each "OP RESULT CODE", line feeds alone.
    std::string probe(const std::vector<std::string>& operations, const std::string& named = "")
    {
        Outcome outcome = run_child([&] {
            platform.exec(platform.store_probe, operations, named.empty() ? store : named);
            return 127;
        });
        EXPECT_EQ(outcome.status, named.empty() ? 0 : 1) << outcome.err;
        std::string plain;
        for (char c : outcome.out) {
            if (c != '\r')
                plain += c;
        }
        return plain;
    }

    bool untouched_outside() const
    {
        return read_file(folder / "outside/secret.txt") == "outside" &&
               !file_exists(folder / "outside/made") && !file_exists(folder / "outside/made.txt") &&
               file_exists(store + "/Temp/filelink");
    }

    TempFolder folder;
    std::string store;
};

struct Row {
    const char* what;
    std::vector<std::string> operations;
    const char* answers;
};

const Row rows[] = {
    {"a path from the root", {"attr", "\\Temp\\Sub\\File.txt"}, "attr 80 0\n"},
    {"no leading backslash: every path starts at the root", {"attr", "Temp\\Sub\\File.txt"}, "attr 80 0\n"},
    {"names in any case", {"attr", "\\TEMP\\sub\\file.TXT"}, "attr 80 0\n"},
    {"repeated and trailing separators, slashes too", {"attr", "\\\\Temp//Sub\\\\"}, "attr 10 0\n"},
    {"\".\" is dropped and \"..\" goes up by name", {"attr", "\\Temp\\.\\None\\..\\Sub\\File.txt"}, "attr 80 0\n"},
    {"\"..\" never climbs above the root", {"attr", "\\..\\..\\Temp"}, "attr 10 0\n"},
    {"the root itself", {"attr", ""}, "attr 10 0\n"},
    {"a missing file", {"attr", "\\Temp\\none.txt"}, "attr ffffffff 2\n"},
    {"a missing folder on the way", {"attr", "\\None\\x"}, "attr ffffffff 3\n"},
    {"a file on the way", {"attr", "\\Temp\\Sub\\File.txt\\x"}, "attr ffffffff 3\n"},
    {"a folder that exists, in another case", {"mkdir", "\\temp\\SUB"}, "mkdir 0 183\n"},
    {"a missing parent", {"mkdir", "\\None\\New"}, "mkdir 0 3\n"},
    {"a forbidden character", {"mkdir", "\\Temp\\a:b", "mkdir", "\\Temp\\a*", "mkdir", "\\Temp\\a?",
                               "mkdir", "\\Temp\\a\"", "mkdir", "\\Temp\\a<", "mkdir", "\\Temp\\a>",
                               "mkdir", "\\Temp\\a|", "mkdir", "\\Temp\\a\x01"},
     "mkdir 0 123\nmkdir 0 123\nmkdir 0 123\nmkdir 0 123\nmkdir 0 123\nmkdir 0 123\nmkdir 0 123\nmkdir 0 123\n"},
    {"a device name is only a name", {"mkdir", "\\Temp\\NUL", "attr", "\\Temp\\nul"}, "mkdir 1 0\nattr 10 0\n"},
    {"a folder is not a file", {"read", "\\Temp\\Sub", "write", "\\Temp\\Sub", "delete", "\\Temp\\Sub"},
     "read 0 5\nwrite 0 5\ndelete 0 5\n"},
    {"a missing file cannot be read or deleted", {"read", "\\Temp\\none", "delete", "\\Temp\\none"},
     "read 0 2\ndelete 0 2\n"},
    {"an open file is held: no second open, no removal, until it is closed",
     {"write", "\\Temp\\held.txt", "read", "\\TEMP\\HELD.TXT", "write", "\\Temp\\held.txt", "delete",
      "\\Temp\\held.txt", "close", "", "delete", "\\Temp\\held.txt"},
     "write 1 0\nread 0 32\nwrite 0 32\ndelete 0 32\nclose 1 32\ndelete 1 32\n"},
    {"a link to a folder outside is no folder on the way",
     {"attr", "\\Temp\\dirlink\\secret.txt", "mkdir", "\\Temp\\dirlink\\made", "write", "\\Temp\\dirlink\\made.txt"},
     "attr ffffffff 3\nmkdir 0 3\nwrite 0 3\n"},
    {"a link to a file outside is neither read, written nor removed",
     {"read", "\\Temp\\filelink", "write", "\\Temp\\FileLink", "delete", "\\Temp\\filelink"},
     "read 0 5\nwrite 0 5\ndelete 0 5\n"},
};

TEST(StoreContract, EachRowAnswersAsTheDeviceDoes)
{
    for (const Row& row : rows) {
        Store store;
        EXPECT_EQ(store.probe(row.operations), row.answers) << row.what;
        EXPECT_TRUE(store.untouched_outside()) << row.what;
    }
}

TEST(StoreContract, NamesAreMadeInTheCaseGiven)
{
    Store store;
    EXPECT_EQ(store.probe({"mkdir", "\\temp\\NewDir", "write", "\\TEMP\\newdir\\Note.TXT", "close", ""}),
              "mkdir 1 0\nwrite 1 0\nclose 1 0\n");
    EXPECT_TRUE(file_exists(store.store + "/Temp/NewDir/Note.TXT"));
}

TEST(StoreContract, MissingStoreIsADeviceThatIsNotConnected)
{
    Store store;
    EXPECT_EQ(store.probe({"attr", "\\"}, store.folder / "none"), "init 8007048f\n");
}

} // namespace
