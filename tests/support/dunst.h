#pragma once

#include <string>
#include <vector>

namespace vastrel::test {

struct ShownNotification {
    std::string app_name;
    std::string summary;
    std::string body;
};

// What the test desktop's notification server (dunst) has shown, newest first; closing
// them all moves them into its history.
std::vector<ShownNotification> shown_notifications();

// Whether dunst answers on the session bus.
bool have_dunst();

}  // namespace vastrel::test
