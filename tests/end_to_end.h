// The kit of the end-to-end tests: the built executables run as a user runs them, against a
// device store in a temporary folder, on the platform under test; one way to start them and one
// row type for a run and what it must do.
#pragma once

#include "child.h"
#include "error_lines.h"
#include "platform_under_test.h"
#include "wine_own.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

const std::string DEVCOPY = platform.devcopy;
const std::string DEVMKDIR = platform.devmkdir;

// Markers for ToolRow::after: no such name, not even a link; a folder; a folder with nothing in
// it.
const std::string ABSENT = "<absent>";
const std::string FOLDER = "<folder>";
const std::string EMPTY_FOLDER = "<empty folder>";
// A character device (/dev/full): in ToolRow::files one that must be there already, since the
// kit makes none (a row whose device is missing fails without running: as root the tool would
// make a file in its place); in ToolRow::after one that is still there.
const std::string CHARACTER_DEVICE = "<character device>";
// The marker of a symbolic link that leads to target, as the link's text has it (relative to
// the link's folder, or absolute): in ToolRow::files the link is made, in ToolRow::after the
// name must be that link, whatever is at its end.
inline std::string link_to(const std::string& target)
{
    return "<link to " + target + ">";
}

// How long a run of a tool may take unless its row says otherwise: a run still going then
// fails its row, and the run and every process of its Wine run are ended. Runs take a second
// or two; the rest is for a loaded machine.
inline constexpr std::chrono::seconds RUN_BOUND{30};

// How one run of a tool starts. Its standard output and standard error go to files of the
// test's folder (read back by outcome_of), or standard output to the descriptor output.
struct Launch {
    std::string program;
    std::vector<std::string> args = {};
    bool merged = false;  // standard error into standard output, in the order written
    rlim_t file_size_limit = RLIM_INFINITY;
    bool connected = true;           // false: the store named is one that does not exist
    bool no_argv = false;            // the program gets no words at all, not even its name
    std::string locale = "C.UTF-8";  // under Wine: it chooses the ANSI and OEM code pages
    std::string locale_folder = "";  // where that locale is, when not the platform's folder
    bool rapi = true;                // under Wine, whether the stand-in RAPI.dll is found
    bool system_texts_kept = false;  // under Wine they are masked, being Wine's own
    std::vector<int> closed = {};    // descriptors closed before the tool starts
    int output = -1;                 // a descriptor for standard output in place of a file
    std::vector<int> blocked = {};   // signals the tool starts with blocked, as a parent may
    int input = -1;                  // a descriptor for standard input in place of the test's
    std::chrono::milliseconds bound = RUN_BOUND;
};

// A row's what, with the place in the source where it was written: the default argument is
// taken where `.what = "..."` converts, the row's own line (a defaulted member of ToolRow would
// be taken at the end of the whole table), so a failing row is reported at its line.
struct RowName {
    RowName(const char* its_text, std::source_location its_place = std::source_location::current())
        : text(its_text), where(its_place)
    {
    }
    operator const char*() const { return text; }

    const char* text;
    std::source_location where;
};

// One run of a tool and what it must do. files: what the run starts with, under the row's
// folder ("pc/..." is the working folder, "store/..." the device, an absolute path is itself; a
// name ending in "/" is a folder, one whose bytes are link_to(target) a symbolic link, and one
// whose bytes are CHARACTER_DEVICE a device that must be there).
// after: what the files hold afterwards, read through any link, or a marker above.
// line: lines of a batch file that cmd runs (Windows), in place of program and args, with the
// tools' folder on PATH. In args, out, err and line, {PC} stands for the working folder as the
// tool names it, {TOOL} for the tool's name as it was started and {TOOL_PATH} for its path,
// quoted, as a command line names it; out and err are written as the Linux tools write them.
struct ToolRow {
    RowName what;
    std::string program = DEVCOPY;
    std::vector<std::pair<std::string, std::string>> files = {};
    std::vector<std::string> args = {};
    int status = 0;
    std::string out = "";
    std::optional<std::string> err = std::string();  // nullopt: Wine's own words, not compared
    std::vector<std::pair<std::string, std::string>> after = {};
    bool merged = false;  // err empty: both streams are in out
    rlim_t file_size_limit = RLIM_INFINITY;
    bool connected = true;
    bool windows_only = false;
    const char* linux_only = nullptr;  // why the row cannot run under Wine
    std::string locale = "C.UTF-8";
    std::string line = "";
    bool rapi = true;
};

