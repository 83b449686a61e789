/*
 * Builds the reason a test gives for skipping and, when a report file is named, appends it there
 * under the test's name, as in "Suite.Case: lacks xdotool".
 */
#include "support/lacking.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace vastrel::test {

std::string lacking(std::string_view what)
{
    std::string reason = "lacks " + std::string(what);
    if (const char* report = std::getenv("VASTREL_SKIP_REPORT"); report != nullptr && *report != '\0') {
        // Null when no test is running; the name is then "?".
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test == nullptr ? "?" : std::string(test->test_suite_name()) + "." + test->name();
        std::string line = name + ": " + reason;
        // One skip must stay one line, even if the text holds line breaks.
        std::ranges::replace(line, '\n', ' ');
        std::ofstream(report, std::ios::app) << line << '\n';
    }
    return reason;
}

}  // namespace vastrel::test
