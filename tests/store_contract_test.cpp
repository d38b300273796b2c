// The device store's contract, one table for both stand-ins: the Linux store and, under Wine,
// the stand-in RAPI.dll. Each row runs the store probe on a fresh store.
#include "child.h"
#include "platform_under_test.h"
#include "utf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// A UTF-8 text as the probe takes a path: its UTF-16 units in hexadecimal. The rows' texts
// are well-formed UTF-8, save that the three bytes a surrogate would have as a code point
// (\xED\xA0\x80 for U+D800) stand for that lone unit.
std::string utf16_hex(const std::string& utf8)
{
    std::string hex;
    auto put = [&hex](unsigned unit) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04x", unit);
        hex += digits;
    };
    const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        if (i + 2 < utf8.size() && text[i] == 0xED && text[i + 1] >= 0xA0) {
            put(0xD000u | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu));
            i += 3;
            continue;
        }
        char16_t units[2];
        std::size_t count = utf::encode_utf16(utf::decode_utf8(text, utf8.size(), &i), units);
        for (std::size_t k = 0; k < count; ++k)
            put(units[k]);
    }
    return hex;
}

// What a row's store holds besides the folder Temp, the one thing its steps are about; or, for
// the default store, that no store is named.
enum class World {
    Temp,      // nothing more
    File,      // Temp/Sub/File.txt
    NonAscii,  // Temp/Grüße.txt and the folder Temp/Σχέδια
    // Beside the store a folder with a file that the store must never reach, and in Temp links
    // that lead there: dirlink to the folder, filelink to the file and hardlink, another name
    // of the file.
    Outside,
    // No store is named (CE_DEVICE_ROOT is empty), so it is the default one, made where the
    // XDG rules say: in XDG_DATA_HOME, or with that unset in HOME's .local/share. Both are
    // folders of the test's own.
    DefaultInDataHome,
    DefaultInHome,
    // The default store in XDG_DATA_HOME, where first uses that were ended while they made it
    // left their temporary stores: one before its first folder, one after two of them, and a
    // folder under such a name that holds a file, which is no temporary store.
    DefaultWhereFirstUsesWereEnded,
    // The default store in XDG_DATA_HOME beside folders whose names only look like a
    // temporary store's: NEW_STORE_NAME with nothing after it, and names that only begin like
    // the store's, one empty and one with the folders a new store has. Each is someone's, and
    // stays.
    DefaultBesideLookAlikes,
    // The default store in XDG_DATA_HOME, whose own folder cannot be written: a first use makes
    // its temporary store in XDG_DATA_HOME, beside the store, never higher up.
    DefaultUnderAFolderThatCannotBeWritten,
};

const std::string GRUSSE = "Gr\xC3\xBC\xC3\x9F"
                           "e.txt";                                               // Grüße.txt
const std::string SKETCHES = "\xCE\xA3\xCF\x87\xCE\xAD\xCE\xB4\xCE\xB9\xCE\xB1";  // Σχέδια

// What a folder holds, as folder_listing gives it, or that it is missing: a row that removes
// one fails without ending the table.
std::string listing(const std::string& path)
{
    return file_exists(path) ? folder_listing(path) : "(missing)";
}

// The names of a listing that folder_listing gives.
std::vector<std::string> names_in(const std::string& listing)
{
    std::vector<std::string> names;
    for (std::size_t at = 0, end; (end = listing.find('/', at)) != std::string::npos; at = end + 1)
        names.push_back(listing.substr(at, end - at));
    return names;
}

// The names in a folder that start with prefix, sorted, each followed by a slash.
std::string names_starting(const std::string& path, const std::string& prefix)
{
    std::string names;
    for (const std::string& name : names_in(listing(path))) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            names += name + "/";
    }
    return names;
}

// The names that DefaultBesideLookAlikes puts beside the store's place, with the folders each
// holds, as folder_listing gives them, in its order.
const std::pair<const char*, const char*> LOOK_ALIKES[] = {
    {"ce-device-bak", ""},
    {"ce-device-old", "My Documents/Temp/Windows/"},
    {"ce-device.new-", ""},
};

