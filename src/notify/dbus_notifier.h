#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/error.h"

namespace vastrel::notify {

// Shows notifications through the org.freedesktop.Notifications service and opens a
// notification's URI when the server reports its "default" action. Never waits for the
// server: a notification is sent, and its answer handled when it comes.
//
// Threads: notify() and every callback run on the thread of the application object (the
// object moves there when one exists), the answers and signals only when that thread
// runs a Qt event loop. open_uris_ is touched there alone.
class DbusNotifier final : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(Result<uint32_t> id)>;

    explicit DbusNotifier(QDBusConnection bus);

    // Sends one notification; summary is plain text, body_markup is markup. `done` gets
    // the server's id for it, or why it was not shown: no bus (before this returns), an
    // error answer, or no answer in time (later, from the event loop).
    void notify(const QString& summary, const QString& body_markup, const std::optional<QUrl>& open_uri,
                Done done);

private slots:
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);

private:
    QDBusConnection bus_;
    std::map<uint32_t, QUrl> open_uris_;
};

}  // namespace vastrel::notify
