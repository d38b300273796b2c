// Counts each test's failures marked as Wine's own end and records the count in its report.
#include "wine_own.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class WineOwnFailures : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { wine_own = failures = 0; }
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        ++failures;
        if (std::strstr(result.message(), WINE_OWN) != nullptr)
            ++wine_own;
    }
    // Called while the test is still the current one, so the property is the test's own.
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (wine_own == 0)
            return;
        ::testing::Test::RecordProperty(WINE_OWN_PROPERTY, wine_own);
        std::printf("[ WINE OWN ] %s.%s (%d of %d failures)\n", test.test_suite_name(), test.name(),
                    wine_own, failures);
        std::fflush(stdout);
    }

    int wine_own = 0;
    int failures = 0;
};

}  // namespace

void record_wine_own_failures()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new WineOwnFailures);
}
