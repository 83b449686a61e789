#pragma once

#include <string>
#include <string_view>

namespace vastrel::test {

// For a test that skips because the machine lacks what it needs (a program, a right),
// never because of load or a fault: `GTEST_SKIP() << lacking("...")`. Also writes
// "<test>: lacks <what>" as one line to the file that VASTREL_SKIP_REPORT names;
// scripts/run-tests prints those lines and fails on any skip inside the test desktop
// that did not write one.
std::string lacking(std::string_view what);

}  // namespace vastrel::test
