// The platform the end-to-end tests run the built executables on: this Linux build, or a
// Windows build under Wine (E2E_PLATFORM=wine, with E2E_DEVCOPY, E2E_DEVMKDIR, E2E_STORE_PROBE
// and E2E_RAPI_DIR naming the executables and the folder of the stand-in RAPI.dll). What differs
// between the platforms is stated here, once.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/personality.h>
#include <unistd.h>
#include <vector>

inline std::string environment(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : otherwise;
}

// A Linux path as a Windows program under Wine sees it: on drive Z:, with backslashes.
inline std::string windows_path(const std::string& path)
{
    std::string converted = "Z:" + path;
    for (char& c : converted)
        c = c == '/' ? '\\' : c;
    return converted;
}

struct Platform {
    bool windows = environment("E2E_PLATFORM", "linux") == "wine";
    std::string devcopy = environment("E2E_DEVCOPY", DEVCOPY_PATH);
    std::string devmkdir = environment("E2E_DEVMKDIR", DEVMKDIR_PATH);
    std::string store_probe = environment("E2E_STORE_PROBE", STORE_PROBE_PATH);
    std::string rapi_folder = environment("E2E_RAPI_DIR", "");
    // The command that starts a Windows program: Debian's wine, or on a host that runs no
    // 32-bit programs Wine's 64-bit loader (scripts/wine-host).
    std::string wine = environment("E2E_WINE", "wine");
    // Where scripts/test-windows made the locales beyond C.UTF-8 that Wine is run in.
    std::string locale_folder = environment("E2E_LOCALE_DIR", "");
    // A write past the file size limit: EFBIG is ERROR_FILE_TOO_LARGE to the Linux stand-in,
    // ERROR_GEN_FAILURE to Wine.
    std::string too_large_code = windows ? "31" : "223";

    // An expected text, written as the Linux tools write it, in the form the tools under test
    // write it: on Windows each line feed goes out as a carriage return and a line feed (text
    // mode), and the system's message texts are Wine's, so only their form is compared:
    // "OSError <code>: ", a text, and the line structure around it.
    std::string as_written(const std::string& linux_text) const
    {
        if (!windows)
            return linux_text;
        std::string text;
        for (char c : linux_text)
            text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return texts_masked(text);
    }

    // What a tool wrote, its system texts masked as as_written masks them (under Wine).
    std::string system_texts_masked(const std::string& written) const
    {
        return windows ? texts_masked(written) : written;
    }

    static std::string texts_masked(const std::string& text)
    {
        static const std::regex message("(OSError -?[0-9]+: )[^\r\n]+");
        return std::regex_replace(text, message, "$1<text>");
    }

    // program_name: the first word as the process received it; Wine's C runtime gives the
    // program's full Windows path.
    std::string started_as(const std::string& program) const
    {
        return windows ? windows_path(program) : program;
    }

    // An empty name stays empty: "Z:" alone would name a whole drive.
    std::string store_named(const std::string& folder) const
    {
        return windows && !folder.empty() ? windows_path(folder) : folder;
    }

    // Runs program in place of this process, with the device store named by store; under
    // Wine the stand-in RAPI.dll is found on the DLL search path, never beside the program
    // (without rapi, it is not found at all).
    // Without argv0, the program gets no words at all. Under Wine the locale chooses the
    // ANSI and OEM code pages (ru_RU.UTF-8: 1251 and 866; C.UTF-8: 1252 and 437), and the
    // Unix arguments are read in its character set, UTF-8. The locale is looked for in
    // locales, or where unset in locale_folder.
    void exec(const std::string& program, const std::vector<std::string>& args,
              const std::string& store, bool argv0 = true, const std::string& locale = "C.UTF-8",
              bool rapi = true, const std::string& locales = "") const
    {
        setenv("CE_DEVICE_ROOT", store_named(store).c_str(), 1);
        std::vector<std::string> words;
        if (windows) {
            if (rapi)
                setenv("WINEPATH", windows_path(rapi_folder).c_str(), 1);
            else
                unsetenv("WINEPATH");
            setenv("WINEDEBUG", "-all", 1);
            // No menu builder: it would write the prefix's menus and file types into HOME.
            setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d", 1);
            setenv("LC_ALL", locale.c_str(), 1);
            const std::string& found_in = locales.empty() ? locale_folder : locales;
            if (!found_in.empty())
                setenv("LOCPATH", found_in.c_str(), 1);
            words.push_back(wine);
        }
        if (argv0)
            words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (windows) {
            // Wine's processes are laid out alike each time, as its preloader would lay them
            // out: Debian's Wine has none, and a heap placed at random can take the address of
            // Wine's shared page and end a process before it starts (status 1, nothing said).
            // Every process that Wine starts for the run inherits this. A host that refuses it
            // runs Wine as it is.
            personality(personality(0xffffffff) | ADDR_NO_RANDOMIZE);
            execvp(wine.c_str(), argv.data());
        } else {
            execv(program.c_str(), argv.data());
        }
    }
};

inline const Platform platform;

// An expected text in the form the tools under test write it (Platform::as_written).
inline std::string as_written(const std::string& linux_text)
{
    return platform.as_written(linux_text);
}
