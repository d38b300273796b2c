// The end-to-end stops and pipes: interrupts during a copy and while the session opens, PC
// pipes as source and destination, and standard streams that are closed or go nowhere.
#include "end_to_end.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST_F(EndToEnd, InterruptedCopyLeavesNoPartOfTheSourceBehind)
{
    // Under Wine, SIGINT reaches the program as Ctrl+C; Windows has no SIGTERM or SIGHUP. Each
    // sequence comes 2 ms apart: a closed terminal sends SIGHUP, and its shell again, while
    // the copy cleans up. A second Ctrl+C ends the tool at once: never with status 0.
    std::vector<std::vector<int>> sequences = {{SIGINT}, {SIGINT, SIGINT}};
    if (!platform.windows)
        sequences = {{SIGINT},         {SIGTERM},          {SIGHUP},
                     {SIGHUP, SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}};
    const off_t size = 256 << 20;  // sparse: the copy takes a while, the disk holds nothing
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
            std::string streams = folder / "streams";
            pid_t child = start({.program = DEVCOPY, .args = way.args});
            // Once a megabyte has arrived the copy is well under way, and far from its end.
            for (int waited = 0; size_of(way.dest) < (1 << 20) && waited < 3000; ++waited)
                usleep(10000);
            EXPECT_GE(size_of(way.dest), 1 << 20) << what << ": the copy never got going";
            for (int signal : signals) {
                kill(-child, signal);
                usleep(2000);
            }
            int status = 0;
            waitpid(child, &status, 0);
            bool ended_at_once = signals.size() == 2 && signals[1] == SIGINT;
            if (ended_at_once) {
                EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
                unlink(way.dest.c_str());
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what << ": " << status;
            EXPECT_EQ(platform.system_texts_masked(read_file(streams + ".err")),
                      as_written("Read: " + os_error(995)))
                << what;
            std::string out = read_file(streams + ".out");
            EXPECT_TRUE(out.size() > 2 &&
                        out.substr(out.size() - as_written(".\n").size()) == as_written(".\n"))
                << what << ": the dots, then the newline, and no summary";
            EXPECT_FALSE(file_exists(way.dest)) << what;
            EXPECT_EQ(size_of(way.source), size) << what;
            unlink(way.dest.c_str());
        }
    }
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
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t server = start({.program = platform.rapi_folder + "/pipe_server.exe",
                              .args = {name, "20"},
                              .output = ready[1]});
        close(ready[1]);
        char word[8] = {};
        EXPECT_GT(read(ready[0], word, 5), 0) << "the pipe server did not start";
        close(ready[0]);
        pid_t child =
            start({.program = DEVCOPY, .args = {"pc:\\\\.\\pipe\\" + name, "ce:\\Temp\\x"}});
        for (int waited = 0; !file_exists(store + "/Temp/x") && waited < 500; ++waited)
            usleep(10000);
        usleep(200000);
        kill(-child, SIGINT);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the read still waits";
        EXPECT_EQ(platform.system_texts_masked(read_file(streams + ".err")),
                  as_written("Read: " + os_error(995)));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return;
    }
    {
        // A source whose writer is there but silent: the read waits, and SIGTERM ends it.
        int writer = open(fifo.c_str(), O_RDWR);
        pid_t child = start({.program = DEVCOPY, .args = {"pc:pipe", "ce:\\Temp\\x"}});
        for (int waited = 0; !file_exists(store + "/Temp/x") && waited < 500; ++waited)
            usleep(10000);
        usleep(100000);
        kill(-child, SIGTERM);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the read still waits";
        EXPECT_EQ(read_file(streams + ".err"), "Read: " + os_error(995));
        EXPECT_FALSE(file_exists(store + "/Temp/x"));
        close(writer);
    }
    {
        // A source with no writer yet waits for one, as cat does, and leaves the destination
        // alone until then.
        write_file(store + "/Temp/kept", "kept");
        pid_t child = start({.program = DEVCOPY, .args = {"pc:pipe", "ce:\\Temp\\kept"}});
        usleep(300000);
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
        // and the first SIGTERM ends it.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        pid_t child = start({.program = DEVCOPY, .args = {"ce:\\Temp\\big", "pc:pipe"}});
        usleep(300000);
        kill(child, SIGTERM);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(1)), 1) << "the write still waits";
        EXPECT_EQ(read_file(streams + ".err").rfind("Write: " + os_error(995), 0), 0u)
            << read_file(streams + ".err");
        close(reader);
    }
    {
        // A destination whose reader is slow to start: the writes wait, then go through.
        pid_t child = start({.program = DEVCOPY, .args = {"ce:\\Temp\\big", "pc:pipe"}});
        int reader = open(fifo.c_str(), O_RDONLY);
        usleep(300000);
        std::string got = read_to_end(reader);
        close(reader);
        EXPECT_EQ(wait_within(child, std::chrono::seconds(3)), 0) << read_file(streams + ".err");
        EXPECT_TRUE(got == big) << got.size() << " bytes came through";
    }
}

TEST_F(EndToEnd, ACtrlCWhileTheSessionOpensEndsTheToolAsWindowsWould)
{
    if (!platform.windows)
        GTEST_SKIP() << "the Linux store connects at once; the scripted device's slow session is "
                        "in the tool tests";
    // The stand-in RAPI.dll waits 10 s in CeRapiInit, as a real connection waits for its device.
    // Ctrl+C then ends the tool with STATUS_CONTROL_C_EXIT, never with 0; Wine hands a Linux
    // parent its low byte, 0x3A.
    write_file(pc + "/src.bin", "data");
    std::string streams = folder / "streams";
    setenv("CE_DEVICE_WAIT", "10", 1);
    pid_t child = start({.program = DEVCOPY, .args = {"pc:src.bin", "ce:\\Temp\\x"}});
    unsetenv("CE_DEVICE_WAIT");
    usleep(2000000);  // Wine's start-up, then the wait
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
