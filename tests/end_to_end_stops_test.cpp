// The end-to-end stops and pipes: interrupts during a copy and while the session opens, PC
// pipes as source and destination, and standard streams that are closed or go nowhere.
#include "end_to_end.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Standard output for a copy that is held inside the write of a dot: a pipe that the test
// fills but for room bytes, so that the copy blocks in that write, a PC-side call that waits,
// after about room blocks. What the copy wrote is read once it has ended.
struct StalledOutput {
    int ends[2] = {-1, -1};

    explicit StalledOutput(std::size_t room)
    {
        if (pipe(ends) != 0)
            return;
        int capacity = fcntl(ends[1], F_GETPIPE_SZ);
        std::string filler(static_cast<std::size_t>(capacity) - room, 'f');
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        if (write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
            ends[1] = -1;
        fcntl(ends[1], F_SETFL, 0);
    }
    ~StalledOutput()
    {
        close(ends[0]);
        close(ends[1]);
    }
    // What the copy wrote, behind the filler, once it has ended.
    std::string taken()
    {
        close(ends[1]);
        ends[1] = -1;
        std::string all = read_to_end(ends[0]);
        return all.substr(std::min(all.find_first_not_of('f'), all.size()));
    }
};

// The process under Wine of a Windows program that start began, by its name in the run's group
// (under Debian's wine a 64-bit program runs in a process of the group that start.exe made);
// -1 if none comes within 5 seconds.
pid_t wine_process(pid_t group, const std::string& name)
{
    for (int waited = 0; waited < 5000; ++waited) {
        for (const ProcessEntry& process : processes()) {
            if (process.group == group && process.name == name)
                return process.pid;
        }
        usleep(1000);
    }
    return -1;
}

std::set<std::string> threads_of(pid_t process)
{
    std::set<std::string> threads;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task"))
        threads.insert(entry.path().filename());
    return threads;
}

// Waits, for 5 seconds at most, until the console handler has noted a Ctrl+C that the Wine
// process was sent: the tools' handler, once it has noted the stop, starts a thread that sleeps
// between its cancels for as long as the run lasts. Wine's Sleep is a select on no descriptors
// (select or pselect6, by the numbers of either build's system calls), which nothing else of
// the tools' threads makes, nor Wine on its way to the handler (on a thread of its own too).
// before: the threads the process had before the Ctrl+C.
bool handler_noted_the_stop(pid_t process, const std::set<std::string>& before)
{
    const std::set<long> selects = {23, 270, 82, 142, 308, 413};
    std::string task = "/proc/" + std::to_string(process) + "/task/";
    for (int waited = 0; waited < 5000; ++waited) {
        for (const std::string& thread : threads_of(process)) {
            if (before.count(thread) != 0)
                continue;
            std::istringstream fields(read_file(task + thread + "/syscall"));
            long call = -1;
            std::string descriptors, reads, writes, errors;
            fields >> call >> descriptors >> reads >> writes >> errors;
            if (selects.count(call) != 0 && descriptors == "0x0" && reads == "0x0" &&
                writes == "0x0" && errors == "0x0")
                return true;
        }
        usleep(1000);
    }
    return false;
}

// Sends Ctrl+C to the group of child, a Windows tool under Wine that start began, and waits
// until the tool's console handler has noted it; false if there is no such tool or it did not.
bool ctrl_c_noted(pid_t child)
{
    pid_t tool = wine_process(child, "devcopy.exe");
    if (tool <= 0)
        return false;
    std::set<std::string> threads = threads_of(tool);
    kill(-child, SIGINT);
    return handler_noted_the_stop(tool, threads);
}

// The named pipe that the stand-in RAPI.dll waits on inside a device call (CE_DEVICE_WAITS), served
// by pipe_server.exe under Wine: it sends its byte when the test answers.
struct DeviceWait {
    std::string name = "devtools-wait-" + std::to_string(getpid());
    pid_t server = -1;
    int lines = -1;  // the server's standard output: "ready", then "connected"
    int told = -1;   // the server's standard input: a line makes it send its byte