// Makes this process, and every program it starts, keep to the permissions of every folder as
// a user without privileges does: as root, the capabilities that pass over them go. False where
// unwritable, a folder whose mode lets no one write it, can still be written from here or by a
// program started from here: no folder then shows what a first use does without one.
bool keeps_to_permissions(const std::string& unwritable)
{
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    if (syscall(SYS_capget, &header, sets) == 0) {
        for (__user_cap_data_struct& set : sets) {
            set.effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
            set.permitted &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        }
        syscall(SYS_capset, &header, sets);
    }
    std::string tried = unwritable + "/written";
    if (mkdir(tried.c_str(), 0777) == 0) {
        rmdir(tried.c_str());
        return false;
    }
    return errno == EACCES && (geteuid() != 0 || prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE) == 0);
}

// A fresh store in a folder of its own, with its world.
class Store {
public:
    explicit Store(World made) : world(made)
    {
        if (is_default()) {
            store = (world == World::DefaultInHome ? folder / "home/.local/share" : data_home()) +
                    "/ce-device";
            if (world == World::DefaultWhereFirstUsesWereEnded) {
                std::string data = data_home();
                for (const char* left : {"ce-device.new-Ab12Cd", "ce-device.new-Xy34Zw",
                                         "ce-device.new-Xy34Zw/My Documents",
                                         "ce-device.new-Xy34Zw/Temp", "ce-device.new-Kept"})
                    std::filesystem::create_directories(data + "/" + left);
                write_file(data + "/ce-device.new-Kept/note.txt", "kept");
            }
            if (world == World::DefaultBesideLookAlikes) {
                for (const auto& [name, folders] : LOOK_ALIKES) {
                    std::filesystem::create_directories(data_home() + "/" + name);
                    for (const std::string& inside : names_in(folders))
                        mkdir((data_home() + "/" + name + "/" + inside).c_str(), 0777);
                }
            }
            if (world == World::DefaultUnderAFolderThatCannotBeWritten) {
                std::filesystem::create_directories(data_home());
                chmod((folder / "above").c_str(), 0555);
            }
            return;
        }
        store = folder / "store";
        mkdir(store.c_str(), 0777);
        mkdir((store + "/Temp").c_str(), 0777);
        switch (world) {
        case World::Temp:
        case World::DefaultInDataHome:
        case World::DefaultInHome:
        case World::DefaultWhereFirstUsesWereEnded:
        case World::DefaultBesideLookAlikes:
        case World::DefaultUnderAFolderThatCannotBeWritten:
            break;
        case World::File:
            mkdir((store + "/Temp/Sub").c_str(), 0777);
            write_file(store + "/Temp/Sub/File.txt", "inside");
            break;
        case World::NonAscii:
            write_file(store + "/Temp/" + GRUSSE, "inside");
            mkdir((store + "/Temp/" + SKETCHES).c_str(), 0777);
            break;
        case World::Outside:
            mkdir((folder / "outside").c_str(), 0777);
            write_file(folder / "outside/secret.txt", "outside");
            symlink((folder / "outside").c_str(), (store + "/Temp/dirlink").c_str());
            symlink((folder / "outside/secret.txt").c_str(), (store + "/Temp/filelink").c_str());
            link((folder / "outside/secret.txt").c_str(), (store + "/Temp/hardlink").c_str());
            break;
        }
    }

