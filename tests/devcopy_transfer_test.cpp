// devcopy's block transfer, cleanup and summary, against the scripted device.
#include "child.h"
#include "devcopy.h"
#include "error_lines.h"
#include "scripted_device.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DevcopyTransfer : public ::testing::Test {
protected:
    void SetUp() override { reset_scripted_device(); }

    Outcome devcopy(const std::string& source, const std::string& dest, bool merged = false)
    {
        return run_child(
            [&] {
                if (chdir(folder.path().c_str()) != 0)
                    return 99;
                Args args({"devcopy", source, dest});
                return devcopy_main(args.argc(), args.argv());
            },
            merged);
    }

    // The progress and the summary: standard output after the announcement line, the
    // summary's seconds shown as N.
    static std::string progress_and_summary_in(const std::string& out)
    {
        static const std::regex seconds(" bytes in [0-9]+ sec\n$");
        return std::regex_replace(out.substr(out.find('\n') + 1), seconds, " bytes in N sec\n");
    }

    TempFolder folder;
};

struct SizeCase {
    const char* what;
    std::size_t size;
    std::string progress;  // the dots and the newline that ends them
};

const SizeCase size_cases[] = {
    {"an empty source: no dot, no newline", 0, ""},
    {"one byte short of a block: no dot, no newline", 2047, ""},
    {"one full block: a dot and the newline", 2048, ".\n"},
    {"two blocks and a byte: two dots and the newline", 4097, "..\n"},
};

std::string progress_and_summary_for_size(const SizeCase& c)
{
    return c.progress + std::to_string(c.size) + " bytes in N sec\n";
}

// The device's side of one direction of a whole copy.
struct DirectionCase {
    const char* what;
    bool to_device;
    std::string source;
    std::string dest;
    std::string calls_up_to_the_open;
    const char* call_per_block;
    std::size_t calls_past_the_blocks;  // from the device, the read that finds the end
    std::size_t open_index;             // the device file's open, among the device's calls
    DWORD access;
    DWORD disposition;
};

const DirectionCase direction_cases[] = {
    {"PC to device", true, "pc:src.bin", "ce:\\dst.bin",
     "RapiInit GetFileAttributes GetLastError CreateFile ", "WriteFile ", 0, 3, GENERIC_WRITE,
     CREATE_ALWAYS},
    {"device to PC, over an older and longer file", false, "ce:\\src.bin", "pc:dst.bin",
     "RapiInit CreateFile ", "ReadFile ", 1, 1, GENERIC_READ, OPEN_EXISTING},
};

TEST_F(DevcopyTransfer, CopiesEveryByteWithADotPerBlockBothWays)
{
    for (const DirectionCase& d : direction_cases) {
        for (const SizeCase& c : size_cases) {
            SCOPED_TRACE(std::string(d.what) + ", " + c.what);
            reset_scripted_device();
            if (d.to_device) {
                write_file(folder / "src.bin", pattern(c.size));
            } else {
                scripted_device().script.source_size = c.size;
                write_file(folder / "dst.bin", "an older and longer content that must go entirely");
            }
            Outcome outcome = devcopy(d.source, d.dest);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(progress_and_summary_in(outcome.out), progress_and_summary_for_size(c));
            if (d.to_device) {
                EXPECT_EQ(scripted_device().bytes_written, c.size);
                EXPECT_TRUE(scripted_device().written_is_pattern);
            } else {
                EXPECT_EQ(read_file(folder / "dst.bin"), pattern(c.size));
            }
            std::string blocks;
            for (std::size_t i = 0; i < (c.size + 2047) / 2048 + d.calls_past_the_blocks; ++i)
                blocks += d.call_per_block;
            EXPECT_EQ(device_trace(), d.calls_up_to_the_open + blocks + "CloseHandle RapiUninit");
            const DeviceCall& open = scripted_device().calls[d.open_index];
            EXPECT_EQ(open.access, d.access);
            EXPECT_EQ(open.disposition, d.disposition);
        }
    }
}

TEST_F(DevcopyTransfer, DotsFollowTheRunningTotalNotTheNumberOfWrites)
{
    struct Case {
        const char* what;
        DWORD chunk;
        std::string progress;
    };
    const Case cases[] = {
        {"reads of half a block: a dot each time the total reaches a multiple of 2048", 1024,
         "..\n"},
        // The dot marks a total that is an exact multiple of the block; one of 1000 bytes
        // reaches none below 256000. The newline still follows a total of a block or more.
        {"reads of 1000 bytes: no total of 5000 or less is a multiple of 2048", 1000, "\n"},
    };
    for (const Case& c : cases) {
        reset_scripted_device();
        scripted_device().script.source_size = 5000;
        scripted_device().script.read_chunk = c.chunk;
        Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
        EXPECT_EQ(outcome.status, 0) << c.what;
        EXPECT_EQ(progress_and_summary_in(outcome.out), c.progress + "5000 bytes in N sec\n")
            << c.what;
        EXPECT_EQ(read_file(folder / "dst.bin"), pattern(5000)) << c.what;
    }
}