    ::testing::AssertionResult said(const std::string& word) { return next_line_is(lines, word); }
    // The process id under Wine of the client that connected, which the server says after
    // "connected"; empty where it says something else.
    std::string client()
    {
        std::string line = next_line(lines);
        return line.rfind("client ", 0) == 0 ? line.substr(std::strlen("client ")) : "";
    }
    // The tools started from here on wait in that call (CE_DEVICE_WAITS_IN).
    void arm(const char* call)
    {
        setenv("CE_DEVICE_WAITS", name.c_str(), 1);
        setenv("CE_DEVICE_WAITS_IN", call, 1);
    }
    // The device call that waits returns.
    void answer() { EXPECT_EQ(write(told, "go\n", 3), 3); }
    ~DeviceWait()
    {
        if (server > 0)
            end_group(server);
        close(lines);
        close(told);
        unsetenv("CE_DEVICE_WAITS");
        unsetenv("CE_DEVICE_WAITS_IN");
    }
};

// Whether a stopped copy's standard output is its announcement, then at least one dot, then
// after_the_dots (the newline, where the output could still take it).
::testing::AssertionResult announced_then_dots(const std::string& out,
                                               const std::string& announcement,
                                               const std::string& after_the_dots)
{
    std::string start = as_written(announcement + "\n");
    std::string end = as_written(after_the_dots);
    bool dots =
        out.size() > start.size() + end.size() && out.compare(0, start.size(), start) == 0 &&
        out.compare(out.size() - end.size(), end.size(), end) == 0 &&
        out.substr(start.size(), out.size() - start.size() - end.size()).find_first_not_of('.') ==
            std::string::npos;
    if (dots)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard output: " << out;
}

// The first process a shell has started, once the shell waits for it (5 seconds at most for
// each); -1 if none came or the shell does not wait. A shell that gets SIGINT before its wait
// ends at once, without its child's status, while the child still ends itself: bash does so.
pid_t child_waited_for(pid_t shell)
{
    std::string children_file =
        "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
    for (int waited = 0; waited < 5000; ++waited) {
        std::string children = read_file(children_file);
        if (!children.empty())
            return inside_system_call(shell, SYS_wait4) ? std::stoi(children) : -1;
        usleep(1000);
    }
    return -1;
}

TEST_F(EndToEnd, InterruptedCopyLeavesNoPartOfTheSourceBehind)
{
    // Each way is held inside a call, and each sequence of signals is sent there, every
    // signal taken before the next. The copy stops before its next read, removes the
    // destination, and ends by the first signal at once. On Linux the call is the write of a
    // dot to a standard output that takes nothing, which the copy never gets to take the
    // newline: a closed terminal sends SIGHUP and its shell again; a supervisor repeats
    // SIGTERM. Under Wine (which has SIGINT alone, as Ctrl+C) the stand-in RAPI.dll holds the
    // copy inside the device's second write or read, which the Ctrl+C lets finish: the block
    // written is the second dot, a block read is not written. A second SIGINT or Ctrl+C ends
    // the tool at once.
    std::vector<std::vector<int>> sequences = {{SIGINT}, {SIGINT, SIGINT}};
    if (!platform.windows)
        sequences = {{SIGINT},         {SIGTERM},          {SIGHUP},
                     {SIGHUP, SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}};
    const off_t size = 256 << 20;  // sparse: the copy could run long, the disk holds nothing
    for (const std::string& source : {pc + "/big.bin", store + "/Temp/source.bin"}) {
        write_file(source, "");
        ASSERT_EQ(truncate(source.c_str(), size), 0);
    }
    struct Way {
        std::vector<std::string> args;
        std::string dest;
        std::string source;
        std::string announcement;
        const char* device_call;  // under Wine, the call that holds the copy
        std::string dots;         // under Wine, the dots written before the stop
    };
    const Way ways[] = {
        {{"pc:big.bin", "ce:\\Temp"},
         store + "/Temp/big.bin",
         pc + "/big.bin",
         "Copying PC:big.bin to CE:\\Temp\\big.bin",
         "write",
         ".."},
        {{"ce:\\Temp\\source.bin", "pc:copy.bin"},
         pc + "/copy.bin",
         store + "/Temp/source.bin",
         "Copying CE:\\Temp\\source.bin to PC:copy.bin",
         "read",
         "."},
    };
    for (const Way& way : ways) {
        for (const std::vector<int>& signals : sequences) {
            std::string what = way.args[0] + " with signals";
            for (int signal : signals)
                what += " " + std::to_string(signal);
            bool at_once = signals.size() == 2 && signals[1] == SIGINT;
            if (platform.windows) {
                DeviceWait wait;
                wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
                ASSERT_TRUE(wait.said("ready")) << what;
                wait.arm(way.device_call);
                pid_t child = start({.program = DEVCOPY, .args = way.args});
                ASSERT_TRUE(wait.said("connected")) << what << ": no device call waits";
                ASSERT_TRUE(ctrl_c_noted(child)) << what;
                if (at_once)
                    kill(-child, SIGINT);
                else
                    wait.answer();
                EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0x3A)) << what;
                if (!at_once) {
                    EXPECT_EQ(read_file(folder / "streams.out"),
                              as_written(way.announcement + "\n" + way.dots + "\n"))
                        << what;
                }
            } else {
                StalledOutput output(100);
                ASSERT_GE(output.ends[1], 0);
                pid_t child =
                    start({.program = DEVCOPY, .args = way.args, .output = output.ends[1]});
                ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
                    << what << ": no dot waits";
                for (int signal : signals) {
                    kill(child, signal);
                    ASSERT_TRUE(signal_taken(child, signal)) << what;
                }
                // The tool gives its standard output a quarter of a second; the rest of the
                // limit is for a loaded machine and a sanitized build's exit.
                EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + signals[0]))
                    << what << ": the tool still waits on its standard output";
                if (!at_once) {
                    EXPECT_TRUE(announced_then_dots(output.taken(), way.announcement, "")) << what;
                }
            }
            if (!at_once) {
                EXPECT_EQ(platform.system_texts_masked(read_file(folder / "streams.err")),
                          as_written("Read: " + os_error(995)))
                    << what;
                EXPECT_FALSE(file_exists(way.dest)) << what;
            }
            EXPECT_EQ(size_of(way.source), size) << what;
            unlink(way.dest.c_str());
        }
    }
}

