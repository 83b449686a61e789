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

// The notifications shown from the object's creation on, newest first.
class NotificationsSince {
public:
    NotificationsSince() : count_before_(shown_notifications().size()) {}
    std::vector<ShownNotification> shown() const
    {
        auto shown = shown_notifications();
        shown.resize(shown.size() - count_before_);
        return shown;
    }
    // The same once at least `count` are there, or what there is after wait_for's bound:
    // a notification reaches the server over the bus after the call that shows it returns.
    std::vector<ShownNotification> shown_at_least(std::size_t count) const;

private:
    std::size_t count_before_;
};

// Whether the session bus and dunst of scripts/test-desktop are there.
bool have_notification_server();

}  // namespace vastrel::test
