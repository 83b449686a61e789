#pragma once

#include <functional>

namespace vastrel::test {

// Calls until_true every few milliseconds until it returns true or a minute has passed
// (a guard against hanging, not a deadline the code has to meet).
bool wait_for(const std::function<bool()>& until_true);

}  // namespace vastrel::test