TEST_F(EndToEnd, CtrlCStopsTheScriptNotOnlyItsCopy)
{
    if (platform.windows)
        GTEST_SKIP() << "cmd asks 'Terminate batch job' itself; the tool ends with "
                        "STATUS_CONTROL_C_EXIT (ACtrlCDuringADeviceCallLetsTheCallFinishThenStops)";
    // A terminal's Ctrl+C reaches the whole foreground group, the shell and its devcopy. A shell
    // goes on with its script when a child exits, and stops when the child died of SIGINT.
    // The first copy's source is a pipe that has sent one block and stays silent: the copy
    // waits in its read when the group gets SIGINT.
    ASSERT_EQ(mkfifo((pc + "/pipe").c_str(), 0666), 0);
    int writer = open((pc + "/pipe").c_str(), O_RDWR);
    ASSERT_EQ(write(writer, pattern(2048).data(), 2048), 2048);
    write_file(pc + "/big.bin", pattern(3 * 2048));
    std::string script =
        "'" + DEVCOPY + "' pc:pipe 'ce:\\Temp\\one'; '" + DEVCOPY + "' pc:big.bin 'ce:\\Temp\\two'";
    pid_t shell = start({.program = "/bin/bash", .args = {"-c", script}});
    pid_t copy = child_waited_for(shell);
    ASSERT_GT(copy, 0) << "the script started no copy, or does not wait for it";
    ASSERT_TRUE(inside_system_call(copy, SYS_read, pc + "/pipe"))
        << "the first copy does not wait in its read";
    kill(-shell, SIGINT);
    EXPECT_TRUE(ends_with(shell, std::chrono::seconds(5), 128 + SIGINT))
        << "the script went on: " << read_file(folder / "streams.out");
    EXPECT_EQ(read_file(folder / "streams.err"), "Read: " + os_error(995));
    EXPECT_FALSE(file_exists(store + "/Temp/one")) << "part of the first copy is left";
    EXPECT_FALSE(file_exists(store + "/Temp/two")) << "the script went on to its second copy";
    close(writer);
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
        int lines = -1;
        int told = -1;
        pid_t server = start_pipe_server({name, "silent"}, &lines, &told);
        char word[8] = {};
        EXPECT_GT(read(lines, word, 5), 0) << "the pipe server did not start";
        close(lines);
        close(told);
        pid_t child =
            start({.program = DEVCOPY, .args = {"pc:\\\\.\\pipe\\" + name, "ce:\\Temp\\x"}});
        // The destination is there: the copy holds interrupts from before it opens, and the
        // console handler cancels the read whenever the copy is inside it, however soon the
        // Ctrl+C comes. The stopped run ends with STATUS_CONTROL_C_EXIT, whose low byte Wine
        // hands a Linux parent.
        for (int waited = 0; !file_exists(store + "/Temp/x") && waited < 5000; ++waited)
            usleep(1000);
        ASSERT_TRUE(file_exists(store + "/Temp/x")) << "the copy never opened its destination";
        kill(-child, SIGINT);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(2), 0x3A)) << "the read still waits";
        EXPECT_EQ(platform.system_texts_masked(read_file(streams + ".err")),
                  as_written("Read: " + os_error(995)));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        end_group(server);
        return;
    }
    {
        // A source whose writer is there but silent: the read waits, and SIGTERM ends it, and
        // then the run, by that signal.
        int writer = open(fifo.c_str(), O_RDWR);
        pid_t child = start({.program = DEVCOPY, .args = {"pc:pipe", "ce:\\Temp\\x"}});
        ASSERT_TRUE(inside_system_call(child, SYS_read, fifo))
            << "the copy does not wait in its read";
        kill(-child, SIGTERM);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(1), 128 + SIGTERM))
            << "the read still waits";
        EXPECT_EQ(read_file(streams + ".err"), "Read: " + os_error(995));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        close(writer);
    }
    {
        // A source with no writer yet waits for one, as cat does, and leaves the destination
        // alone until then.
        write_file(store + "/Temp/kept", "kept");
        pid_t child = start({.program = DEVCOPY, .args = {"pc:pipe", "ce:\\Temp\\kept"}});
        ASSERT_TRUE(inside_system_call(child, SYS_openat)) << "the copy does not wait to open";
        EXPECT_EQ(read_file(store + "/Temp/kept"), "kept") << "the copy did not wait";
        // Non-blocking, so that no reader (the copy gone already) fails here instead of waiting.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(writer, 0) << "no reader waits on the pipe";
        EXPECT_EQ(write(writer, "data", 4), 4);
        close(writer);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 0)) << read_file(streams + ".err");
        EXPECT_EQ(read_file(store + "/Temp/kept"), "data");
    }
    std::string big = pattern(256 * 1024);
    write_file(store + "/Temp/big", big);
    {
        // A destination whose reader takes nothing: the write waits once the pipe is full,
        // and the first SIGTERM ends it, and then the run, by that signal.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        pid_t child = start({.program = DEVCOPY, .args = {"ce:\\Temp\\big", "pc:pipe"}});
        ASSERT_TRUE(inside_system_call(child, SYS_write, fifo))
            << "the copy does not wait to write";
        kill(child, SIGTERM);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(1), 128 + SIGTERM))
            << "the write still waits";
        EXPECT_EQ(read_file(streams + ".err").rfind("Write: " + os_error(995), 0), 0u)
            << read_file(streams + ".err");
        close(reader);
    }
    {
        // A destination whose reader is slow to start: the writes wait, then go through.
        pid_t child = start({.program = DEVCOPY, .args = {"ce:\\Temp\\big", "pc:pipe"}});
        ASSERT_TRUE(inside_system_call(child, SYS_openat)) << "the copy does not wait to open";
        int reader = open(fifo.c_str(), O_RDONLY);
        std::string got = read_to_end(reader);
        close(reader);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 0)) << read_file(streams + ".err");
        EXPECT_TRUE(got == big) << got.size() << " bytes came through";
    }
}

TEST_F(EndToEnd, ACtrlCDuringADeviceCallLetsTheCallFinishThenStops)
{
    if (!platform.windows)
        GTEST_SKIP() << "the console handler's cancels are Windows'; on Linux a signal "
                        "interrupts the store's call, which the tool tests hold";
    // The stand-in RAPI.dll waits inside the second CeWriteFile, in a ReadFile on the calling
    // thread, as RAPI does its I/O; the pipe's server answers once the console handler has
    // noted the Ctrl+C that came during that wait. A cancel then would break the device's own
    // call (a "Write: OSError 995", a removal that fails): the console handler cancels only a
    // PC-side call that waits, so the write finishes, and the copy then stops before its next
    // read. The run ends with STATUS_CONTROL_C_EXIT, whose low byte, 0x3A, Wine hands a Linux
    // parent. A second Ctrl+C ends it at once, with the device's call still waiting: within a
    // second, which the first one's handler does not hold up (the system hands a process its
    // console events one at a time, and only a closed window's handler waits for the clean-up).
    write_file(pc + "/src.bin", pattern(3 * 2048));
    for (int presses : {1, 2}) {
        DeviceWait wait;
        wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
        ASSERT_TRUE(wait.said("ready"));
        wait.arm("write");
        pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
        ASSERT_TRUE(wait.said("connected")) << "the device's write never waited";
        ASSERT_TRUE(ctrl_c_noted(child)) << presses;
        if (presses == 2)
            kill(-child, SIGINT);
        else
            wait.answer();
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(presses == 2 ? 1 : 5), 0x3A)) << presses;
        if (presses == 1) {
            EXPECT_EQ(platform.system_texts_masked(read_file(folder / "streams.err")),
                      as_written("Read: " + os_error(995)));
            EXPECT_EQ(read_file(folder / "streams.out"),
                      as_written("Copying PC:src.bin to CE:\\Temp\\x\n..\n"));
            EXPECT_FALSE(file_exists(store + "/Temp/x"));
        }
        unlink((store + "/Temp/x").c_str());
    }
}

TEST_F(EndToEnd, ACtrlCWhileTheReadThatFindsTheEndWaitsKeepsTheWholeCopy)
{
    if (!platform.windows)
        GTEST_SKIP() << "the stand-in RAPI.dll holds the read; the tool tests hold it on Linux";
    // The stand-in RAPI.dll holds the CeReadFile that finds the end of the source, and Ctrl+C
    // comes while it waits. The read then says the source has ended: the copy is complete and
    // stays, with its summary, and the run still ends by the stop, with STATUS_CONTROL_C_EXIT.
    std::string bytes = pattern(5000);
    write_file(store + "/Temp/src.bin", bytes);
    DeviceWait wait;
    wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
    ASSERT_TRUE(wait.said("ready"));
    wait.arm("end");
    pid_t child = start({.program = DEVCOPY, .args = {"ce:\\Temp\\src.bin", "pc:copy.bin"}});
    ASSERT_TRUE(wait.said("connected")) << "the read of the end never waited";
    ASSERT_TRUE(ctrl_c_noted(child));
    wait.answer();
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0x3A));
    EXPECT_EQ(read_file(folder / "streams.err"), "");
    static const std::regex seconds(" bytes in [0-9]+ sec");
    EXPECT_EQ(std::regex_replace(read_file(folder / "streams.out"), seconds, " bytes in N sec"),
              as_written("Copying CE:\\Temp\\src.bin to PC:copy.bin\n..\n5000 bytes in N sec\n"));
    EXPECT_TRUE(read_file(pc + "/copy.bin") == bytes) << "the copy is not whole";
}

