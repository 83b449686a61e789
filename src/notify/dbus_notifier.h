#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/error.h"

namespace vastrel::notify {

// Shows notifications through the org.freedesktop.Notifications service and opens a
// notification's URI when the server reports its "default" action.
//
// Threads: notify() runs on its caller's thread; the signal slots run on the thread of
// the application object (the object moves there when one exists), and only when that
// thread runs a Qt event loop. Both touch open_uris_, under lock_.
class DbusNotifier final : public QObject {
    Q_OBJECT

public:
    explicit DbusNotifier(QDBusConnection bus);

    // Shows one notification; summary is plain text, body_markup is markup. Returns the
    // server's id for it.
    Result<uint32_t> notify(const QString& summary, const QString& body_markup, const std::optional<QUrl>& open_uri);

private slots:
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);

private:
    QDBusConnection bus_;
    std::mutex lock_;
    std::map<uint32_t, QUrl> open_uris_;
};

}  // namespace vastrel::notify
