#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

#include "app/desktop/flock_instance.h"
#include "notify/log.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

extern char** environ;

namespace vastrel {
namespace {

using test::Child;
using test::EnvChanges;

// An instance of the program as far as the lock goes: a child of this test program
// running the disabled test below.
std::unique_ptr<Child> start_instance(const EnvChanges& env)
{
    // The filter keeps the child from running the other tests, which would start instances of
    // their own.
    return std::make_unique<Child>(
        std::vector<std::string>{"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=SingleInstance.DISABLED_InstanceHoldsTheLockUntilKilled"},
        env);
}

bool holds_lock(const Child& instance) { return instance.output_so_far().find("locked\n") != std::string::npos; }

// With WNOHANG, waitpid gives 0 while the child runs. For an ended child it gives the pid and also
// reaps it.
bool still_running(const Child& instance) { return waitpid(instance.pid(), nullptr, WNOHANG) == 0; }

TEST(SingleInstance, SecondInstanceEndsUntilTheFirstIsKilled)
{
    test::TempDir dir;
    const EnvChanges env = {{"XDG_RUNTIME_DIR", dir.path().string()}};
    auto first = start_instance(env);
    ASSERT_TRUE(test::wait_for([&] { return holds_lock(*first); })) << first->output_so_far();

    const auto second = test::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=SingleInstance.DISABLED_InstanceHoldsTheLockUntilKilled"},
                                  env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("info|vastrel is already running\n"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("locked\n"), std::string::npos);
    EXPECT_TRUE(still_running(*first));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "vastrel-single-instance.lock"));

    // The kernel releases the lock of a process that had no chance to clean up.
    first->kill(SIGKILL);
    // Returns once the killed process is gone, so the third instance does not race with a lock
    // still being released.
    first->wait();
    auto third = start_instance(env);
    EXPECT_TRUE(test::wait_for([&] { return holds_lock(*third); })) << third->output_so_far();
}

TEST(SingleInstance, WithoutRuntimeFolderTheLockIsInTheDataFolder)
{
    test::TempDir dir;
    auto instance = start_instance({{"XDG_RUNTIME_DIR", test::unset_variable},
                                    {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
    ASSERT_TRUE(test::wait_for([&] { return holds_lock(*instance); })) << instance->output_so_far();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "vastrel" / "vastrel-single-instance.lock"));
}

TEST(SingleInstance, ProgramsStartedByTheInstanceDoNotKeepTheLock)
{
    test::TempDir dir;
    const EnvChanges env = {{"XDG_RUNTIME_DIR", dir.path().string()}, {"VASTREL_TEST_START_PROGRAM", "1"}};
    auto first = start_instance(env);
    ASSERT_TRUE(test::wait_for([&] { return holds_lock(*first); })) << first->output_so_far();
    const std::string out = first->output_so_far();
    // The text "started " has 8 characters and stoi stops at the line end, so "started 4242\n"
    // gives 4242. The line is sure to be there because it is written before "locked".
    const pid_t started = std::stoi(out.substr(out.find("started ") + 8));
    first->kill(SIGKILL);
    first->wait();

    auto second = start_instance({{"XDG_RUNTIME_DIR", dir.path().string()}});
    EXPECT_TRUE(test::wait_for([&] { return holds_lock(*second); })) << second->output_so_far();
    // The sleep is no child of this test and would otherwise stay for up to ten minutes.
    kill(started, SIGKILL);
}

TEST(SingleInstance, DISABLED_InstanceHoldsTheLockUntilKilled)
{
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_pattern("%l|%v");
    log::logger(log::app).sinks().push_back(sink);

    auto lock = ensure_single_instance();
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    // No error but an empty result means that another instance has the lock. Returning passes the
    // test, which gives the status 0 that the second instance is expected to end with.
    if (!*lock) {
        return;
    }
    if (std::getenv("VASTREL_TEST_START_PROGRAM") != nullptr) {
        char sleep_name[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleep_name, seconds, nullptr};
        pid_t started = 0;
        ASSERT_EQ(posix_spawnp(&started, "sleep", nullptr, nullptr, argv, environ), 0);
        std::cout << "started " << started << "\n";
    }
    // The flush is needed because output to a pipe is buffered and this process never ends by
    // itself. It sends the "started" line along.
    std::cout << "locked\n" << std::flush;
    for (;;) {
        pause();
    }
}

}  // namespace
}  // namespace vastrel