TEST_F(EndToEnd, AStoppedCopyEndsThoughItsStandardOutputTakesNothing)
{
    if (!platform.windows)
        GTEST_SKIP()
            << "a Linux pipe that takes nothing is InterruptedCopyLeavesNoPartOfTheSourceBehind's";
    // Standard output is a named pipe whose server never reads (Wine cannot cancel a write to
    // a Linux pipe), and the dots have filled it. Ctrl+C: the copy stops and removes its
    // destination, and its last writes (the newline, the buffered output written out at the
    // end) are cancelled as its own calls are, so the run ends with STATUS_CONTROL_C_EXIT
    // (0x3A to a Linux parent), which the server hands on as its own exit code.
    const off_t size = 64 << 20;  // sparse: the copy could run long, the disk holds nothing
    for (const std::string& source : {pc + "/big.bin", store + "/Temp/source.bin"}) {
        write_file(source, "");
        ASSERT_EQ(truncate(source.c_str(), size), 0);
    }
    const std::pair<std::vector<std::string>, std::string> ways[] = {
        {{"pc:big.bin", "ce:\\Temp"}, store + "/Temp/big.bin"},
        {{"ce:\\Temp\\source.bin", "pc:copy.bin"}, pc + "/copy.bin"},
    };
    for (const auto& [args, dest] : ways) {
        std::string name = "devtools-hoard-" + std::to_string(getpid());
        int lines = -1;
        int told = -1;
        pid_t server = start_pipe_server({name, "hoard", windows_path(DEVCOPY), args[0], args[1]},
                                         &lines, &told);
        EXPECT_TRUE(next_line_is(lines, "ready")) << args[0];
        EXPECT_TRUE(next_line_is(lines, "full")) << args[0] << ": the copy never filled the pipe";
        kill(-server, SIGINT);
        EXPECT_TRUE(ends_with(server, std::chrono::seconds(5), 0x3A))
            << args[0] << ": the stopped run still waits on its standard output";
        EXPECT_EQ(platform.system_texts_masked(read_file(folder / "streams.err")),
                  as_written("Read: " + os_error(995)))
            << args[0];
        EXPECT_FALSE(file_exists(dest)) << args[0];
        close(lines);
        close(told);
        unlink(dest.c_str());
    }
}

// The bytes that pipe_server.exe's pipes hold before a write of their client waits (its
// HOARD_ROOM).
const off_t PIPE_ROOM = 4096;

TEST_F(EndToEnd, ACtrlCWhileTheEndOfARunWaitsOnItsOutputEndsTheTool)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux's are ASignalAfterACompleteCopyEndsTheToolAsAnyProgram and "
                        "AStopWhileAFailedRunWritesOutItsLastOutputEndsIt";
    // Standard output is a named pipe whose server never reads (Wine cannot cancel a write to
    // a Linux pipe), and the source is sized so that the announcement and the dots leave
    // room_left bytes of the pipe's room: the copy runs to its end, and its run, not stopped,
    // then waits in writing out what follows the dots. Ctrl+C ends the tool with
    // STATUS_CONTROL_C_EXIT (0x3A to a Linux parent), never with a success's 0 or a failure's 1,
    // and the server hands it on as its own exit code.
    struct Case {
        const char* what;
        const char* close_fails;  // CE_DEVICE_CLOSE_FAILS, or empty
        off_t room_left;          // less than what follows the dots, so that its write waits
        std::string err;
        bool kept;
    };
    const Case cases[] = {
        // The summary of a whole copy, which the C runtime writes out as it is printed.
        {"a whole copy's summary", "", 8, "", true},
        // A failed copy's newline after the dots, which waits in the stream's buffer until the
        // run's end writes it out.
        {"a failed copy's newline", "device", 1, "Close: " + os_error(112), false},
    };
    const std::string announcement = as_written("Copying PC:big.bin to CE:\\Temp\\big.bin\n");
    std::string name = "devtools-hoard-" + std::to_string(getpid());
    for (const Case& c : cases) {
        const off_t size =
            (PIPE_ROOM - c.room_left - static_cast<off_t>(announcement.size())) * 2048;
        write_file(pc + "/big.bin", "");
        ASSERT_EQ(truncate((pc + "/big.bin").c_str(), size), 0);
        setenv("CE_DEVICE_CLOSE_FAILS", c.close_fails, 1);
        int lines = -1;
        int told = -1;
        pid_t server = start_pipe_server(
            {name, "hoard", windows_path(DEVCOPY), "pc:big.bin", "ce:\\Temp"}, &lines, &told);
        unsetenv("CE_DEVICE_CLOSE_FAILS");
        EXPECT_TRUE(next_line_is(lines, "ready")) << c.what;
        EXPECT_TRUE(next_line_is(lines, "full")) << c.what << ": the run's end never waited";
        kill(-server, SIGINT);
        EXPECT_TRUE(ends_with(server, std::chrono::seconds(5), 0x3A))
            << c.what << ": the run's end still waits on its standard output";
        EXPECT_EQ(platform.system_texts_masked(read_file(folder / "streams.err")),
                  as_written(c.err))
            << c.what;
        if (c.kept)
            EXPECT_EQ(size_of(store + "/Temp/big.bin"), size)
                << c.what << ": the copy is not whole";
        else
            EXPECT_FALSE(file_exists(store + "/Temp/big.bin")) << c.what;
        close(lines);
        close(told);
        unlink((store + "/Temp/big.bin").c_str());
    }
}