TEST_F(DevcopyTransfer, SecondsCountFromTheOpenSessionNotFromTheStart)
{
    // A session that takes two seconds to open, as a real connection can, then a quick copy.
    scripted_device().script.init_seconds = 2;
    scripted_device().script.source_size = 100;
    Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(outcome.status, 0);
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(outcome.out, seconds, std::regex("100 bytes in ([0-9]+) sec\n$")))
        << outcome.out;
    EXPECT_LE(std::stoi(seconds[1]), 1) << "the copy itself took well under a second";
}

// devcopy started in a child with both streams on one pipe, for tests that act while it runs.
struct RunningCopy {
    pid_t pid = -1;
    int out = -1;  // the pipe's reading end
    std::string seen;

    // ignored: a signal the tool starts with ignored, as nohup starts it with SIGHUP.
    RunningCopy(const std::string& folder, const std::string& source, const std::string& dest,
                int ignored = 0)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(ends[1], 1);
            dup2(ends[1], 2);
            close(ends[0]);
            close(ends[1]);
            if (chdir(folder.c_str()) != 0)
                std::exit(99);
            // The interrupts start at their defaults, whatever the test runner got (a shell
            // starts a background job with SIGINT ignored), save the one the case ignores.
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
            Args args({"devcopy", source, dest});
            std::exit(devcopy_main(args.argc(), args.argv()));
        }
        close(ends[1]);
        out = ends[0];
    }

    // Reads standard output until text has come, for 3 seconds at most.
    bool wait_for(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (seen.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            struct pollfd ready = {out, POLLIN, 0};
            char bytes[256];
            if (poll(&ready, 1, 100) == 1) {
                ssize_t count = read(out, bytes, sizeof bytes);
                if (count <= 0)
                    break;
                seen.append(bytes, static_cast<std::size_t>(count));
            }
        }
        return seen.find(text) != std::string::npos;
    }

    // Waits until the scripted device has paused a call, for 3 seconds at most.
    static bool wait_for_paused_call()
    {
        for (int waited = 0; !scripted_device().paused && waited < 300; ++waited)
            usleep(10000);
        return scripted_device().paused;
    }

    // The exit status within limit, then the rest of standard output; -1, the child killed,
    // past the limit.
    int finish_within(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                seen += read_to_end(out);
                close(out);
                return -1;
            }
            usleep(2000);
        }
        seen += read_to_end(out);
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The rest of standard output, then the exit status (128 + the signal that ended it).
    int finish()
    {
        seen += read_to_end(out);
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(DevcopyTransfer, EachDotArrivesWhileTheCopyRunsAlsoOnAPipe)
{
    // The second read waits until the test has seen the first dot, or for 5 seconds.
    scripted_device().script.source_size = 3 * 2048;
    scripted_device().script.read_paused_at = 1;
    RunningCopy copy(folder.path(), "ce:\\src.bin", "pc:dst.bin");
    bool dot_while_running = copy.wait_for("\n.");
    scripted_device().resumed = true;
    EXPECT_EQ(copy.finish(), 0);
    EXPECT_TRUE(dot_while_running) << "seen before the second block: [" << copy.seen << "]";
}

TEST_F(DevcopyTransfer, RequestsToStopDuringAPausedReadAsTheyReallyArrive)
{
    // Signals while the device pauses the second read, each taken before the next is sent. The
    // block that read brings is not written; the copy stops as a failed read with 995, the
    // partial destination is removed and the session closed; then the run ends by the first
    // request's signal, as a shell expects of a stopped child. Only a second SIGINT ends the
    // tool at once.
    const std::string stopped = "Copying CE:\\src.bin to PC:dst.bin\n.\nRead: " + os_error(995);
    const struct {
        const char* what;
        std::vector<int> signals;
        int status;
        bool at_once;
    } cases[] = {
        {"one SIGINT", {SIGINT}, 128 + SIGINT, false},
        {"one SIGTERM", {SIGTERM}, 128 + SIGTERM, false},
        {"two SIGHUPs, as a closed terminal and then its shell send them, are one request",
         {SIGHUP, SIGHUP},
         128 + SIGHUP,
         false},
        {"a supervisor's repeated SIGTERM is one request",
         {SIGTERM, SIGTERM, SIGTERM},
         128 + SIGTERM,
         false},
        {"SIGINT after SIGTERM is the first keyboard interrupt, only noted",
         {SIGTERM, SIGINT},
         128 + SIGTERM,
         false},
        {"a second SIGINT ends the tool at once, by its signal",
         {SIGINT, SIGINT},
         128 + SIGINT,
         true},
    };
    for (const auto& c : cases) {
        reset_scripted_device();
        write_file(folder / "dst.bin", "old");
        scripted_device().script.source_size = 5 * 2048;
        scripted_device().script.read_paused_at = 1;
        RunningCopy copy(folder.path(), "ce:\\src.bin", "pc:dst.bin");
        ASSERT_TRUE(copy.wait_for("\n.")) << c.what;
        ASSERT_TRUE(copy.wait_for_paused_call()) << c.what;
        auto before = std::chrono::steady_clock::now();
        for (int signal : c.signals) {
            kill(copy.pid, signal);
            ASSERT_TRUE(signal_taken(copy.pid, signal)) << c.what;
        }
        if (!c.at_once)
            scripted_device().resumed = true;
        EXPECT_EQ(copy.finish(), c.status) << c.what << ": " << copy.seen;
        scripted_device().resumed = true;
        if (c.at_once) {
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2))
                << c.what << ": the paused read lasts 5 s";
            continue;
        }
        EXPECT_EQ(copy.seen, stopped) << c.what;
        EXPECT_FALSE(file_exists(folder / "dst.bin")) << c.what;
        EXPECT_EQ(device_trace(), "RapiInit CreateFile ReadFile ReadFile CloseHandle RapiUninit")
            << c.what;
    }
}

