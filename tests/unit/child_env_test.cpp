#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_env.h"

using namespace zorv;

namespace {

bool holds(const std::vector<std::string>& environment, const std::string& entry)
{
    for (const auto& item : environment)
        if (item == entry || item.starts_with(entry + "="))
            return true;
    return false;
}

// Children see the variables as the program found them: later changes, later additions and the
// withheld names never reach them, and a second capture changes nothing.
TEST(ChildEnvironment, IsTheEnvironmentAtStartLessTheWithheld)
{
    ::setenv("ZORV_TEST_KEPT", "as started", 1);
    ::setenv("ZORV_TEST_WITHHELD", "secret", 1);
    ::setenv("ZORV_TEST_WITHHELD_TOO", "kept: only exact names are withheld", 1);
    capture_start_environment({ "ZORV_TEST_WITHHELD" });
    ::setenv("ZORV_TEST_KEPT", "changed later", 1);
    ::setenv("ZORV_TEST_LATER", "set later", 1);
    capture_start_environment({});

    auto environment = child_environment();
    EXPECT_TRUE(holds(environment, "ZORV_TEST_KEPT=as started"));
    EXPECT_TRUE(holds(environment, "ZORV_TEST_WITHHELD_TOO"));
    EXPECT_FALSE(holds(environment, "ZORV_TEST_WITHHELD"));
    EXPECT_FALSE(holds(environment, "ZORV_TEST_LATER"));
    EXPECT_FALSE(holds(environment, "ZORV_TEST_KEPT=changed later"));
}

} // namespace
