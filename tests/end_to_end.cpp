// The end-to-end kit: starting a tool, reading what it did, and running a table of rows.
#include "end_to_end.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The target that a marker of link_to names, or nothing for any other bytes.
std::optional<std::string> link_target(const std::string& bytes)
{
    const std::size_t head = link_to("").size() - 1;  // the marker's text before the target
    if (bytes.size() <= head)
        return std::nullopt;
    std::string target = bytes.substr(head, bytes.size() - head - 1);
    if (link_to(target) != bytes)
        return std::nullopt;
    return target;
}

bool is_character_device(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// What the symbolic link path leads to, as its text has it, or a word for what else it is.
std::string link_text(const std::string& path)
{
    char text[4096];
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    if (length >= 0)
        return std::string(text, static_cast<std::size_t>(length));
    return file_exists(path) ? "(no link)" : "(no such name)";
}

}  // namespace

void EndToEnd::make_places(const std::string& base)
{
    mkdir(base.c_str(), 0777);
    store = base + "/store";
    pc = base + "/pc";
    for (const char* name : {"store", "store/My Documents", "store/Temp", "store/Windows", "pc"})
        mkdir((base + "/" + name).c_str(), 0777);
}

namespace {

const bool listening = [] {
    record_wine_own_failures();
    return true;
}();

std::string command_line(const Launch& launch)
{
    std::string line = launch.program;
    for (const std::string& arg : launch.args)
        line += " '" + arg + "'";
    return line;
}

}  // namespace

std::vector<ProcessEntry> processes()
{
    std::vector<ProcessEntry> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (comm) state ppid pgrp ...
        std::string stat = read_file("/proc/" + pid + "/stat");
        std::size_t open = stat.find('(');
        std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;  // gone meanwhile
        ProcessEntry process;
        process.pid = std::stoi(pid);
        process.name = stat.substr(open + 1, close - open - 1);
        std::istringstream fields(stat.substr(close + 1));
        pid_t parent = 0;
        fields >> process.state >> parent >> process.group;
        all.push_back(process);
    }
    return all;
}

