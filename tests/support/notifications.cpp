/*
 * Asks dunst for its notifications by running dunstctl and parsing the JSON history it prints;
 * waiting for a notification repeats that whole query.
 */
#include "support/notifications.h"

#include <cstdlib>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/process.h"
#include "support/wait_for.h"

namespace vastrel::test {

std::vector<ShownNotification> shown_notifications()
{
    run({"dunstctl", "close-all"});
    const std::string json = run({"dunstctl", "history"}).out;
    const auto history = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["data"].toArray();
    std::vector<ShownNotification> shown;
    // The entries sit in the first list inside "data". Output that doesn't parse turns into empty
    // arrays, so it reads as no notifications.
    for (const auto& entry : history.at(0).toArray()) {
        const auto field = [&](const char* name) {
            return entry.toObject()[name].toObject()["data"].toString().toStdString();
        };
        shown.push_back({field("appname"), field("summary"), field("body")});
    }
    return shown;
}

std::vector<ShownNotification> NotificationsSince::shown_at_least(std::size_t count) const
{
    std::vector<ShownNotification> seen;
    wait_for([&] {
        seen = shown();
        return seen.size() >= count;
    });
    return seen;
}

bool have_notification_server()
{
    // The cheap checks come first, so dunstctl runs only with a bus address set; any output counts
    // as an answer.
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr && have_program("dunstctl") &&
           !run({"dunstctl", "is-paused"}).out.empty();
}

}  // namespace vastrel::test