TEST_F(DevcopyTransfer, AStopIsTakenBeforeTheNextReadAndOnlyTheSourcesEndKeepsTheCopy)
{
    // The device pauses a call, the signal is taken there, then the call goes on. The hold lasts
    // from before the destination opens to the end of the run, and every stopped run then ends
    // by its signal. Before the read that would find the end, the copy cannot know it is
    // complete: it stops and removes the destination. Once that read has come, the copy stays,
    // with its summary.
    write_file(folder / "src.bin", pattern(2 * 2048));
    const std::string announced = "Copying PC:src.bin to CE:\\dst.bin\n";
    const std::string before_open = "RapiInit GetFileAttributes GetLastError CreateFile ";
    const struct {
        const char* what;
        int signal;
        std::optional<Op> paused_op;
        std::int64_t write_paused_at;
        std::string seen;  // the summary's seconds as N
        std::string trace;
    } cases[] = {
        {"while the device creates the destination: stopped before the first block", SIGTERM,
         Op::CreateFile, -1, announced + "Read: " + os_error(995),
         before_open + "CloseHandle DeleteFile RapiUninit"},
        {"while the last block is written: stopped before the read that finds the end", SIGTERM,
         std::nullopt, 1, announced + "..\nRead: " + os_error(995),
         before_open + "WriteFile WriteFile CloseHandle DeleteFile RapiUninit"},
        {"while the session closes, the copy complete: kept with its summary", SIGTERM,
         Op::RapiUninit, -1, announced + "..\n4096 bytes in N sec\n",
         before_open + "WriteFile WriteFile CloseHandle RapiUninit"},
        {"a Ctrl+C while the session closes waits for the end of the run too", SIGINT,
         Op::RapiUninit, -1, announced + "..\n4096 bytes in N sec\n",
         before_open + "WriteFile WriteFile CloseHandle RapiUninit"},
    };
    for (const auto& c : cases) {
        reset_scripted_device();
        scripted_device().script.paused_op = c.paused_op;
        scripted_device().script.write_paused_at = c.write_paused_at;
        RunningCopy copy(folder.path(), "pc:src.bin", "ce:\\dst.bin");
        ASSERT_TRUE(copy.wait_for_paused_call()) << c.what;
        kill(copy.pid, c.signal);
        ASSERT_TRUE(signal_taken(copy.pid, c.signal)) << c.what;
        scripted_device().resumed = true;
        EXPECT_EQ(copy.finish(), 128 + c.signal) << c.what << ": " << copy.seen;
        EXPECT_EQ(std::regex_replace(copy.seen, std::regex(" in [0-9]+ sec"), " in N sec"), c.seen)
            << c.what;
        EXPECT_EQ(device_trace(), c.trace) << c.what;
    }
}

