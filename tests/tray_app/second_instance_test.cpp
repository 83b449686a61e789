// One tray application per user: a second start ends at once, and a killed instance
// leaves nothing that keeps the next one out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include "running_app.h"

namespace vastrel::test {
namespace {

TEST(SecondInstance, EndsWhileTheFirstRunsAndStartsOnceTheFirstIsKilled)
{
    if (!have_desktop() || !have_program("xdotool")) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    RunningApp first;
    ASSERT_TRUE(first.wait_for("[INFO] recording ")) << first.log();

    const auto second = run({VASTREL_BINARY, first.config().string()},
                            {{"XDG_CONFIG_HOME", (first.folder() / "data").string()},
                             {"XDG_RUNTIME_DIR", (first.folder() / "run").string()}});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.count("[INFO] vastrel is already running"), 1) << first.log();
    EXPECT_EQ(first.count("[INFO] recording "), 1) << first.log();
    EXPECT_EQ(waitpid(first.child().pid(), nullptr, WNOHANG), 0) << "the first instance has ended";

    first.child().kill(SIGKILL);
    first.child().wait();
    first.start();
    EXPECT_TRUE(first.wait_for("[INFO] recording ", 2)) << first.log();
}

}  // namespace
}  // namespace vastrel::test
