#pragma once

#include <map>
#include <string>
#include <vector>

namespace vastrel::test {

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a program directly (no shell), with extra environment variables on top of ours.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {});

// True when the test desktop's servers are reachable (DISPLAY and the pulse server set).
bool desktop_available();

}  // namespace vastrel::test