TEST_F(DevcopyTransfer, AStopWhileTheReadThatFindsTheEndIsHeldKeepsTheWholeCopy)
{
    // The device holds the read that finds the source's end, the third of a source of two
    // blocks, and the signal is taken there. The copy is complete once that read has come: it
    // stays whole, with its summary, and the run still ends by the signal.
    scripted_device().script.source_size = 2 * 2048;
    scripted_device().script.read_paused_at = 2;
    RunningCopy copy(folder.path(), "ce:\\src.bin", "pc:dst.bin");
    ASSERT_TRUE(copy.wait_for_paused_call());
    kill(copy.pid, SIGTERM);
    ASSERT_TRUE(signal_taken(copy.pid, SIGTERM));
    scripted_device().resumed = true;
    EXPECT_EQ(copy.finish(), 128 + SIGTERM) << copy.seen;
    EXPECT_EQ(std::regex_replace(copy.seen, std::regex(" in [0-9]+ sec"), " in N sec"),
              "Copying CE:\\src.bin to PC:dst.bin\n..\n4096 bytes in N sec\n");
    EXPECT_EQ(read_file(folder / "dst.bin").size(), 2u * 2048);
    EXPECT_EQ(device_trace(),
              "RapiInit CreateFile ReadFile ReadFile ReadFile CloseHandle RapiUninit");
}

TEST_F(DevcopyTransfer, AStopDuringAWriteNeverWaitsOnASilentSource)
{
    // A FIFO source that has sent one block and stays open and silent; SIGTERM while the device
    // writes that block. Were the stop looked at only after each read, the copy would wait in
    // the next read for as long as the writer keeps quiet.
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0666), 0);
    int writer = open((folder / "pipe").c_str(), O_RDWR);
    ASSERT_EQ(write(writer, pattern(2048).data(), 2048), 2048);
    scripted_device().script.write_paused_at = 0;
    RunningCopy copy(folder.path(), "pc:pipe", "ce:\\dst.bin");
    ASSERT_TRUE(copy.wait_for_paused_call());
    kill(copy.pid, SIGTERM);
    ASSERT_TRUE(signal_taken(copy.pid, SIGTERM));
    scripted_device().resumed = true;
    EXPECT_EQ(copy.finish_within(std::chrono::seconds(3)), 128 + SIGTERM) << copy.seen;
    EXPECT_EQ(copy.seen, "Copying PC:pipe to CE:\\dst.bin\n.\nRead: " + os_error(995));
    EXPECT_EQ(device_trace(), "RapiInit GetFileAttributes GetLastError CreateFile WriteFile "
                              "CloseHandle DeleteFile RapiUninit");
    close(writer);
}

TEST_F(DevcopyTransfer, ASignalIgnoredAtStartStaysIgnored)
{
    // As under nohup: the hangup does not stop the copy.
    scripted_device().script.source_size = 3 * 2048;
    scripted_device().script.read_paused_at = 1;
    RunningCopy copy(folder.path(), "ce:\\src.bin", "pc:dst.bin", SIGHUP);
    ASSERT_TRUE(copy.wait_for_paused_call());
    kill(copy.pid, SIGHUP);
    ASSERT_TRUE(signal_taken(copy.pid, SIGHUP));
    scripted_device().resumed = true;
    EXPECT_EQ(copy.finish(), 0) << copy.seen;
    EXPECT_EQ(read_file(folder / "dst.bin"), pattern(3 * 2048));
}

TEST_F(DevcopyTransfer, SourceIsClosedBeforeTheDestinationOnBothSides)
{
    write_file(folder / "src.bin", pattern(2048));
    devcopy("pc:src.bin", "ce:\\dst.bin");
    EXPECT_EQ(call_trace(),
              "RapiInit GetFileAttributes GetLastError pc:CreateFile CreateFile "
              "pc:ReadFile WriteFile pc:ReadFile pc:CloseHandle CloseHandle RapiUninit");

    reset_scripted_device();
    scripted_device().script.source_size = 2048;
    devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(call_trace(), "RapiInit pc:GetFileAttributes CreateFile pc:CreateFile ReadFile "
                            "pc:WriteFile ReadFile CloseHandle pc:GetFileInformationByHandle "
                            "pc:CloseHandle RapiUninit");
}

TEST_F(DevcopyTransfer, EveryReadAsksForOneBlock)
{
    scripted_device().script.source_size = 5000;
    EXPECT_EQ(devcopy("ce:\\src.bin", "pc:dst.bin").status, 0);
    int reads = 0;
    for (std::size_t i = 0; i < scripted_device().call_count; ++i) {
        if (scripted_device().calls[i].op == Op::ReadFile) {
            EXPECT_EQ(scripted_device().calls[i].size, 2048u);
            ++reads;
        }
    }
    EXPECT_EQ(reads, 4) << "three blocks of data and the read that finds the end";
}