// Whether a run ended with status; a failure names its command, and under_wine is marked
// WINE_OWN where a SIGKILL ended the run: one that the kit sent, past the run's bound, left no
// status (-1), so this one came from elsewhere, Wine's server.
::testing::AssertionResult run_ended_with(const Outcome& outcome, int status, bool under_wine);

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { make_places(folder.path()); }

    // A device store with the folders a device starts with, and the PC's working folder,
    // both in base; store and pc name them from here on.
    void make_places(const std::string& base);

    // Starts a tool in the PC folder without waiting for it, in a process group of its own:
    // under Wine every process that Wine starts for the run (the tool a cmd row's cmd runs) is
    // in it too, and a signal must reach them all. On Linux the tools themselves must make a
    // write to a closed pipe or past the file size limit fail as it does on Windows, and hold
    // their interrupts: the signals start at their defaults (Wine's own process gets SIGXFSZ,
    // so there it is ignored).
    pid_t start(const Launch& launch);
    // Waits for a run that start began, for its bound at most; its wait status, or -1 past the
    // bound, when the run fails with its command and its processes are ended (end_group).
    int wait_for(pid_t child, std::chrono::milliseconds bound);
    // The status (128 + the signal for a child a signal ended) and the streams of a run that
    // start began, the seconds of a summary made N and, under Wine, the system texts masked.
    Outcome outcome_of(int wait_status, const Launch& launch);
    Outcome run(const Launch& launch);
    // Whether a run ended with status, as run_ended_with says it on this platform.
    ::testing::AssertionResult ended_with(const Outcome& outcome, int status);
    // Waits for child (wait_for) and says whether it ended with status, as above.
    ::testing::AssertionResult ends_with(pid_t child, std::chrono::milliseconds bound, int status);
    // Starts the Windows builds' test pipe server (tests/windows/pipe_server.cpp) under Wine
    // with args; what it says comes on *lines, and what is written to *told reaches its
    // standard input; the caller closes both.
    pid_t start_pipe_server(const std::vector<std::string>& args, int* lines, int* told);
    Outcome devcopy(const std::string& source, const std::string& dest)
    {
        return run({.program = DEVCOPY, .args = {source, dest}});
    }

    // Each row in a folder of its own, on the platform it runs on.
    void run_rows(const std::vector<ToolRow>& rows);
    template <std::size_t N>
    void run_rows(const ToolRow (&rows)[N])
    {
        run_rows(std::vector<ToolRow>(std::begin(rows), std::end(rows)));
    }

    std::string fill(const std::string& text, const std::string& program) const;

    TempFolder folder;
    // The command line of each run that start began, by its process, for the failures that
    // name it.
    std::map<pid_t, std::string> commands;
    std::string store;
    std::string pc;
    int rows_run = 0;
};

// The next line that a run says on lines, without its line end; waits 10 seconds at most, and
// gives what came by then.
std::string next_line(int lines);
// Whether that line is word; a failure says what came instead (Wine's own words, where it could
// not start the program).
::testing::AssertionResult next_line_is(int lines, const std::string& word);

// Preloads library (LD_PRELOAD) into the runs started while it lives, with the variables of
// settings set for them; under AddressSanitizer its runtime would refuse to come second to the
// library.
class Preloaded {
public:
    Preloaded(const char* library, std::vector<std::pair<std::string, std::string>> settings = {})
        : settings_(std::move(settings)), sanitizer_set_(std::getenv("ASAN_OPTIONS") != nullptr),
          sanitizer_(environment("ASAN_OPTIONS", ""))
    {
        setenv("ASAN_OPTIONS", (sanitizer_ + ":verify_asan_link_order=0").c_str(), 1);
        for (const auto& [name, value] : settings_)
            setenv(name.c_str(), value.c_str(), 1);
        setenv("LD_PRELOAD", library, 1);
    }
    ~Preloaded()
    {
        unsetenv("LD_PRELOAD");
        for (const auto& setting : settings_)
            unsetenv(setting.first.c_str());
        if (sanitizer_set_)
            setenv("ASAN_OPTIONS", sanitizer_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    Preloaded(const Preloaded&) = delete;
    Preloaded& operator=(const Preloaded&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> settings_;
    bool sanitizer_set_;
    std::string sanitizer_;
};

std::string repeated(const std::string& text, int times);
std::string replace_all(std::string text, const std::string& from, const std::string& to);
off_t size_of(const std::string& path);
// A process as /proc shows it, and every process there is.
struct ProcessEntry {
    pid_t pid = 0;
    std::string name;   // its command's name (comm)
    std::string state;  // R, S, D, Z, ...
    pid_t group = 0;
};
std::vector<ProcessEntry> processes();
// Ends every process of the group that leader leads (a tool started by EndToEnd::start, and
// under Wine whatever its run started) and reaps leader; waits, 5 seconds at most, until no
// process of the group is left, and says whether none is.
bool end_group(pid_t leader);
