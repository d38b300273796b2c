// The device store's contract, one table for both stand-ins: the Linux store and, under Wine,
// the stand-in RAPI.dll. Each row runs the store probe on a fresh store.
#include "child.h"
#include "platform_under_test.h"

#include <algorithm>
#include <filesystem>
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

    // The probe's lines for the operations, each "OP RESULT CODE", line feeds alone. With
    // named, the store is that folder instead, and the probe is expected to fail.
    std::string probe(const std::vector<std::string>& operations, const std::string* named = nullptr)
    {
        Outcome outcome = run_child([&] {
            platform.exec(platform.store_probe, operations, named != nullptr ? *named : store);
            return 127;
        });
        EXPECT_EQ(outcome.status, named != nullptr ? 1 : 0) << outcome.err;
        std::string plain;
        for (char c : outcome.out) {
            if (c != '\r')
                plain += c;
        }
        return plain;
    }

    // What Temp holds, by name, sorted.
    std::string temp_listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(store + "/Temp"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string listing;
        for (const std::string& name : names)
            listing += name + " ";
        return listing;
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

// One operation of the probe and its answer, "RESULT CODE".
struct Step {
    std::string op;
    std::string path;
    std::string answer;
};

// The same operation and answer for each of several paths.
std::vector<Step> each(const std::string& op, const std::string& answer,
                       const std::vector<std::string>& paths)
{
    std::vector<Step> steps;
    for (const std::string& path : paths)
        steps.push_back({op, path, answer});
    return steps;
}

struct Row {
    const char* what;
    std::vector<Step> steps;
    bool creates = false;  // a row that does not create must leave Temp as it was
};

const std::string TOO_LONG_NAME = "\\" + std::string(256, 'n');
// Past the 260 units of a device path, with no terminator among them.
const std::string TOO_LONG_PATH = "\\" + std::string(300, 'p');

const Row rows[] = {
    {"every spelling of one file: from the root or not, repeated separators, slashes, any case, "
     "\".\" dropped, \"..\" applied to the names and never above the root",
     each("attr", "80 0",
          {"\\Temp\\Sub\\File.txt", "Temp\\Sub\\File.txt", "\\\\Temp\\\\\\Sub\\File.txt",
           "\\TEMP\\sub\\file.TXT", "\\Temp\\.\\Sub\\.\\File.txt", "\\Temp\\Missing\\..\\Sub\\File.txt",
           "\\..\\..\\Temp\\Sub\\File.txt", "/Temp/Sub/File.txt"})},
    {"every spelling of a folder, the root included",
     each("attr", "10 0",
          {"", "\\", "..", "\\Temp\\Sub\\", "\\temp\\SUB\\\\", "\\Temp\\Sub\\..", "\\\\Temp//Sub\\\\",
           "\\..\\..\\Temp"})},
    {"what a query finds missing",
     {{"attr", "\\Temp\\none.txt", "ffffffff 2"},
      {"attr", "\\None\\x", "ffffffff 3"},
      {"attr", "\\Temp\\Sub\\File.txt\\x", "ffffffff 3"}}},
    {"opening and removing what is missing or no file",
     {{"read", "\\Temp\\none.txt", "0 2"},
      {"read", "\\Temp\\Sub", "0 5"},
      {"write", "\\Temp\\Sub", "0 5"},
      {"write", "\\None\\x.txt", "0 3"},
      {"delete", "\\Temp\\Sub", "0 5"},
      {"delete", "\\Temp\\none.txt", "0 2"}}},
    {"making a folder where a name exists, in any case, or where the parent is missing",
     {{"mkdir", "\\Temp\\Sub", "0 183"},
      {"mkdir", "\\TEMP", "0 183"},
      {"mkdir", "\\Temp\\Sub\\file.txt", "0 183"},
      {"mkdir", "\\", "0 183"},
      {"mkdir", "\\None\\New", "0 3"}}},
    {"names and paths too long",
     {{"mkdir", TOO_LONG_NAME, "0 206"}, {"attr", TOO_LONG_PATH, "ffffffff 206"}}},
    {"a forbidden character, in the last name or on the way",
     [] {
         std::vector<Step> steps;
         for (const char* name : {"a:b", "a*", "a?", "a\"b", "a<b", "a>b", "a|b", "a\x01", "a\x1F"}) {
             steps.push_back({"mkdir", std::string("\\Temp\\") + name, "0 123"});
             steps.push_back({"write", std::string("\\Temp\\") + name, "0 123"});
         }
         steps.push_back({"attr", "\\Te*mp\\x", "ffffffff 123"});
         return steps;
     }()},
    {"a device name is only a name",
     {{"mkdir", "\\Temp\\NUL", "1 0"}, {"attr", "\\Temp\\nul", "10 0"}}, true},
    {"an open file is held: no second open, no removal, until it is closed",
     {{"write", "\\Temp\\held.txt", "1 0"},
      {"read", "\\TEMP\\HELD.TXT", "0 32"},
      {"write", "\\Temp\\held.txt", "0 32"},
      {"delete", "\\Temp\\held.txt", "0 32"},
      {"close", "", "1 32"},
      {"delete", "\\Temp\\held.txt", "1 32"}}},
    {"climbing out by name ends at the root",
     {{"attr", "\\..\\outside\\secret.txt", "ffffffff 3"}}},
    {"a link to a folder outside is no folder on the way",
     {{"attr", "\\Temp\\dirlink\\secret.txt", "ffffffff 3"},
      {"mkdir", "\\Temp\\dirlink\\made", "0 3"},
      {"write", "\\Temp\\dirlink\\made.txt", "0 3"}}},
    {"a link to a file outside is neither read, written nor removed",
     {{"read", "\\Temp\\filelink", "0 5"},
      {"write", "\\Temp\\FileLink", "0 5"},
      {"delete", "\\Temp\\filelink", "0 5"}}},
};

TEST(StoreContract, EachRowAnswersAsTheDeviceDoes)
{
    for (const Row& row : rows) {
        Store store;
        std::string before = store.temp_listing();
        std::vector<std::string> operations;
        std::string answers;
        for (const Step& step : row.steps) {
            operations.push_back(step.op);
            operations.push_back(step.path);
            answers += step.op + " " + step.answer + "\n";
        }
        EXPECT_EQ(store.probe(operations), answers) << row.what;
        EXPECT_TRUE(store.untouched_outside()) << row.what;
        EXPECT_TRUE(file_exists(store.store + "/Temp/Sub/File.txt")) << row.what;
        if (!row.creates) {
            EXPECT_EQ(store.temp_listing(), before) << row.what << ": nothing was created";
        }
    }
}

TEST(StoreContract, NamesAreMadeInTheCaseGivenAndStoredInUtf8)
{
    Store store;
    EXPECT_EQ(store.probe({"mkdir", "\\temp\\NewDir", "write", "\\TEMP\\newdir\\Note.TXT", "close", "",
                           "mkdir", "\\temp\\Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"}),
              "mkdir 1 0\nwrite 1 0\nclose 1 0\nmkdir 1 0\n");
    EXPECT_TRUE(file_exists(store.store + "/Temp/NewDir/Note.TXT"));
    EXPECT_TRUE(file_exists(store.store + "/Temp/Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"));
}

TEST(StoreContract, StoreThatIsMissingOrNoFolderIsADeviceThatIsNotConnected)
{
    Store store;
    for (const std::string& named : {store.folder / "none", store.folder / "outside/secret.txt",
                                     std::string()}) {
        EXPECT_EQ(store.probe({"attr", "\\"}, &named), "init 8007048f\n") << "[" << named << "]";
    }
}

} // namespace