TEST_F(EndToEnd, ACtrlCWhileACopysWriteWaitsOnANamedPipeEndsTheWrite)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux's write that waits on a pipe is "
                        "PipesWaitAsCreateFileWaitsAndAStopEndsTheWait's";
    // The destination is a named pipe whose server connects and never reads: the copy fills
    // it, and its PC-side write waits. One Ctrl+C: the console handler cancels the write, a
    // waiting call, which fails with 995, and the stopped run ends with STATUS_CONTROL_C_EXIT
    // (0x3A to a Linux parent). The copy is copy_to_pipe.exe, devcopy's own objects without the
    // query of its destination's attributes: Wine's GetFileAttributesA fails with
    // ERROR_BAD_DEV_TYPE (66) on every named pipe, so devcopy's command line ends there under
    // Wine, before it opens the pipe; and Wine cannot cancel a write to a Linux pipe.
    write_file(store + "/Temp/big.bin", pattern(64 * 2048));
    std::string name = "devtools-fill-" + std::to_string(getpid());
    int lines = -1;
    int told = -1;
    pid_t server = start_pipe_server({name, "fill"}, &lines, &told);
    EXPECT_TRUE(next_line_is(lines, "ready"));
    const std::string dest = "\\\\.\\pipe\\" + name;
    pid_t child = start({.program = platform.rapi_folder + "/copy_to_pipe.exe",
                         .args = {"ce:\\Temp\\big.bin", "pc:" + dest}});
    EXPECT_TRUE(next_line_is(lines, "full")) << "the copy's write never waited";
    kill(-child, SIGINT);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(2), 0x3A)) << "the write still waits";
    // The failed copy's removal of its destination follows, and fails on a pipe (Wine: 231,
    // the pipe is busy): its line comes after the write's.
    EXPECT_EQ(platform.system_texts_masked(read_file(folder / "streams.err"))
                  .rfind(as_written("Write: " + os_error(995)), 0),
              0u)
        << read_file(folder / "streams.err");
    EXPECT_EQ(read_file(folder / "streams.out")
                  .rfind(as_written("Copying CE:\\Temp\\big.bin to PC:" + dest + "\n"), 0),
              0u)
        << read_file(folder / "streams.out");
    EXPECT_TRUE(end_group(server)) << "the pipe server is still there";
    close(lines);
    close(told);
}

// The number of write(2) in the system calls of process, by its executable's ELF class: i386's
// 4 for a 32-bit one (Wine's loader of the i686 build), else x86_64's.
long write_call_of(pid_t process)
{
    char header[5] = {};
    int exe = open(("/proc/" + std::to_string(process) + "/exe").c_str(), O_RDONLY);
    bool is_32bit = exe >= 0 && read(exe, header, sizeof header) == sizeof header && header[4] == 1;
    close(exe);
    return is_32bit ? 4 : SYS_write;
}

TEST_F(EndToEnd, ASecondCtrlCEndsACopyWhoseDotWaitsOnALinuxPipeAtOnce)
{
    if (!platform.windows)
        GTEST_SKIP() << "Linux's second SIGINT during a dot that waits is "
                        "InterruptedCopyLeavesNoPartOfTheSourceBehind's";
    // Standard output is a Linux pipe that the test fills but for 100 bytes, and the copy waits
    // in the write of a dot; Wine cannot cancel a write to a Linux pipe, so the first Ctrl+C is
    // noted and the write waits on. A second Ctrl+C ends the tool at once with
    // STATUS_CONTROL_C_EXIT (0x3A to a Linux parent), and nothing of the process runs on: the
    // clean-up of an ExitProcess (the C runtime's, as its DLL is unloaded) would write out what
    // the stream holds to that same pipe, and wait there for as long as the pipe takes nothing.
    write_file(pc + "/big.bin", "");
    ASSERT_EQ(truncate((pc + "/big.bin").c_str(), 64 << 20), 0);
    StalledOutput output(100);
    ASSERT_GE(output.ends[1], 0);
    pid_t child =
        start({.program = DEVCOPY, .args = {"pc:big.bin", "ce:\\Temp"}, .output = output.ends[1]});
    pid_t tool = wine_process(child, "devcopy.exe");
    ASSERT_GT(tool, 0) << "devcopy.exe never ran";
    ASSERT_TRUE(inside_system_call(tool, write_call_of(tool), named_by(output.ends[1])))
        << "no dot waits";
    ASSERT_TRUE(ctrl_c_noted(child));
    kill(-child, SIGINT);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0x3A))
        << "the second Ctrl+C did not end the tool";
}

TEST_F(EndToEnd, ACtrlCWhileTheSessionOpensEndsTheToolAsWindowsWould)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux store connects at once; the scripted device's slow session is "
                        "in the tool tests";
    // The stand-in RAPI.dll waits in CeRapiInit, as a real connection waits for its device.
    // Ctrl+C then ends the tool with STATUS_CONTROL_C_EXIT, never with 0; Wine hands a Linux
    // parent its low byte, 0x3A.
    write_file(pc + "/src.bin", "data");
    DeviceWait wait;
    wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
    ASSERT_TRUE(wait.said("ready"));
    wait.arm("init");
    pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
    ASSERT_TRUE(wait.said("connected")) << "the session's start never waited";
    kill(-child, SIGINT);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0x3A));
    EXPECT_FALSE(file_exists(store + "/Temp/x"));
}

TEST_F(EndToEnd, EveryWineProcessOfARunHasItsAddressesLaidOutAlikeEachTime)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux tools start as Linux programs, laid out at random";
    // Debian's Wine has no preloader to keep its fixed addresses free before the C library
    // starts, and the kernel puts a program's heap anywhere in the gigabyte after the loader's
    // image: a heap that lands on 0x7ffe0000 ends a 64-bit process before its first
    // instruction, with status 1 and nothing said ("failed to map the shared user data" under
    // WINEDEBUG=err+virtual). The kit therefore starts Wine with its addresses laid out alike
    // each time, and every Windows process of the run inherits that.
    pid_t probe = fork();
    if (probe == 0)
        _exit(personality(personality(0xffffffff) | ADDR_NO_RANDOMIZE) == -1 ? 1 : 0);
    int probed = 0;
    waitpid(probe, &probed, 0);
    if (probed != 0)
        GTEST_SKIP() << "this host refuses to turn off address randomisation (seccomp?)";
    write_file(pc + "/src.bin", "data");
    DeviceWait wait;
    wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
    ASSERT_TRUE(wait.said("ready"));
    wait.arm("init");
    pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
    ASSERT_TRUE(wait.said("connected")) << "the session's start never waited";
    std::string tool;
    std::string at_random;
    for (const ProcessEntry& process : processes()) {
        std::string persona = read_file("/proc/" + std::to_string(process.pid) + "/personality");
        if (process.group != child || persona.empty())
            continue;  // another run's, or gone meanwhile
        if (process.name == "devcopy.exe")
            tool = process.name;
        if ((std::stoul(persona, nullptr, 16) & ADDR_NO_RANDOMIZE) == 0)
            at_random += " " + process.name;
    }
    EXPECT_EQ(tool, "devcopy.exe") << "no process of the run is the tool";
    EXPECT_EQ(at_random, "") << "these processes of the run are laid out at random";
    wait.answer();
    EXPECT_TRUE(ends_with(child, RUN_BOUND, 0));
    EXPECT_EQ(read_file(store + "/Temp/x"), "data");
}