TEST_F(DevcopyTransfer, ReadFailingAtTheFirstBlockRemovesTheFreshDestination)
{
    // From the device: the report comes before the closes.
    scripted_device().script.source_size = 10000;
    scripted_device().script.read_fails_at = 0;
    Outcome from_device = devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(from_device.status, 1);
    EXPECT_EQ(from_device.out, "Copying CE:\\src.bin to PC:dst.bin\n");
    EXPECT_EQ(from_device.err, "Read: " + os_error(1117));
    EXPECT_FALSE(file_exists(folder / "dst.bin"));
    EXPECT_EQ(device_trace(), "RapiInit CreateFile ReadFile GetLastError CloseHandle RapiUninit");

    // Towards the device: a PC source whose first read fails (reading a process's memory at
    // address 0 gives EIO).
    reset_scripted_device();
    Outcome to_device = devcopy("pc:/proc/self/mem", "ce:\\dst.bin");
    EXPECT_EQ(to_device.status, 1);
    EXPECT_EQ(to_device.out, "Copying PC:\\proc\\self\\mem to CE:\\dst.bin\n");
    EXPECT_EQ(to_device.err, "Read: " + os_error(1117));
    EXPECT_EQ(
        device_trace(),
        "RapiInit GetFileAttributes GetLastError CreateFile CloseHandle DeleteFile RapiUninit");
    EXPECT_EQ(std::string(scripted_device().calls[5].path), "\\dst.bin");
}

TEST_F(DevcopyTransfer, WriteFailingAfterSeveralBlocksKeepsTheDotsAndClosesBeforeTheReport)
{
    write_file(folder / "src.bin", pattern(5 * 2048 + 100));
    scripted_device().script.write_fails_at = 3;
    scripted_device().script.write_error = ERROR_DISK_FULL;
    Outcome outcome = devcopy("pc:src.bin", "ce:\\dst.bin");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "Copying PC:src.bin to CE:\\dst.bin\n...\n");
    EXPECT_EQ(outcome.err, "Write: " + os_error(112));
    EXPECT_EQ(device_trace(), "RapiInit GetFileAttributes GetLastError CreateFile "
                              "WriteFile WriteFile WriteFile WriteFile "
                              "CloseHandle GetLastError DeleteFile RapiUninit");
}

TEST_F(DevcopyTransfer, StandardOutputComesBeforeTheErrorLineInOneFile)
{
    write_file(folder / "src.bin", pattern(3 * 2048));
    scripted_device().script.write_fails_at = 2;
    Outcome outcome = devcopy("pc:src.bin", "ce:\\dst.bin", true);
    EXPECT_EQ(outcome.out, "Copying PC:src.bin to CE:\\dst.bin\n..\n"
                           "Write: " +
                               os_error(112));
}

TEST_F(DevcopyTransfer, ShortWriteCountsAsAFailedWriteAndIsAFullDisk)
{
    // A write that reports success but takes less sets no code: what stands is an earlier
    // call's, the attribute query's 2 for a new file, CREATE_ALWAYS's 183 over an old one, or
    // 0. On either side the report says the disk is full.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool existing;
        DWORD standing;  // the device's code before the short write
        std::string out;
        // The device's calls: its file closed after the short write, then removed; from the
        // device, the source closed.
        std::string trace;
    } cases[] = {
        {"to a new device file",
         {"pc:src.bin", "ce:\\dst.bin"},
         false,
         ERROR_FILE_NOT_FOUND,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n",
         "RapiInit GetFileAttributes GetLastError CreateFile WriteFile WriteFile CloseHandle "
         "DeleteFile RapiUninit"},
        {"over a device file",
         {"pc:src.bin", "ce:\\dst.bin"},
         true,
         ERROR_ALREADY_EXISTS,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n",
         "RapiInit GetFileAttributes CreateFile WriteFile WriteFile CloseHandle DeleteFile "
         "RapiUninit"},
        {"over a device file, no code at all",
         {"pc:src.bin", "ce:\\dst.bin"},
         true,
         ERROR_SUCCESS,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n",
         "RapiInit GetFileAttributes CreateFile WriteFile WriteFile CloseHandle DeleteFile "
         "RapiUninit"},
        {"to a new PC file",
         {"ce:\\src.bin", "pc:dst.bin"},
         false,
         ERROR_SUCCESS,
         "Copying CE:\\src.bin to PC:dst.bin\n.\n",
         "RapiInit CreateFile ReadFile ReadFile CloseHandle RapiUninit"},
        {"over a PC file",
         {"ce:\\src.bin", "pc:dst.bin"},
         true,
         ERROR_SUCCESS,
         "Copying CE:\\src.bin to PC:dst.bin\n.\n",
         "RapiInit CreateFile ReadFile ReadFile CloseHandle RapiUninit"},
    };
    write_file(folder / "src.bin", pattern(3 * 2048));
    for (const auto& c : cases) {
        reset_scripted_device();
        unlink((folder / "dst.bin").c_str());
        bool to_device = c.args[0] == "pc:src.bin";
        if (c.existing && !to_device)
            write_file(folder / "dst.bin", "old");
        DeviceScript& script = scripted_device().script;
        script.source_size = 3 * 2048;
        script.short_write_at = to_device ? 1 : -1;
        script.pc_short_write_at = to_device ? -1 : 1;
        script.attributes =
            to_device && c.existing ? FILE_ATTRIBUTE_NORMAL : INVALID_FILE_ATTRIBUTES;
        scripted_device().last_error = c.standing;
        Outcome outcome = devcopy(c.args[0], c.args[1]);
        EXPECT_EQ(outcome.status, 1) << c.what;
        // The short write's byte count is not added: one block, one dot.
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_EQ(outcome.err, "Write: " + os_error(112)) << c.what;
        EXPECT_EQ(device_trace(), c.trace) << c.what;
        if (!to_device) {
            EXPECT_NE(call_trace().find("pc:CloseHandle pc:DeleteFile RapiUninit"),
                      std::string::npos)
                << c.what << ": the PC file is closed, then removed: " << call_trace();
            EXPECT_FALSE(file_exists(folder / "dst.bin")) << c.what;
        }
    }
}

