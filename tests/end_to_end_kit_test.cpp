// The end-to-end kit's own rules, which every row's verdict stands on: which failure is marked
// as Wine's own end, and how a run past its bound is ended.
#include "end_to_end.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest-spi.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The wait status of a child that exits with code, or that a signal ends (signal != 0).
int wait_status_of(int code, int signal)
{
    pid_t child = fork();
    if (child == 0) {
        if (signal != 0) {
            std::signal(signal, SIG_DFL);
            raise(signal);
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

bool marked(const ::testing::AssertionResult& result)
{
    return std::strstr(result.message(), WINE_OWN) != nullptr;
}

// The live processes of the group that leader leads (leader itself reaped or not).
int members_of(pid_t leader)
{
    int members = 0;
    for (const ProcessEntry& process : processes())
        members += process.group == leader && process.state != "Z" && process.state != "X";
    return members;
}

// A run that goes on until it is ended, of two processes: a shell and the sleep it waits for,
// under Wine cmd and the pipe server it runs. It says "ready" on output once both are there.
Launch held_run(int output = -1)
{
    if (!platform.windows)
        return {
            .program = "/bin/sh", .args = {"-c", "sleep 600 & echo ready; wait"}, .output = output};
    return {.program = "cmd",
            .args = {"/c", windows_path(platform.rapi_folder + "/pipe_server.exe"),
                     "devtools-kit-" + std::to_string(getpid()), "silent"},
            .output = output};
}

// The machine a Windows program is built for, from its PE header: 0x8664 for x86_64, 0x14c
// for i686; 0 for what is no such program.
unsigned pe_machine(const std::string& path)
{
    std::string image = read_file(path);
    auto at = [&](std::size_t offset, int bytes) {
        unsigned value = 0;
        for (int i = bytes - 1; i >= 0 && offset + bytes <= image.size(); --i)
            value = value << 8 | static_cast<unsigned char>(image[offset + i]);
        return value;
    };
    std::size_t header = at(0x3c, 4);
    return image.compare(0, 2, "MZ") == 0 && image.compare(header, 4, std::string("PE\0\0", 4)) == 0
               ? at(header + 4, 2)
               : 0;
}

}  // namespace

TEST(EndToEndKit, MarksOnlyASigkillThatItDidNotSendAndOnlyUnderWine)
{
    // Each ending from a real child's wait status, the kit's own end past a bound as the -1
    // that wait_for gives it; marked: whether its failure is Wine's own end under Wine; said:
    // what the failure says after the mark.
    struct Case {
        const char* what;
        int wait_status;
        int wanted;
        bool marked;
        const char* said;
    };
    const Case cases[] = {
        {"a SIGKILL from elsewhere", wait_status_of(0, SIGKILL), 0, true,
         "`tool` ended with 137 (a signal's), not 0"},
        {"the kit's own end past the bound", -1, 0, false, "`tool` did not end"},
        {"another signal", wait_status_of(0, SIGTERM), 0, false,
         "`tool` ended with 143 (a signal's), not 0"},
        {"an exit with another status", wait_status_of(1, 0), 0, false,
         "`tool` ended with 1, not 0"},
        {"an exit with 137, as a SIGKILL reads", wait_status_of(137, 0), 0, false,
         "`tool` ended with 137, not 0"},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        take_ending(&outcome, c.wait_status);
        outcome.command = "tool";
        for (bool under_wine : {false, true}) {
            ::testing::AssertionResult result = run_ended_with(outcome, c.wanted, under_wine);
            EXPECT_FALSE(result) << c.what;
            EXPECT_EQ(marked(result), c.marked && under_wine)
                << c.what << (under_wine ? ", under Wine: " : ", on Linux: ") << result.message();
            std::string mark = c.marked && under_wine ? std::string(WINE_OWN) + ": " : "";
            EXPECT_EQ(result.message(), mark + c.said) << c.what;
        }
    }
    // The status wanted is no failure, whatever ended the run.
    Outcome killed;
    take_ending(&killed, wait_status_of(0, SIGKILL));
    EXPECT_TRUE(run_ended_with(killed, 128 + SIGKILL, true));
}

TEST_F(EndToEnd, KitMarksARunThatASigkillFromElsewhereEndedUnderWine)
{
    // The test's SIGKILL stands for that of Wine's server, on a run that has started for sure.
    int lines[2];
    ASSERT_EQ(pipe(lines), 0);
    pid_t child = start(held_run(lines[1]));
    close(lines[1]);
    EXPECT_TRUE(next_line_is(lines[0], "ready"));
    close(lines[0]);
    kill(-child, SIGKILL);
    ::testing::AssertionResult result = ends_with(child, RUN_BOUND, 0);
    EXPECT_FALSE(result);
    EXPECT_EQ(marked(result), platform.windows) << result.message();
}

TEST_F(EndToEnd, KitEndsARunAtItsOwnBound)
{
    // A run that would go on is ended at its Launch's bound, not at RUN_BOUND, and fails.
    ::testing::TestPartResultArray failures;
    auto started = std::chrono::steady_clock::now();
    Outcome outcome;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        Launch launch = held_run();
        launch.bound = std::chrono::seconds(1);
        outcome = run(launch);
    }
    for (const auto& [child, command] : commands)
        kill(-child, SIGKILL);  // what a faulty kit left
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took.count(), 1.0);
    // Ending the run and reading what it said take a small part of a second, even on a loaded
    // machine: a second more would be a deadline that is not the bound.
    EXPECT_LT(took.count(), 2.0) << "a run under a bound of 1 s";
    EXPECT_EQ(outcome.status, -1);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("did not end within 1 s"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
}

TEST_F(EndToEnd, KitEndsEveryProcessOfARunPastItsBound)
{
    // Not the leader alone: what it started is ended too, and gone when wait_for returns.
    int lines[2];
    ASSERT_EQ(pipe(lines), 0);
    pid_t child = start(held_run(lines[1]));
    close(lines[1]);
    EXPECT_TRUE(next_line_is(lines[0], "ready"));
    close(lines[0]);
    EXPECT_GE(members_of(child), 2) << "the run is not of two processes";
    ::testing::TestPartResultArray failures;
    int status = 0;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        status = wait_for(child, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(members_of(child), 0) << "processes of the run are left";
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(std::string(failures.GetTestPartResult(0).message()).find("still there"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
    kill(-child, SIGKILL);  // what a faulty kit left
}

TEST_F(EndToEnd, KitStartsTheX86_64BuildUnderWines64BitLoader)
{
    // Debian's wine would start it from a 32-bit process of its own loader that waits for it
    // (scripts/wine-host, wine_of_build): every process of a run of it is a 64-bit program.
    if (!platform.windows || pe_machine(platform.devcopy) != 0x8664)
        GTEST_SKIP() << "a rule of the x86_64 build under Wine";
    int lines = -1;
    int told = -1;
    pid_t server =
        start_pipe_server({"devtools-kit-" + std::to_string(getpid()), "silent"}, &lines, &told);
    EXPECT_TRUE(next_line_is(lines, "ready"));
    int seen = 0;
    std::string not_64_bit;
    for (const ProcessEntry& process : processes()) {
        if (process.group != server)
            continue;
        // The ELF class of the loader that the process runs: 2 for a 64-bit program.
        std::string image = read_file("/proc/" + std::to_string(process.pid) + "/exe");
        if (image.size() < 5)
            continue;  // gone meanwhile
        ++seen;
        if (image[4] != 2)
            not_64_bit += " " + process.name;
    }
    EXPECT_GT(seen, 0) << "no process of the run is there";
    EXPECT_EQ(not_64_bit, "") << "these processes of the run are 32-bit programs";
    end_group(server);
    close(lines);
    close(told);
}