TEST_F(EndToEnd, EachToolWritesOutItsAnnouncementBeforeItWaits)
{
    // Each tool writes out its announcement before it waits (the source's open, the session,
    // the device's answer), so that a stop there leaves the line in a redirected log, which
    // holds output back otherwise. Each is held in such a wait, its output file is read
    // while it waits, and then the wait ends and the run with it. Under Wine the stand-in
    // RAPI.dll holds the session's start and a read that finds the end (Wine opens a Linux FIFO
    // without waiting for its writer); on Linux a FIFO source waits for its writer, and a
    // new folder for the lock of the folder it is made in, which the test holds. (Wine's C
    // runtime writes out a printf that ends a line, whatever the stream's buffer, as Windows'
    // does not: under Wine the rows hold the announcement's place before the wait, on Linux its
    // flush too.)
    std::string out = folder / "streams.out";
    write_file(store + "/Temp/empty.bin", "");
    struct Way {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string announcement;
        std::string made;         // what the run makes once the wait is over
        const char* device_call;  // under Wine, the call that waits
    };
    const Way windows_ways[] = {
        {"devmkdir while the session opens",
         DEVMKDIR,
         {"\\Temp\\New"},
         "Creating directory \\Temp\\New\n",
         store + "/Temp/New",
         "init"},
        {"devcopy while the device's read finds the end",
         DEVCOPY,
         {"ce:\\Temp\\empty.bin", "pc:copy.bin"},
         "Copying CE:\\Temp\\empty.bin to PC:copy.bin\n",
         pc + "/copy.bin",
         "end"},
    };
    const Way linux_ways[] = {
        {"devmkdir while the folder it is made in is locked",
         DEVMKDIR,
         {"\\Temp\\New"},
         "Creating directory \\Temp\\New\n",
         store + "/Temp/New",
         nullptr},
        {"devcopy while its FIFO source waits for a writer",
         DEVCOPY,
         {"pc:pipe", "ce:\\Temp\\x"},
         "Copying PC:pipe to CE:\\Temp\\x\n",
         store + "/Temp/x",
         nullptr},
    };
    ASSERT_EQ(mkfifo((pc + "/pipe").c_str(), 0666), 0);
    for (const Way& way : platform.windows ? windows_ways : linux_ways) {
        if (platform.windows) {
            DeviceWait wait;
            wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
            ASSERT_TRUE(wait.said("ready")) << way.what;
            wait.arm(way.device_call);
            pid_t child = start({.program = way.program, .args = way.args});
            ASSERT_TRUE(wait.said("connected")) << way.what << ": the device's call never waited";
            EXPECT_EQ(read_file(out), as_written(way.announcement)) << way.what;
            wait.answer();
            EXPECT_TRUE(ends_with(child, std::chrono::seconds(10), 0)) << way.what;
        } else if (way.program == DEVMKDIR) {
            int held = open((store + "/Temp").c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            pid_t child = start({.program = way.program, .args = way.args});
            EXPECT_TRUE(inside_system_call(child, SYS_flock)) << way.what << ": no wait";
            EXPECT_EQ(read_file(out), way.announcement) << way.what;
            close(held);
            EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0)) << way.what;
        } else {
            pid_t child = start({.program = way.program, .args = way.args});
            EXPECT_TRUE(inside_system_call(child, SYS_openat)) << way.what << ": no wait";
            EXPECT_EQ(read_file(out), way.announcement) << way.what;
            // Non-blocking: a copy gone already leaves no reader to wait for.
            int writer = open((pc + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
            EXPECT_GE(writer, 0) << way.what << ": the copy does not read its source";
            close(writer);
            EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0)) << way.what;
        }
        EXPECT_TRUE(file_exists(way.made)) << way.what;
    }
}

// The names in folder of the default store and of what its first uses make beside it, sorted,
// each followed by a slash. Wine keeps folders of its own in XDG_DATA_HOME: only these count.
std::string stores_in(const std::string& folder)
{
    std::string listing = folder_listing(folder);
    std::string stores;
    for (std::size_t at = 0, end; (end = listing.find('/', at)) != std::string::npos;
         at = end + 1) {
        if (listing.compare(at, std::strlen("ce-device"), "ce-device") == 0)
            stores += listing.substr(at, end + 1 - at);
    }
    return stores;
}

