#include <cstdio>
#include <string>
#include <vector>

#include "app/modes/command_line.h"
#include "app/modes/run_mode.h"
#include "app/modes/version.h"
#include "config/config.h"
#include "config/config_file.h"
#include "core/freed_memory.h"
#include "ff/log.h"
#include "notify/log.h"

int main(int argc, char** argv)
{
    using namespace vastrel;
    limit_allocator_arenas();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Asking for the usage or the version creates no folder and no log file.
    if (const auto request = info_request(arguments)) {
        const std::string text = *request == InfoRequest::help
                                     ? usage_text(default_config_path(), log_file_path(),
                                                  read_config_quietly(default_config_path()))
                                     : version_text(project_version(), source_description());
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    auto mode = parse_command_line(arguments, default_config_path());
    // The save command only asks the running program, whose log is that program's own;
    // a script or the user reads its answer as it stands.
    const bool asks_running_program = mode && std::holds_alternative<SaveMode>(*mode);
    if (!asks_running_program) {
        log::init_logging(log_file_path());
        ff::install_log_bridge();
    }

    Result<> outcome = mode ? run_mode(*mode) : Result<>(std::unexpected(mode.error()));
    if (outcome) {
        return 0;
    }
    if (asks_running_program) {
        std::fputs((outcome.error().to_string() + "\n").c_str(), stderr);
        return 1;
    }
    // A bad number ends the process before any mode starts, without a log line.
    if (mode) {
        log::error(log::main, "{}", outcome.error().to_string());
    }
    std::fputs(format_error_report(outcome.error()).c_str(), stderr);
    return 1;
}
