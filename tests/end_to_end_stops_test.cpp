// The end-to-end stops and pipes: interrupts during a copy and while the session opens, PC
// pipes as source and destination, and standard streams that are closed or go nowhere.
#include "end_to_end.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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
};

TEST_F(EndToEnd, InterruptedCopyLeavesNoPartOfTheSourceBehind)
{
    if (platform.windows)
        GTEST_SKIP()
            << "Wine cannot cancel a write to a Linux pipe; under Wine the stand-in "
               "RAPI.dll holds the copy (ACtrlCDuringADeviceCallLetsTheCallFinishThenStops)";
    // Each way is held inside the write of a dot to a standard output that takes nothing, and
    // each sequence of signals is sent there, every signal taken before the next. The copy
    // stops before its next read, removes the destination, and ends by the first signal
    // at once, although its standard output never takes the rest: a closed terminal
    // sends SIGHUP and its shell again; a supervisor repeats SIGTERM. A second SIGINT ends the
    // tool at once.
    const std::vector<std::vector<int>> sequences = {
        {SIGINT}, {SIGTERM}, {SIGHUP}, {SIGHUP, SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}};
    const off_t size = 256 << 20;  // sparse: the copy could run long, the disk holds nothing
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
            StalledOutput output(100);
            ASSERT_GE(output.ends[1], 0);
            pid_t child = start({.program = DEVCOPY, .args = way.args, .output = output.ends[1]});
            ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
                << what << ": no dot waits";
            for (int signal : signals) {
                kill(child, signal);
                ASSERT_TRUE(signal_taken(child, signal)) << what;
            }
            bool at_once = signals.size() == 2 && signals[1] == SIGINT;
            // The tool gives its standard output a quarter of a second; the rest of the limit
            // is for a loaded machine and a sanitized build's exit.
            EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 128 + signals[0])
                << what << ": the tool still waits on its standard output";
            if (!at_once) {
                EXPECT_EQ(read_file(folder / "streams.err"), "Read: " + os_error(995)) << what;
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
    pid_t copy = -1;
    for (int waited = 0; copy <= 0 && waited < 5000; ++waited) {
        std::string children = read_file("/proc/" + std::to_string(shell) + "/task/" +
                                         std::to_string(shell) + "/children");
        copy = children.empty() ? -1 : std::stoi(children);
        usleep(1000);
    }
    ASSERT_GT(copy, 0) << "the script started no copy";
    ASSERT_TRUE(inside_system_call(copy, SYS_read, pc + "/pipe"))
        << "the first copy does not wait in its read";
    kill(-shell, SIGINT);
    EXPECT_EQ(wait_within(shell, std::chrono::seconds(5)), 128 + SIGINT)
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
        pid_t server = start_pipe_server({name, "20"}, &lines);
        char word[8] = {};
        EXPECT_GT(read(lines, word, 5), 0) << "the pipe server did not start";
        close(lines);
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(2)), 0x3A) << "the read still waits";
        EXPECT_EQ(platform.system_texts_masked(read_file(streams + ".err")),
                  as_written("Read: " + os_error(995)));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 128 + SIGTERM)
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 0) << read_file(streams + ".err");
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 128 + SIGTERM)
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 0) << read_file(streams + ".err");
        EXPECT_TRUE(got == big) << got.size() << " bytes came through";
    }
}

// The named pipe that the stand-in RAPI.dll waits on inside a device call (CE_DEVICE_WAITS), served
// by pipe_server.exe under Wine: it sends its byte seconds after the tool has connected.
struct DeviceWait {
    std::string name = "devtools-wait-" + std::to_string(getpid());
    pid_t server = -1;
    int lines = -1;  // the server's standard output: "ready", then "connected"

    // Waits for the server's next line, for 10 seconds at most.
    bool said(const std::string& word)
    {
        std::string seen;
        char c = 0;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < deadline;) {
            struct pollfd ready = {lines, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            if (read(lines, &c, 1) != 1)
                return false;
            if (c == '\n')
                return seen == word || seen == word + "\r";
            seen += c;
        }
        return false;
    }
    // The tools started from here on wait in that call ("init" or "write").
    void arm(const char* call)
    {
        setenv("CE_DEVICE_WAITS", name.c_str(), 1);
        setenv("CE_DEVICE_WAITS_IN", call, 1);
    }
    ~DeviceWait()
    {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        close(lines);
        unsetenv("CE_DEVICE_WAITS");
        unsetenv("CE_DEVICE_WAITS_IN");
    }
};