TEST_F(EndToEnd, AFirstUseIsNotRefusedByWhatAKilledOneWithItsProcessIdLeft)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux store names its temporary store by mkdtemp; what ended first "
                        "uses left is the contract table's and DeviceStore's";
    // The stand-in RAPI.dll makes the default store under a name of its own beside its place,
    // with its process id in it, and a first use killed meanwhile leaves that folder; Wine gives
    // the id to a later process. That later first use is held at the start of CeRapiInit until
    // the test has put there what a killed first use with its id leaves: it removes what it can,
    // makes the store under a name that no folder there has, and makes the folder in it.
    const struct {
        const char* what;
        std::vector<std::string> left;  // under data, ID the later run's process id
        std::string kept;               // what stays beside the store
    } cases[] = {
        {"a temporary store with two of its folders, under each form of its name",
         {"ce-device.new-ID", "ce-device.new-ID/My Documents", "ce-device.new-ID/Temp",
          "ce-device.new-ID-0", "ce-device.new-ID-0/My Documents", "ce-device.new-ID-0/Temp"},
         ""},
        {"a folder under the first name it would take, which holds a file and cannot be removed",
         {"ce-device.new-ID-0", "ce-device.new-ID-0/Temp", "ce-device.new-ID-0/note.txt"},
         "ce-device.new-ID-0/"},
    };
    store = "";  // CE_DEVICE_ROOT empty: the default store
    int number = 0;
    for (const auto& c : cases) {
        std::string data = folder / ("data" + std::to_string(++number));
        mkdir(data.c_str(), 0777);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        DeviceWait wait;
        wait.server = start_pipe_server({wait.name, "send"}, &wait.lines, &wait.told);
        ASSERT_TRUE(wait.said("ready")) << c.what;
        wait.arm("init");
        pid_t child = start({.program = DEVMKDIR, .args = {"\\Temp\\Made"}});
        ASSERT_TRUE(wait.said("connected")) << c.what << ": the session's start never waited";
        std::string id = wait.client();
        ASSERT_NE(id, "") << c.what << ": the pipe server named no client";
        for (const std::string& left : c.left) {
            std::string path = data + "/" + replace_all(left, "ID", id);
            if (left.ends_with(".txt"))
                write_file(path, "kept");
            else
                mkdir(path.c_str(), 0777);
        }
        wait.answer();
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(10), 0))
            << c.what << ": " << read_file(folder / "streams.err");
        unsetenv("XDG_DATA_HOME");
        EXPECT_TRUE(file_exists(data + "/ce-device/Temp/Made")) << c.what;
        EXPECT_EQ(stores_in(data), "ce-device/" + replace_all(c.kept, "ID", id)) << c.what;
    }
}

TEST_F(EndToEnd, WhatAFirstUseKilledWithItsHoldLeftTheNextFirstUseRemoves)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux store's hold is a flock, which goes with the process that "
                        "held it; the stand-in RAPI.dll's is a mutex, which its end abandons";
    // One first use is held with its hold and its temporary store made, in the data folder
    // beside the store's place and nowhere higher up; a second one is held with the mutex of
    // that hold open, so that the mutex outlives the first. The first is killed: its mutex is
    // abandoned, and the second, which gets it so, holds it as from any holder, removes the
    // temporary store that the killed one left, and makes the store.
    std::string data = folder / "data";
    mkdir(data.c_str(), 0777);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    store = "";  // CE_DEVICE_ROOT empty: the default store
    DeviceWait holding;
    DeviceWait waiting;
    waiting.name += "-next";
    for (DeviceWait* wait : {&holding, &waiting}) {
        wait->server = start_pipe_server({wait->name, "send"}, &wait->lines, &wait->told);
        ASSERT_TRUE(wait->said("ready"));
    }
    holding.arm("first");
    pid_t killed = start({.program = DEVMKDIR, .args = {"\\Temp\\Killed"}});
    ASSERT_TRUE(holding.said("connected")) << "the first use never waited with its hold";
    std::string id = holding.client();
    ASSERT_NE(id, "") << "the pipe server named no client";
    waiting.arm("hold");
    pid_t next = start({.program = DEVMKDIR, .args = {"\\Temp\\Next"}});
    ASSERT_TRUE(waiting.said("connected")) << "the next first use never opened the mutex";
    std::string made = data + "/ce-device.new-" + id + "-0";
    EXPECT_EQ(stores_in(data), "ce-device.new-" + id + "-0/");
    EXPECT_EQ(file_exists(made) ? folder_listing(made) : "(missing)", "My Documents/Temp/Windows/");
    EXPECT_EQ(stores_in(folder.path()), "") << "a first use made something above its data folder";
    EXPECT_TRUE(end_group(killed)) << "the held first use did not end";
    waiting.answer();
    EXPECT_TRUE(ends_with(next, std::chrono::seconds(10), 0)) << read_file(folder / "streams.err");
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(file_exists(data + "/ce-device/Temp/Next"));
    EXPECT_EQ(stores_in(data), "ce-device/") << "what the killed first use left is still there";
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
        std::vector<int> closed = {0, 1};
        if (error_closed)
            closed.push_back(2);
        pid_t child =
            start({.program = DEVCOPY, .args = {"ce:\\Temp\\src.bin", "pc:out"}, .closed = closed});
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(5), 0));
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
    pid_t child =
        start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}, .output = ends[1]});
    close(ends[1]);
    close(ends[0]);
    EXPECT_TRUE(ends_with(child, RUN_BOUND, 0));
    EXPECT_TRUE(read_file(store + "/Temp/x") == bytes) << "the destination is whole";
}

}  // namespace

TEST_F(EndToEnd, AStopWhileTheDestinationOpensEndsTheRunAndItsScript)
{
    if (platform.windows)
        GTEST_SKIP() << "a FIFO and the store's folder lock are the Linux stand-ins' waits";
    std::string streams = folder / "streams";
    write_file(store + "/Temp/a", pattern(3 * 2048));
    {
        // A FIFO destination waits for its reader, as CreateFile waits for a pipe's server; a
        // Ctrl+C to the group then fails the open with 995, and a script stops at that copy,
        // as it does when any child dies of Ctrl+C.
        std::string fifo = pc + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        std::string script =
            "'" + DEVCOPY + "' 'ce:\\Temp\\a' pc:fifo; '" + DEVCOPY + "' 'ce:\\Temp\\a' pc:two";
        pid_t shell = start({.program = "/bin/bash", .args = {"-c", script}});
        pid_t copy = child_waited_for(shell);
        ASSERT_GT(copy, 0) << "the script started no copy, or does not wait for it";
        ASSERT_TRUE(inside_system_call(copy, SYS_openat)) << "the copy does not wait to open";
        kill(-shell, SIGINT);
        EXPECT_TRUE(ends_with(shell, std::chrono::seconds(5), 128 + SIGINT))
            << "the script went on: " << read_file(streams + ".out");
        EXPECT_EQ(read_file(streams + ".err"), "fifo: " + os_error(995));
        EXPECT_FALSE(file_exists(pc + "/two")) << "the script went on to its second copy";
    }
    {
        // Another run holds the store's folder while it makes a name there: the new file's
        // open waits for the lock, and SIGTERM ends that wait and the run by its signal.
        int held = open((store + "/Temp").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        write_file(pc + "/src.bin", "data");
        pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\b"}});
        ASSERT_TRUE(inside_system_call(child, SYS_flock)) << "the open does not wait for the lock";
        kill(child, SIGTERM);
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + SIGTERM))
            << read_file(streams + ".err");
        EXPECT_EQ(read_file(streams + ".err"), "\\Temp\\b: " + os_error(995));
        close(held);
        EXPECT_FALSE(file_exists(store + "/Temp/b"));
    }
}