TEST_F(DevcopyTransfer, ADestinationWhoseCloseFailsIsAFailedCopy)
{
    // A network file system reports a failed write-back, or a full disk, when the file is
    // closed: the destination is then not the source's copy. The "Close" line comes after the
    // run's other reports, the destination is removed, and there is no summary. A failed close
    // of the source changes nothing.
    write_file(folder / "src.bin", pattern(2048 + 10));
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool device_close_fails;
        bool pc_close_fails;
        std::int64_t read_fails_at;
        int status;
        std::string out;
        std::string err;
        bool removed;
        std::int64_t write_fails_at = -1;
    } cases[] = {
        {"the device's destination",
         {"pc:src.bin", "ce:\\dst.bin"},
         true,
         false,
         -1,
         1,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n",
         "Close: " + os_error(112),
         true},
        {"the PC's destination",
         {"ce:\\src.bin", "pc:dst.bin"},
         false,
         true,
         -1,
         1,
         "Copying CE:\\src.bin to PC:dst.bin\n.\n",
         "Close: " + os_error(1117),
         true},
        {"after a failed read, the Close line last",
         {"ce:\\src.bin", "pc:dst.bin"},
         false,
         true,
         1,
         1,
         "Copying CE:\\src.bin to PC:dst.bin\n.\n",
         "Read: " + os_error(1117) + "Close: " + os_error(1117),
         true},
        {"after a failed write towards the device, the Close line last",
         {"pc:src.bin", "ce:\\dst.bin"},
         true,
         false,
         -1,
         1,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n",
         "Write: " + os_error(112) + "Close: " + os_error(112),
         true,
         1},
        {"the PC's source",
         {"pc:src.bin", "ce:\\dst.bin"},
         false,
         true,
         -1,
         0,
         "Copying PC:src.bin to CE:\\dst.bin\n.\n2058 bytes in N sec\n",
         "",
         false},
        {"the device's source",
         {"ce:\\src.bin", "pc:dst.bin"},
         true,
         false,
         -1,
         0,
         "Copying CE:\\src.bin to PC:dst.bin\n.\n2058 bytes in N sec\n",
         "",
         false},
    };
    for (const auto& c : cases) {
        reset_scripted_device();
        unlink((folder / "dst.bin").c_str());
        DeviceScript& script = scripted_device().script;
        script.source_size = 2048 + 10;
        script.close_fails = c.device_close_fails;
        script.pc_close_fails = c.pc_close_fails;
        script.read_fails_at = c.read_fails_at;
        script.write_fails_at = c.write_fails_at;
        Outcome outcome = devcopy(c.args[0], c.args[1]);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(std::regex_replace(outcome.out, std::regex(" in [0-9]+ sec"), " in N sec"), c.out)
            << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        bool on_device = c.args[1] == "ce:\\dst.bin";
        bool removed = on_device ? device_trace().find("DeleteFile") != std::string::npos
                                 : !file_exists(folder / "dst.bin");
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

TEST_F(DevcopyTransfer, FailedRemovalIsReportedAfterTheFailedCopy)
{
    // Towards the device: the write fails, then the removal.
    write_file(folder / "src.bin", pattern(100));
    scripted_device().script.write_fails_at = 0;
    scripted_device().script.delete_fails = true;
    scripted_device().script.delete_error = ERROR_SHARING_VIOLATION;
    Outcome to_device = devcopy("pc:src.bin", "ce:\\dst.bin");
    EXPECT_EQ(to_device.status, 1);
    EXPECT_EQ(to_device.out, "Copying PC:src.bin to CE:\\dst.bin\n");
    EXPECT_EQ(to_device.err, "Write: " + os_error(112) + "Delete: " + os_error(32));
    EXPECT_EQ(device_trace(), "RapiInit GetFileAttributes GetLastError CreateFile WriteFile "
                              "CloseHandle GetLastError DeleteFile GetLastError RapiUninit");

    // From the device: a PC destination that refuses both the write and the removal.
    reset_scripted_device();
    scripted_device().script.source_size = 3 * 2048;
    Outcome from_device = devcopy("ce:\\src.bin", "pc:/dev/full");
    EXPECT_EQ(from_device.status, 1);
    EXPECT_EQ(from_device.err, "Write: " + os_error(112) + "Delete: " + os_error(5));
    EXPECT_EQ(device_trace(), "RapiInit CreateFile ReadFile CloseHandle RapiUninit");
}

TEST_F(DevcopyTransfer, AnEmptyingThatFailsIsSaidAfterTheOtherReports)
{
    // A failed copy through a PC link whose emptying fails: the file the link led to keeps
    // part of the source, so a line says so, after the copy's own, and the status stays 1.
    write_file(folder / "target.bin", "");
    ASSERT_EQ(symlink("target.bin", (folder / "dst.bin").c_str()), 0);
    scripted_device().script.source_size = 3 * 2048;
    scripted_device().script.read_fails_at = 2;
    scripted_device().script.pc_set_end_fails = true;
    Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Read: " + os_error(1117) + "Empty: " + os_error(1117));
    EXPECT_FALSE(file_exists(folder / "dst.bin")) << "the link is left";
    EXPECT_EQ(read_file(folder / "target.bin").size(), 2u * 2048);
}

TEST_F(DevcopyTransfer, AFailedCloseThroughALinkEmptiesTheFileItLedToThroughThePath)
{
    // A whole copy through a PC link whose close fails (and closes, as a write-back error
    // does): the handle is gone, so the file the link led to is opened again by the path, found
    // to be the one written by its identity, taken while it was open, and emptied, before the
    // removal takes the link. That open's own failed close changes nothing.
    write_file(folder / "target.bin", "an older and longer content");
    ASSERT_EQ(symlink("target.bin", (folder / "dst.bin").c_str()), 0);
    scripted_device().script.source_size = 3 * 2048;
    scripted_device().script.pc_close_fails = true;
    Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Close: " + os_error(1117));
    EXPECT_EQ(read_file(folder / "target.bin").size(), 0u) << "the file the link led to keeps it";
    struct stat link;
    EXPECT_NE(lstat((folder / "dst.bin").c_str(), &link), 0) << "the link is left";
    EXPECT_NE(call_trace().find("CloseHandle pc:GetFileInformationByHandle pc:CloseHandle "
                                "pc:CreateFile pc:GetFileInformationByHandle pc:SetEndOfFile "
                                "pc:CloseHandle pc:DeleteFile RapiUninit"),
              std::string::npos)
        << call_trace();
}

TEST_F(DevcopyTransfer, AWholeCopyThatCouldNotBeIdentifiedIsSaidNotEmptiedWhenItsCloseFails)
{
    // A whole copy through a PC link: its file cannot be identified before the close, which
    // fails, so nothing can tell the file written from another under the name. It is not
    // opened again nor emptied; the link is removed, and the last line says with the
    // identification's code that the file the link led to keeps the copy.
    write_file(folder / "target.bin", "");
    ASSERT_EQ(symlink("target.bin", (folder / "dst.bin").c_str()), 0);
    scripted_device().script.source_size = 3 * 2048;
    scripted_device().script.pc_identify_fails = true;
    scripted_device().script.pc_close_fails = true;
    Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Close: " + os_error(1117) + "Empty: " + os_error(5));
    struct stat link;
    EXPECT_NE(lstat((folder / "dst.bin").c_str(), &link), 0) << "the link is left";
    EXPECT_TRUE(read_file(folder / "target.bin") == pattern(3 * 2048));
    EXPECT_NE(call_trace().find("CloseHandle pc:GetFileInformationByHandle pc:CloseHandle "
                                "pc:DeleteFile RapiUninit"),
              std::string::npos)
        << call_trace();
}

TEST_F(DevcopyTransfer, AfterAFailedCloseAFileOfAnotherVolumeOrIndexIsNotTheCopys)
{
    // The identity is the volume and both halves of the index together: a file found under the
    // name that differs from the one written in any one of them (scripted: no file system hands
    // out such a pair without privileges) is another file, so nothing is emptied or removed,
    // and the last line says that the copy's file was not found there.
    struct Case {
        const char* what;
        IdentityPart moved;
    };
    const Case cases[] = {
        {"another volume, the same index", IdentityPart::volume},
        {"the same volume and low half of the index, another high half", IdentityPart::index_high},
        {"the same volume and high half of the index, another low half", IdentityPart::index_low},
    };
    for (const Case& c : cases) {
        reset_scripted_device();
        scripted_device().script.source_size = 2048 + 10;
        scripted_device().script.pc_close_fails = true;
        scripted_device().script.pc_identity_moves = c.moved;
        Outcome outcome = devcopy("ce:\\src.bin", "pc:dst.bin");
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.err, "Close: " + os_error(1117) + "Empty: " + os_error(2)) << c.what;
        EXPECT_TRUE(read_file(folder / "dst.bin") == pattern(2048 + 10))
            << c.what << ": the file found changed";
        EXPECT_EQ(call_trace().find("pc:DeleteFile"), std::string::npos)
            << c.what << ": " << call_trace();
        unlink((folder / "dst.bin").c_str());
    }
}