    // The probe's lines for the operations, each "OP RESULT CODE", line feeds alone. With
    // named, the store is that folder instead, and the probe is expected to fail.
    std::string probe(const std::vector<std::string>& operations,
                      const std::string* named = nullptr)
    {
        std::vector<std::string> words = operations;
        for (std::size_t i = 1; i < words.size(); i += 2)
            words[i] = utf16_hex(words[i]);
        std::string root = named != nullptr ? *named : store;
        if (named == nullptr && is_default())
            root = "";
        Outcome outcome = run_child([&] {
            if (is_default()) {
                if (world != World::DefaultInHome)
                    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
                else
                    unsetenv("XDG_DATA_HOME");
                setenv("HOME", (folder / "home").c_str(), 1);
            }
            if (world == World::DefaultUnderAFolderThatCannotBeWritten &&
                !keeps_to_permissions(folder / "above")) {
                std::fprintf(stderr, "the probe could still write in %s, of mode 0555\n",
                             (folder / "above").c_str());
                return 3;
            }
            platform.exec(platform.store_probe, words, root);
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

    bool is_default() const
    {
        return world == World::DefaultInDataHome || world == World::DefaultInHome ||
               world == World::DefaultWhereFirstUsesWereEnded ||
               world == World::DefaultBesideLookAlikes ||
               world == World::DefaultUnderAFolderThatCannotBeWritten;
    }

    // XDG_DATA_HOME of a default store's world, where it is set.
    std::string data_home() const
    {
        return folder /
               (world == World::DefaultUnderAFolderThatCannotBeWritten ? "above/data" : "data");
    }

    ~Store()
    {
        // Without privileges a folder is removed only from a folder that can be written.
        if (world == World::DefaultUnderAFolderThatCannotBeWritten)
            chmod((folder / "above").c_str(), 0755);
    }

    // What Temp holds, by name, sorted.
    std::string temp_listing() const { return listing(store + "/Temp"); }

    // After any steps: the world is as it was made, and nothing has come beside the store.
    void expect_intact(const std::string& what) const
    {
        if (is_default()) {
            // Made whole, and nothing is left of its making beside it. Wine keeps files of its
            // own in XDG_DATA_HOME and HOME, so only the store's names count there.
            EXPECT_EQ(listing(store), "My Documents/Temp/Windows/") << what;
            std::string beside = store.substr(0, store.rfind('/'));
            bool ended = world == World::DefaultWhereFirstUsesWereEnded;
            std::string kept = ended ? "ce-device.new-Kept/" : "";
            if (world == World::DefaultBesideLookAlikes) {
                for (const auto& [name, folders] : LOOK_ALIKES) {
                    kept += std::string(name) + "/";
                    EXPECT_EQ(listing(beside + "/" + name), folders) << what << ": " << name;
                }
            }
            EXPECT_EQ(names_starting(beside, "ce-device"), "ce-device/" + kept) << what;
            if (ended) {
                EXPECT_EQ(read_file(beside + "/ce-device.new-Kept/note.txt"), "kept") << what;
            }
            if (world == World::DefaultUnderAFolderThatCannotBeWritten) {
                EXPECT_EQ(listing(folder / "above"), "data/") << what;
            }
            if (world != World::DefaultInHome) {
                EXPECT_FALSE(file_exists(folder / "home/.local/share/ce-device")) << what;
            }
            return;
        }
        bool outside = world == World::Outside;
        EXPECT_EQ(listing(folder.path()), outside ? "outside/store/" : "store/") << what;
        switch (world) {
        case World::Temp:
        case World::DefaultInDataHome:
        case World::DefaultInHome:
        case World::DefaultWhereFirstUsesWereEnded:
        case World::DefaultBesideLookAlikes:
        case World::DefaultUnderAFolderThatCannotBeWritten:
            break;
        case World::File:
            EXPECT_EQ(read_file(store + "/Temp/Sub/File.txt"), "inside") << what;
            break;
        case World::NonAscii:
            EXPECT_EQ(read_file(store + "/Temp/" + GRUSSE), "inside") << what;
            EXPECT_TRUE(file_exists(store + "/Temp/" + SKETCHES)) << what;
            break;
        case World::Outside:
            EXPECT_EQ(listing(folder / "outside"), "secret.txt/") << what;
            EXPECT_EQ(read_file(folder / "outside/secret.txt"), "outside") << what;
            EXPECT_TRUE(file_exists(store + "/Temp/filelink")) << what;
            EXPECT_EQ(read_file(store + "/Temp/hardlink"), "outside") << what;
            break;
        }
    }

    TempFolder folder;
    std::string store;

private:
    World world;
};

// The probe's answers, "RESULT CODE", by what they mean.
const std::string IS_FILE = "80 0";    // the attributes of a file
const std::string IS_FOLDER = "10 0";  // the attributes of a folder
const std::string DONE = "1 0";        // a truth result or a handle, no error
// A query that found nothing, and a refused operation, with the code.
std::string no_attributes(int code)
{
    return "ffffffff " + std::to_string(code);
}
std::string refused(int code)
{
    return "0 " + std::to_string(code);
}
// Done, the last error left as an earlier failure set it.
std::string done_after(int code)
{
    return "1 " + std::to_string(code);
}

// One operation of the probe and its answer.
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
    World world;
    std::vector<Step> steps;
    bool creates = false;  // a row that does not create must leave Temp as it was
};

const std::string TOO_LONG_NAME = "\\" + std::string(256, 'n');
// Past the 260 units of a device path, with no terminator among them.
const std::string TOO_LONG_PATH = "\\" + std::string(300, 'p');

std::string times(const std::string& text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// A name of 128 units, 256 bytes in UTF-8: within the device's 255 units, past Linux's 255 bytes.
std::string long_utf8_name()
{
    return "\\Temp\\" + times("\xC3\xBC", 128);  // ü
}

// \xE4\xBA\x88 is U+4E88, three bytes in UTF-8 and one unit: 85 of them are 255 bytes.
const std::string YO = "\xE4\xBA\x88";
// A lone surrogate, U+D800, as utf16_hex takes it.
const std::string LONE = "\xED\xA0\x80";

const Row rows[] = {
    {"a name outside ASCII is found in any case: Grüße.txt and Σχέδια",
     World::NonAscii,
     {{"attr",
       "\\temp\\GR\xC3\x9C\xC3\x9F"
       "E.TXT",
       IS_FILE},  // GRÜßE.TXT
      {"attr",
       "\\Temp\\gr\xC3\xBC\xE1\xBA\x9E"
       "e.txt",
       IS_FILE},  // grüẞe.txt
      {"attr", "\\Temp\\\xCF\x83\xCF\x87\xCE\xAD\xCE\xB4\xCE\xB9\xCE\xB1", IS_FOLDER},  // σχέδια
      {"read",
       "\\TEMP\\GR\xC3\x9C\xC3\x9F"
       "E.TXT",
       DONE},
      {"write", "\\TEMP\\\xCE\xA3\xCE\xA7\xCE\x88\xCE\x94\xCE\x99\xCE\x91\\x.txt",
       DONE}},  // ΣΧΈΔΙΑ\x.txt
     true},
    {"a name outside ASCII in another case exists already",
     World::NonAscii,
     {{"mkdir", "\\Temp\\\xCE\xA3\xCE\xA7\xCE\x88\xCE\x94\xCE\x99\xCE\x91", refused(183)},
      {"mkdir",
       "\\temp\\GR\xC3\x9C\xC3\x9F"
       "E.txt",
       refused(183)}}},
    {"letters without a simple case partner: \u00DF is not ss, \u0138 (kra) is not k",
     World::NonAscii,
     {{"mkdir", "\\Temp\\\xC4\xB8", DONE},
      {"mkdir", "\\Temp\\k", DONE},
      {"attr", "\\Temp\\K", IS_FOLDER},
      {"attr", "\\Temp\\Gr\xC3\xBCsse.txt", no_attributes(2)}},
     true},

    {"every spelling of one file: from the root or not, repeated separators, slashes, any case, "
     "\".\" dropped, \"..\" applied to the names and never above the root",
     World::File,
     each("attr", IS_FILE,
          {"\\Temp\\Sub\\File.txt", "Temp\\Sub\\File.txt", "\\\\Temp\\\\\\Sub\\File.txt",
           "\\TEMP\\sub\\file.TXT", "\\Temp\\.\\Sub\\.\\File.txt",
           "\\Temp\\Missing\\..\\Sub\\File.txt", "\\..\\..\\Temp\\Sub\\File.txt",
           "/Temp/Sub/File.txt"})},
    {"every spelling of a folder, the root included", World::File,
     each("attr", IS_FOLDER,
          {"", "\\", "..", "\\Temp\\Sub\\", "\\temp\\SUB\\\\", "\\Temp\\Sub\\..",
           "\\\\Temp//Sub\\\\", "\\..\\..\\Temp"})},
    {"a name of two units that starts with a dot is a name, not \"..\"",
     World::File,
     {{"mkdir", "\\Temp\\.b", DONE},
      {"write", "\\Temp\\.b\\x.txt", DONE},
      {"close", "", DONE},
      {"attr", "\\Temp\\.b\\x.txt", IS_FILE},
      {"attr", "\\Temp\\.b\\..\\Sub", IS_FOLDER},
      {"attr", "\\x.txt", no_attributes(2)}},
     true},
    {"what a query finds missing",
     World::File,
     {{"attr", "\\Temp\\none.txt", no_attributes(2)},
      {"attr", "\\None\\x", no_attributes(3)},
      {"attr", "\\Temp\\Sub\\File.txt\\x", no_attributes(3)}}},
    {"opening and removing what is missing or no file",
     World::File,
     {{"read", "\\Temp\\none.txt", refused(2)},
      {"read", "\\Temp\\Sub", refused(5)},
      {"write", "\\Temp\\Sub", refused(5)},
      {"write", "\\None\\x.txt", refused(3)},
      {"delete", "\\Temp\\Sub", refused(5)},
      {"delete", "\\Temp\\none.txt", refused(2)}}},
    // A trailing separator says "this folder" on the device as on the PC: a file is never taken
    // for the folder it names, and no file is made or removed under that name. Windows refuses
    // it with 123 where a name after a file's is a missing path, 3; a new folder is made there.
    {"a path that names a file as a folder, by a separator after it or by a name after it, "
     "neither reaches nor replaces the file, nor makes one under a name that ends in one",
     World::File,
     {{"attr", "\\Temp\\Sub\\File.txt\\", no_attributes(123)},
      {"attr", "/Temp/Sub/file.TXT//", no_attributes(123)},
      {"read", "\\Temp\\Sub\\File.txt\\", refused(123)},
      {"write", "\\Temp\\Sub\\File.txt\\", refused(123)},
      {"write", "\\Temp\\Sub\\File.txt\\.\\", refused(123)},
      {"delete", "\\Temp\\Sub\\File.txt\\", refused(123)},
      {"write", "\\Temp\\Sub\\File.txt\\x", refused(3)},
      {"mkdir", "\\Temp\\Sub\\File.txt\\", refused(183)},
      {"attr", "\\Temp\\Sub\\None\\", no_attributes(2)},
      {"write", "\\Temp\\Sub\\None\\", refused(123)},
      {"read", "\\Temp\\Sub\\", refused(123)}}},
    {"making a folder where a name exists, in any case, or where the parent is missing",
     World::File,
     {{"mkdir", "\\Temp\\Sub", refused(183)},
      {"mkdir", "\\TEMP", refused(183)},
      {"mkdir", "\\Temp\\Sub\\file.txt", refused(183)},
      {"mkdir", "\\", refused(183)},
      {"mkdir", "\\None\\New", refused(3)}}},
    {"names and paths too long",
     World::Temp,
     {{"mkdir", "\\" + std::string(255, 'n'), DONE},
      {"mkdir", TOO_LONG_NAME, refused(206)},
      {"attr", TOO_LONG_PATH, no_attributes(206)}},
     true},
    // Both stand-ins keep their store on Linux: a name it cannot hold whole is refused, never
    // cut to fit (as Wine would cut 126 times U+4E88 to 85) or failed with another code.
    {"a name the device takes that is too long for Linux in UTF-8: 128 units of 2 bytes, 126 of "
     "3, is refused with 206, never made under a name cut short",
     World::Temp,
     {{"mkdir", long_utf8_name(), refused(206)},
      {"write", long_utf8_name(), refused(206)},
      {"mkdir", "\\Temp\\" + times(YO, 126), refused(206)},
      {"write", "\\Temp\\" + times(YO, 126), refused(206)},
      {"attr", "\\Temp\\" + times(YO, 126), no_attributes(206)},
      {"mkdir", "\\Temp\\" + times(YO, 86), refused(206)}}},
    {"a name of 255 bytes in UTF-8 is made whole",
     World::Temp,
     {{"mkdir", "\\Temp\\" + times(YO, 85), DONE},
      {"attr", "\\Temp\\" + times(YO, 85), IS_FOLDER},
      {"write", "\\Temp\\" + times(YO, 85) + "\\" + times(YO, 85), DONE}},
     true},
    {"a name with a lone surrogate, which Linux cannot hold in UTF-8, is refused with 123",
     World::Temp,
     {{"mkdir", "\\Temp\\a" + LONE, refused(123)},
      {"write", "\\Temp\\a" + LONE, refused(123)},
      {"attr", "\\Temp\\a" + LONE, no_attributes(123)},
      {"write", "\\Temp\\None\\" + LONE, refused(123)}}},
    {"a forbidden character, in the last name or on the way", World::Temp,
     [] {
         std::vector<Step> steps;
         for (const char* name :
              {"a:b", "a*", "a?", "a\"b", "a<b", "a>b", "a|b", "a\x01", "a\x1F"}) {
             steps.push_back({"mkdir", std::string("\\Temp\\") + name, refused(123)});
             steps.push_back({"write", std::string("\\Temp\\") + name, refused(123)});
         }
         steps.push_back({"attr", "\\Te*mp\\x", no_attributes(123)});
         return steps;
     }()},
    {"a device name is only a name",
     World::Temp,
     {{"mkdir", "\\Temp\\NUL", DONE}, {"attr", "\\Temp\\nul", "10 0"}},
     true},
    {"an open file is locked: no second open, no removal, until it is closed",
     World::Temp,
     {{"write", "\\Temp\\locked.txt", DONE},
      {"read", "\\TEMP\\LOCKED.TXT", refused(32)},
      {"write", "\\Temp\\locked.txt", refused(32)},
      {"delete", "\\Temp\\locked.txt", refused(32)},
      {"close", "", done_after(32)},
      {"delete", "\\Temp\\locked.txt", done_after(32)}}},
    {"climbing out by name ends at the root",
     World::Outside,
     {{"attr", "\\..\\outside\\secret.txt", no_attributes(3)}}},
    {"a link to a folder outside is no folder, at the end or on the way",
     World::Outside,
     {{"attr", "\\Temp\\dirlink", IS_FILE},
      {"attr", "\\Temp\\dirlink\\secret.txt", no_attributes(3)},
      {"mkdir", "\\Temp\\dirlink\\made", refused(3)},
      {"write", "\\Temp\\dirlink\\made.txt", refused(3)}}},
    {"a file that has a name outside too is neither written nor removed: the device has no "
     "hard links, and the store touches nothing outside it",
     World::Outside,
     {{"attr", "\\Temp\\hardlink", IS_FILE},
      {"read", "\\Temp\\hardlink", DONE},  // reading it touches nothing
      {"write", "\\Temp\\hardlink", refused(5)},
      {"delete", "\\Temp\\HardLink", refused(5)}}},
    {"a link to a file outside is neither read, written nor removed",
     World::Outside,
     {{"read", "\\Temp\\filelink", refused(5)},
      {"write", "\\Temp\\FileLink", refused(5)},
      {"delete", "\\Temp\\filelink", refused(5)}}},
    {"an empty CE_DEVICE_ROOT names no folder: the store is the default one, made on first use "
     "in XDG_DATA_HOME with the folders a device starts with",
     World::DefaultInDataHome,
     {{"attr", "\\My Documents", IS_FOLDER},
      {"attr", "\\Temp", IS_FOLDER},
      {"attr", "\\Windows", IS_FOLDER},
      {"mkdir", "\\Temp\\Made", DONE}},
     true},
    {"a first use removes the temporary stores that ended first uses left beside the default "
     "store's place, whatever their names (a later run may have the process id that named one), "
     "and keeps a folder so named that holds more",
     World::DefaultWhereFirstUsesWereEnded,
     {{"attr", "\\Temp", IS_FOLDER}, {"mkdir", "\\Temp\\Made", DONE}},
     true},
    {"a first use takes no folder beside the store's place for a temporary store that its name "
     "only looks like: NEW_STORE_NAME alone, or a name that only begins like the store's, empty "
     "or with the folders a new store has",
     World::DefaultBesideLookAlikes,
     {{"attr", "\\Temp", IS_FOLDER}, {"mkdir", "\\Temp\\Made", DONE}},
     true},
    {"with no XDG_DATA_HOME either, the default store is made in HOME's .local/share",
     World::DefaultInHome,
     {{"attr", "\\Temp", IS_FOLDER}, {"mkdir", "\\Temp\\Made", DONE}},
     true},
    // A path of 260 units: \Temp\ and a name of 254, whose terminator has no room.
    {"a path of 259 units is taken, its terminator the 260th; one of 260 units is refused",
     World::Temp,
     {{"mkdir", "\\Temp\\" + std::string(253, 'x'), DONE},
      {"attr", "\\Temp\\" + std::string(253, 'x'), IS_FOLDER},
      {"mkdir", "\\Temp\\" + std::string(254, 'y'), refused(206)},
      {"write", "\\Temp\\" + std::string(254, 'y'), refused(206)},
      {"attr", "\\Temp\\" + std::string(254, 'y'), no_attributes(206)}},
     true},
    // The store refuses a name too long for Linux by its length, before it looks for the
    // folders on its way.
    {"a name of 256 bytes in UTF-8 under a missing folder is still too long for Linux", World::Temp,
     [] {
         std::string path = "\\Temp\\None" + long_utf8_name().substr(std::strlen("\\Temp"));
         return std::vector<Step>{{"mkdir", path, refused(206)},
                                  {"write", path, refused(206)},
                                  {"attr", path, no_attributes(206)}};
     }()},
};

TEST(StoreContract, EachRowAnswersAsTheDeviceDoes)
{
    for (const Row& row : rows) {
        Store store(row.world);
        std::string before = row.creates ? "" : store.temp_listing();
        std::vector<std::string> operations;
        std::string answers;
        for (const Step& step : row.steps) {
            operations.push_back(step.op);
            operations.push_back(step.path);
            answers += step.op + " " + step.answer + "\n";
        }
        EXPECT_EQ(store.probe(operations), answers) << row.what;
        store.expect_intact(row.what);
        if (!row.creates) {
            EXPECT_EQ(store.temp_listing(), before) << row.what << ": nothing was created";
        }
    }
}

TEST(StoreContract, NamesAreMadeInTheCaseGivenAndStoredInUtf8)
{
    Store store(World::Temp);
    EXPECT_EQ(store.probe({"mkdir", "\\temp\\NewDir", "write", "\\TEMP\\newdir\\Note.TXT", "close",
                           "", "mkdir", "\\temp\\Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"}),
              "mkdir 1 0\nwrite 1 0\nclose 1 0\nmkdir 1 0\n");
    EXPECT_TRUE(file_exists(store.store + "/Temp/NewDir/Note.TXT"));
    EXPECT_TRUE(file_exists(store.store + "/Temp/Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"));
}

TEST(StoreContract, AFirstUseMakesTheStoreWhereTheFolderAboveTheDataFolderCannotBeWritten)
{
    if (platform.windows && geteuid() == 0)
        GTEST_SKIP() << "Wine's server makes the probe's folders, with root's privileges, which "
                        "no folder's permissions stop; where the stand-in RAPI.dll makes its "
                        "temporary store is seen in a held first use (EndToEnd)";
    Store store(World::DefaultUnderAFolderThatCannotBeWritten);
    EXPECT_EQ(store.probe({"attr", "\\Temp", "mkdir", "\\Temp\\Made"}), "attr 10 0\nmkdir 1 0\n");
    store.expect_intact("the folder above XDG_DATA_HOME cannot be written");
}

TEST(StoreContract, StoreThatIsMissingOrNoFolderIsADeviceThatIsNotConnected)
{
    Store store(World::Outside);
    // (An empty name is none: the default store, a row of the table.)
    for (const std::string& named : {store.folder / "none", store.folder / "outside/secret.txt"}) {
        EXPECT_EQ(store.probe({"attr", "\\"}, &named), "init 8007048f\n") << "[" << named << "]";
    }
}

}  // namespace