TEST_F(EndToEnd, AStoppedRunEndsWhateverItsParentBlockedAndItsReadersTake)
{
    if (platform.windows)
        GTEST_SKIP() << "signal masks are Linux's, and Wine cannot cancel a write to a Linux pipe";
    // The copy is held in the write of a dot to a pipe that takes nothing, and stopped there.
    // The run gives each stream that takes nothing its quarter of a second and ends by the
    // stop's signal: also when its parent passed the timer's SIGALRM down blocked (a
    // supervisor's mask, Python's preexec_fn), and when both streams are that pipe, as
    // `devcopy ... 2>&1 | reader` that reads nothing, each given up in its turn.
    const struct {
        const char* what;
        std::vector<int> blocked;
        bool merged;
    } cases[] = {
        {"SIGALRM blocked by the parent", {SIGALRM}, false},
        {"both streams on the pipe", {}, true},
    };
    write_file(pc + "/big.bin", "");
    ASSERT_EQ(truncate((pc + "/big.bin").c_str(), 64 << 20), 0);
    for (const auto& c : cases) {
        StalledOutput output(100);
        ASSERT_GE(output.ends[1], 0);
        pid_t child = start({.program = DEVCOPY,
                             .args = {"pc:big.bin", "ce:\\Temp"},
                             .merged = c.merged,
                             .output = output.ends[1],
                             .blocked = c.blocked});
        ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
            << c.what << ": no dot waits";
        kill(child, SIGTERM);
        ASSERT_TRUE(signal_taken(child, SIGTERM)) << c.what;
        EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + SIGTERM))
            << c.what << ": the tool still waits on a stream";
        if (!c.merged) {
            EXPECT_EQ(read_file(folder / "streams.err"), "Read: " + os_error(995)) << c.what;
        } else {
            // What the reader gets, as README says: the announcement and the dots that fitted,
            // and not the Read line, which waited behind them and was given up.
            const std::string announcement = "Copying PC:big.bin to CE:\\Temp\\big.bin\n";
            std::string taken = output.taken();
            EXPECT_EQ(taken.substr(0, announcement.size()), announcement) << c.what;
            EXPECT_GT(taken.size(), announcement.size()) << c.what << ": no dot came";
            EXPECT_EQ(taken.find_first_not_of('.', announcement.size()), std::string::npos)
                << c.what << ": " << taken;
        }
        EXPECT_FALSE(file_exists(store + "/Temp/big.bin")) << c.what;
    }
}

TEST_F(EndToEnd, ASignalAfterACompleteCopyEndsTheToolAsAnyProgram)
{
    if (platform.windows)
        GTEST_SKIP() << "Wine cannot cancel a write to a Linux pipe; the named pipe's row is "
                        "ACtrlCWhileTheEndOfARunWaitsOnItsOutputEndsTheTool";
    // The copy is complete and its run has ended; its summary waits at the exit in a standard
    // output that takes nothing. SIGTERM then ends the tool as it ends any program, by the
    // signal, never with the 0 of a success.
    write_file(pc + "/small.bin", "data");
    StalledOutput output(std::string("Copying PC:small.bin to CE:\\Temp\\small.bin\n").size());
    ASSERT_GE(output.ends[1], 0);
    pid_t child = start(
        {.program = DEVCOPY, .args = {"pc:small.bin", "ce:\\Temp"}, .output = output.ends[1]});
    ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
        << "the output does not wait";
    EXPECT_EQ(read_file(store + "/Temp/small.bin"), "data") << "the copy is not complete";
    kill(child, SIGTERM);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + SIGTERM));
}

TEST_F(EndToEnd, PastItsEndARunThatWasNotStoppedTakesASignalAsAnyProgram)
{
    if (platform.windows)
        GTEST_SKIP() << "a preloaded library reaches the Linux tools only";
    // The copy is complete, its output written and its hold over: the run is held in its exit
    // (held_exit, preloaded, reads from a FIFO). A SIGINT there takes its former action again
    // and ends the tool by the signal; a handler still in place would note it, and the run
    // would end with 0.
    write_file(pc + "/small.bin", "data");
    std::string fifo = folder / "exit";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int writer = open(fifo.c_str(), O_RDWR);
    pid_t child = [&] {
        Preloaded held(HELD_EXIT_PATH, {{"HELD_EXIT_FROM", fifo}});
        return start({.program = DEVCOPY, .args = {"pc:small.bin", "ce:\\Temp"}});
    }();
    ASSERT_TRUE(inside_system_call(child, SYS_read, fifo)) << "the run is not held at its exit";
    EXPECT_NE(read_file(folder / "streams.out").find("4 bytes in "), std::string::npos)
        << "the summary is not written out";
    kill(child, SIGINT);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + SIGINT));
    EXPECT_EQ(read_file(store + "/Temp/small.bin"), "data");
    close(writer);
}

TEST_F(EndToEnd, AStopWhileAFailedRunWritesOutItsLastOutputEndsIt)
{
    if (platform.windows)
        GTEST_SKIP() << "Wine cannot cancel a write to a Linux pipe; the named pipe's row is "
                        "ACtrlCWhileTheEndOfARunWaitsOnItsOutputEndsTheTool";
    // Both streams on one pipe with room for the announcement and two dots only, as
    // `devcopy ... 2>&1 | reader` that stops reading: the copy fails at its third block (the
    // file size limit), and its run's end waits in the write of its last output. A stop there
    // gives standard error its quarter of a second too, and ends the run by its signal.
    write_file(store + "/Temp/f.bin", pattern(3 * 2048));
    StalledOutput output(std::string("Copying CE:\\Temp\\f.bin to PC:out.bin\n..").size());
    ASSERT_GE(output.ends[1], 0);
    pid_t child = start({.program = DEVCOPY,
                         .args = {"ce:\\Temp\\f.bin", "pc:out.bin"},
                         .merged = true,
                         .file_size_limit = 2 * 2048,
                         .output = output.ends[1]});
    ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
        << "the last output does not wait";
    kill(child, SIGTERM);
    EXPECT_TRUE(ends_with(child, std::chrono::seconds(3), 128 + SIGTERM))
        << "the tool still waits on a stream";
    EXPECT_FALSE(file_exists(pc + "/out.bin"));
}