TEST_F(EndToEnd, ACtrlCDuringADeviceCallLetsTheCallFinishThenStops)
{
    if (!platform.windows)
        GTEST_SKIP() << "the console handler's cancels are Windows'; on Linux a signal "
                        "interrupts the store's call, which the tool tests hold";
    // The stand-in RAPI.dll waits inside the second CeWriteFile, in a ReadFile on the calling
    // thread, as RAPI does its I/O; the pipe's server answers two seconds after the tool has
    // connected. Ctrl+C comes during that wait. A cancel then would break the device's own
    // call (a "Write: OSError 995", a removal that fails): the console handler cancels only a
    // PC-side call that waits, so the write finishes, and the copy then stops before its next
    // read. The run ends with STATUS_CONTROL_C_EXIT, whose low byte, 0x3A, Wine hands a Linux
    // parent; a second Ctrl+C ends it at once, never with 0.
    write_file(pc + "/src.bin", pattern(3 * 2048));
    for (int presses : {1, 2}) {
        DeviceWait wait;
        wait.server = start_pipe_server({wait.name, "2", "send"}, &wait.lines);
        ASSERT_TRUE(wait.said("ready"));
        wait.arm("write");
        pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
        ASSERT_TRUE(wait.said("connected")) << "the device's write never waited";
        for (int press = 0; press < presses; ++press)
            kill(-child, SIGINT);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(10)), 0x3A) << presses;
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
    wait.server = start_pipe_server({wait.name, "30", "send"}, &wait.lines);
    ASSERT_TRUE(wait.said("ready"));
    wait.arm("init");
    pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
    ASSERT_TRUE(wait.said("connected")) << "the session's start never waited";
    kill(-child, SIGINT);
    EXPECT_EQ(wait_within(child, std::chrono::seconds(5)), 0x3A);
    EXPECT_FALSE(file_exists(store + "/Temp/x"));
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
    pid_t child =
        start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}, .output = ends[1]});
    close(ends[1]);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
        pid_t copy = -1;
        for (int waited = 0; copy <= 0 && waited < 5000; ++waited) {
            std::string children = read_file("/proc/" + std::to_string(shell) + "/task/" +
                                             std::to_string(shell) + "/children");
            copy = children.empty() ? -1 : std::stoi(children);
            usleep(1000);
        }
        ASSERT_GT(copy, 0) << "the script started no copy";
        ASSERT_TRUE(inside_system_call(copy, SYS_openat)) << "the copy does not wait to open";
        kill(-shell, SIGINT);
        EXPECT_EQ(wait_within(shell, std::chrono::seconds(5)), 128 + SIGINT)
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 128 + SIGTERM)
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
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 128 + SIGTERM)
            << c.what << ": the tool still waits on a stream";
        if (!c.merged) {
            EXPECT_EQ(read_file(folder / "streams.err"), "Read: " + os_error(995)) << c.what;
        }
        EXPECT_FALSE(file_exists(store + "/Temp/big.bin")) << c.what;
    }
}

TEST_F(EndToEnd, ASignalAfterACompleteCopyEndsTheToolAsAnyProgram)
{
    if (platform.windows)
        GTEST_SKIP() << "Wine cannot cancel a write to a Linux pipe";
    // The copy is complete and its run has ended; its summary waits at the exit in a standard
    // output that takes nothing. SIGTERM then ends the tool as it ends any program, by the
    // signal, never with the 0 of a success.
    write_file(pc + "/small.bin", "data");
    StalledOutput output(0);
    ASSERT_GE(output.ends[1], 0);
    pid_t child = start(
        {.program = DEVCOPY, .args = {"pc:small.bin", "ce:\\Temp"}, .output = output.ends[1]});
    ASSERT_TRUE(inside_system_call(child, SYS_write, named_by(output.ends[1])))
        << "the output does not wait";
    EXPECT_EQ(read_file(store + "/Temp/small.bin"), "data") << "the copy is not complete";
    kill(child, SIGTERM);
    EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 128 + SIGTERM);
}
