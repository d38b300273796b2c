// A GoogleTest binary whose tests fail as a script says, for the self-test of the rows' verdict
// (run_rows_test.py): its reports are GoogleTest's own, with the kit's record of the failures
// that are Wine's own. Its Nth run reads PROBE_SCRIPT.N, one line per test that does not simply
// pass: the test's full name and what it does: "wine_own" (a failure marked as Wine's own),
// "other" (a failure of its own), "both", "skip", "crash" (the binary dies by SIGSEGV). Each
// run's arguments go to PROBE_SCRIPT.args, a line each.
#include "wine_own.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string script()
{
    const char* path = std::getenv("PROBE_SCRIPT");
    return path != nullptr ? path : "";
}

int run_number = 0;

// What this run's script says the current test does.
std::string action()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::ifstream lines(script() + "." + std::to_string(run_number));
    std::string its_name, what;
    while (lines >> its_name >> what)
        if (its_name == name)
            return what;
    return "pass";
}

void act()
{
    std::string what = action();
    if (what == "skip")
        GTEST_SKIP() << "as scripted";
    if (what == "crash") {
        std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's own handler would make it an exit
        std::raise(SIGSEGV);
    }
    if (what == "wine_own" || what == "both")
        ADD_FAILURE() << WINE_OWN << ": `devcopy.exe` ended with 137 (a signal's), not 0";
    if (what == "other" || what == "both")
        ADD_FAILURE() << "`devcopy.exe` ended with 1, not 0";
}

class Param : public ::testing::TestWithParam<int> {};
template <typename T>
class Typed : public ::testing::Test {
};
using Types = ::testing::Types<int>;

}  // namespace

TEST(Probe, A)
{
    act();
}

TEST(Probe, B)
{
    act();
}

TEST_P(Param, B)
{
    act();
}
INSTANTIATE_TEST_SUITE_P(Rows, Param, ::testing::Values(0));

TYPED_TEST_SUITE(Typed, Types);
TYPED_TEST(Typed, Copies)
{
    act();
}

int main(int argc, char** argv)
{
    {
        std::ifstream earlier(script() + ".args");
        std::string line;
        while (std::getline(earlier, line))
            ++run_number;
    }
    std::ofstream args(script() + ".args", std::ios::app);
    for (int i = 1; i < argc; ++i)
        args << (i > 1 ? " " : "") << argv[i];
    args << "\n";
    args.close();
    ::testing::InitGoogleTest(&argc, argv);
    record_wine_own_failures();
    return RUN_ALL_TESTS();
}
