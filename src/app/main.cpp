/*
 * Turns the arguments into a mode, runs it and ends with status 0 on success or 1 on failure, when
 * the error's report also goes to standard error.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_mode.h"
#include "config/config.h"
#include "ff/log.h"
#include "notify/log.h"

int main(int argc, char** argv)
{
    using namespace vastrel;
    log::init_logging();
    ff::install_log_bridge();

    // With an argc of 0 there is no program path to skip, and the list is empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto mode = parse_command_line(arguments, default_config_path());
    Result<> outcome = mode ? run_mode(*mode) : Result<>(std::unexpected(mode.error()));
    if (outcome) {
        return 0;
    }
    // A bad number ends the process before any mode starts, without a log line.
    if (mode) {
        log::error(log::main, "{}", outcome.error().to_string());
    }
    std::fputs(format_error_report(outcome.error()).c_str(), stderr);
    return 1;
}
