#pragma once

#include <string>
#include <vector>

namespace vastrel::test {

struct ShownNotification {
    std::string app_name;
    std::string summary;
    std::string body;
};

// What the test desktop's dunst has shown, newest first; closing them all moves them
// into its history.
std::vector<ShownNotification> shown_notifications();

// Whether the session bus and dunst of scripts/test-desktop are there.
bool have_notification_server();

}  // namespace vastrel::test