bool end_group(pid_t leader)
{
    // A zombie has ended, though it waits for its parent.
    auto members_left = [leader] {
        for (const ProcessEntry& process : processes()) {
            if (process.group == leader && process.state != "Z" && process.state != "X")
                return true;
        }
        return false;
    };
    kill(-leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    for (int waited = 0; waited < 5000; ++waited) {
        if (!members_left())
            return true;
        usleep(1000);
    }
    return false;
}

pid_t EndToEnd::start(const Launch& launch)
{
    std::string streams = folder / "streams";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child != 0) {
        commands[child] = command_line(launch);
        return child;
    }
    setpgid(0, 0);
    int out = launch.output;
    if (out < 0)
        out = open((streams + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err =
        launch.merged ? out : open((streams + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(pc.c_str()) != 0 ||
        (launch.input >= 0 && dup2(launch.input, 0) < 0))
        _exit(126);
    // The tool gets only its standard streams: a pipe end of the test's kept open here would
    // keep a pipe from closing.
    close_range(3, ~0U, 0);
    for (int fd : launch.closed)
        close(fd);
    // The interrupts start at their defaults, whatever the test runner got (a shell starts a
    // background job with SIGINT ignored, and an ignored signal stays ignored across exec).
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, SIG_DFL);
    std::signal(SIGXFSZ, platform.windows ? SIG_IGN : SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : launch.blocked)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (launch.file_size_limit != RLIM_INFINITY) {
        struct rlimit limit = {launch.file_size_limit, launch.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    platform.exec(launch.program, launch.args, launch.connected ? store : folder / "unplugged",
                  !launch.no_argv, launch.locale, launch.rapi, launch.locale_folder);
    _exit(127);
}

int EndToEnd::wait_for(pid_t child, std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            bool none_left = end_group(child);
            ADD_FAILURE() << "`" << commands[child] << "` did not end within "
                          << std::chrono::duration<double>(bound).count()
                          << " s: it and every process of its run were ended"
                          << (none_left ? "" : ", though some are still there");
            return -1;
        }
        usleep(5000);
    }
    return status;
}

Outcome EndToEnd::outcome_of(int wait_status, const Launch& launch)
{
    Outcome outcome;
    take_ending(&outcome, wait_status);
    outcome.command = command_line(launch);
    outcome.out = read_file(folder / "streams.out");
    if (!launch.merged)
        outcome.err = read_file(folder / "streams.err");
    // The seconds of a summary depend on the clock; everything else is compared whole.
    static const std::regex seconds(" bytes in [0-9]+ sec(\r?\n)");
    outcome.out = std::regex_replace(outcome.out, seconds, " bytes in N sec$1");
    if (!launch.system_texts_kept) {
        outcome.out = platform.system_texts_masked(outcome.out);
        outcome.err = platform.system_texts_masked(outcome.err);
    }
    return outcome;
}

Outcome EndToEnd::run(const Launch& launch)
{
    pid_t child = start(launch);
    return outcome_of(wait_for(child, launch.bound), launch);
}

::testing::AssertionResult run_ended_with(const Outcome& outcome, int status, bool under_wine)
{
    if (outcome.status == status)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (outcome.status == -1) {
        failure << "`" << outcome.command << "` did not end";
    } else {
        if (under_wine && outcome.signal == SIGKILL)
            failure << WINE_OWN << ": ";
        failure << "`" << outcome.command << "` ended with " << outcome.status
                << (outcome.signal != 0 ? " (a signal's)" : "") << ", not " << status;
    }
    // What the run said is the first thing to know of a status it should not have.
    if (!outcome.err.empty())
        failure << "; its standard error: " << outcome.err;
    return failure;
}

::testing::AssertionResult EndToEnd::ended_with(const Outcome& outcome, int status)
{
    return run_ended_with(outcome, status, platform.windows);
}

::testing::AssertionResult EndToEnd::ends_with(pid_t child, std::chrono::milliseconds bound,
                                               int status)
{
    Outcome outcome;
    take_ending(&outcome, wait_for(child, bound));
    outcome.command = commands[child];
    outcome.err = read_file(folder / "streams.err");
    return ended_with(outcome, status);
}

pid_t EndToEnd::start_pipe_server(const std::vector<std::string>& args, int* lines, int* told)
{
    int said[2];
    int input[2];
    if (pipe(said) != 0)
        return -1;
    if (pipe(input) != 0) {
        close(said[0]);
        close(said[1]);
        return -1;
    }
    pid_t server = start({.program = platform.rapi_folder + "/pipe_server.exe",
                          .args = args,
                          .output = said[1],
                          .input = input[0]});
    close(said[1]);
    close(input[0]);
    *lines = said[0];
    *told = input[1];
    return server;
}

std::string EndToEnd::fill(const std::string& text, const std::string& program) const
{
    std::string filled = replace_all(text, "{PC}", windows_path(pc));
    filled = replace_all(filled, "{TOOL_PATH}", "\"" + windows_path(program) + "\"");
    return replace_all(filled, "{TOOL}", platform.started_as(program));
}

void EndToEnd::run_rows(const std::vector<ToolRow>& rows)
{
    for (const ToolRow& row : rows) {
        if ((row.windows_only && !platform.windows) ||
            (row.linux_only != nullptr && platform.windows))
            continue;
        std::string base = folder / ("row" + std::to_string(++rows_run));
        make_places(base);
        auto place = [&](const std::string& path) {
            return path.front() == '/' ? path : base + "/" + path;
        };
        bool devices_there = true;
        for (const auto& [path, bytes] : row.files) {
            if (bytes == CHARACTER_DEVICE) {
                bool there = is_character_device(place(path));
                EXPECT_TRUE(there) << row.what << ": " << path << " is no character device";
                devices_there = devices_there && there;
            } else if (std::optional<std::string> target = link_target(bytes)) {
                EXPECT_EQ(symlink(target->c_str(), place(path).c_str()), 0)
                    << row.what << ": the link " << path;
            } else if (path.back() == '/') {
                mkdir(place(path).c_str(), 0777);
            } else {
                write_file(place(path), bytes);
            }
        }
        if (!devices_there)
            continue;
        Launch launch = {.program = row.program,
                         .merged = row.merged,
                         .file_size_limit = row.file_size_limit,
                         .connected = row.connected,
                         .locale = row.locale,
                         .rapi = row.rapi};
        if (row.line.empty()) {
            for (const std::string& arg : row.args)
                launch.args.push_back(fill(arg, row.program));
        } else {
            // cmd reads a batch file in the OEM code page: a row's line holds its bytes.
            std::string tools = DEVCOPY.substr(0, DEVCOPY.rfind('/'));
            std::string batch = "@set PATH=" + windows_path(tools) + ";%PATH%\r\n@" +
                                replace_all(fill(row.line, row.program), "\n", "\r\n@") + "\r\n";
            write_file(pc + "/row.bat", batch);
            launch.program = "cmd";
            launch.args = {"/c", "row.bat"};
        }
        std::string what = std::string(row.what) + (row.line.empty() ? "" : ": " + row.line);
        // A failure names the row's own file and line, beside the kit's line below.
        ::testing::ScopedTrace trace(row.what.where.file_name(),
                                     static_cast<int>(row.what.where.line()), what);
        Outcome outcome = run(launch);
        EXPECT_TRUE(ended_with(outcome, row.status)) << what;
        EXPECT_EQ(outcome.out, as_written(fill(row.out, row.program))) << what;
        if (row.err) {
            EXPECT_EQ(outcome.err, as_written(fill(*row.err, row.program))) << what;
        }
        for (const auto& [path, bytes] : row.after) {
            std::string file = place(path);
            struct stat info;
            bool folder_there = stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            if (bytes == ABSENT)
                EXPECT_FALSE(file_exists(file)) << what << ": " << path;
            else if (std::optional<std::string> target = link_target(bytes))
                EXPECT_EQ(link_text(file), *target) << what << ": " << path;
            else if (bytes == FOLDER)
                EXPECT_TRUE(folder_there) << what << ": " << path;
            else if (bytes == CHARACTER_DEVICE)
                EXPECT_TRUE(is_character_device(file)) << what << ": " << path;
            else if (bytes == EMPTY_FOLDER)
                EXPECT_TRUE(folder_there && folder_listing(file).empty())
                    << what << ": " << path
                    << (folder_there ? " holds " + folder_listing(file) : " is no folder");
            else
                EXPECT_TRUE(file_exists(file) && read_file(file) == bytes) << what << ": " << path;
        }
    }
}

std::string next_line(int lines)
{
    std::string seen;
    char c = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;) {
        struct pollfd ready = {lines, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1)
            continue;
        if (read(lines, &c, 1) != 1)
            break;
        if (c == '\n')
            return !seen.empty() && seen.back() == '\r' ? seen.substr(0, seen.size() - 1) : seen;
        seen += c;
    }
    return seen + " (no line end)";
}

::testing::AssertionResult next_line_is(int lines, const std::string& word)
{
    std::string line = next_line(lines);
    if (line == word)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the run said '" << line << "', not '" << word << "'";
}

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

off_t size_of(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}