TEST_F(DevcopyTransfer, FailedOpensEndTheRunWithTheSessionOpen)
{
    struct Case {
        const char* what;
        std::string source;
        std::string dest;
        bool device_open_fails;
        std::string err;
        std::string trace;
        const char* locked_pc_file = nullptr;  // a PC file another process has open and locked
    };
    const std::string missing = ": " + os_error(2);
    const std::string locked = ": " + os_error(32);
    // A path is the value of the line's "%s", never its format: "%s" and "%n" in one come out
    // as they stand (as a format, %n would write through a pointer that no one passed).
    const Case cases[] = {
        {"a missing PC source", "pc:missing.bin", "ce:\\dst.bin", false, "missing.bin" + missing,
         "RapiInit GetFileAttributes GetLastError"},
        {"a missing PC source with % in its name", "pc:%s%n%x.bin", "ce:\\dst.bin", false,
         "%s%n%x.bin" + missing, "RapiInit GetFileAttributes GetLastError"},
        {"a device source that cannot be opened", "ce:\\missing.bin", "pc:dst.bin", true,
         "\\missing.bin" + missing, "RapiInit CreateFile GetLastError"},
        {"a device source with % in its name", "ce:\\%s%n.bin", "pc:dst.bin", true,
         "\\%s%n.bin" + missing, "RapiInit CreateFile GetLastError"},
        {"a device destination that cannot be opened", "pc:src.bin", "ce:\\dst.bin", true,
         "\\dst.bin" + missing, "RapiInit GetFileAttributes GetLastError CreateFile GetLastError"},
        {"a device destination with % in its name", "pc:src.bin", "ce:\\%n%s.bin", true,
         "\\%n%s.bin" + missing, "RapiInit GetFileAttributes GetLastError CreateFile GetLastError"},
        {"a PC destination with % in its name, locked elsewhere", "ce:\\src.bin", "pc:%n%s.bin",
         false, "%n%s.bin" + locked, "RapiInit CreateFile", "%n%s.bin"},
        {"a PC destination locked elsewhere is neither opened nor truncated", "ce:\\src.bin",
         "pc:dst.bin", false, "dst.bin" + locked, "RapiInit CreateFile", "dst.bin"},
    };
    write_file(folder / "src.bin", pattern(10));
    for (const Case& c : cases) {
        reset_scripted_device();
        scripted_device().script.open_fails = c.device_open_fails;
        int holder = -1;
        if (c.locked_pc_file != nullptr) {
            write_file(folder / c.locked_pc_file, "kept");
            holder = open((folder / c.locked_pc_file).c_str(), O_RDONLY);
            EXPECT_EQ(flock(holder, LOCK_EX), 0);
        }
        Outcome outcome = devcopy(c.source, c.dest);
        if (holder >= 0) {
            close(holder);
            EXPECT_EQ(read_file(folder / c.locked_pc_file), "kept") << c.what;
            unlink((folder / c.locked_pc_file).c_str());
        }
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        EXPECT_EQ(device_trace(), c.trace) << c.what;
        EXPECT_FALSE(file_exists(folder / "dst.bin")) << c.what;
    }
}

}  // namespace
