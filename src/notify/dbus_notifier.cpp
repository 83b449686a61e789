#include "notify/dbus_notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include "notify/log.h"

namespace vastrel::notify {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString object_path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString default_action = QStringLiteral("default");

// Long enough for the bus to start an activatable server and for a busy one to answer;
// a server silent for longer is taken as gone.
constexpr int notify_timeout_ms = 25'000;

}  // namespace

DbusNotifier::DbusNotifier(QDBusConnection bus) : bus_(std::move(bus))
{
    if (auto* application = QCoreApplication::instance(); application && thread() != application->thread()) {
        moveToThread(application->thread());
    }
    // Naming the service makes the bus deliver these signals only from the process that
    // owns it, so no other client can make us open something.
    bus_.connect(service, object_path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(service, object_path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(on_notification_closed(uint, uint)));
}

void DbusNotifier::notify(const QString& summary, const QString& body_markup, const std::optional<QUrl>& open_uri,
                          Done done)
{
    if (!bus_.isConnected()) {
        done(fail("no session bus: {}", bus_.lastError().message().toStdString()));
        return;
    }
    QStringList actions;
    if (open_uri) {
        actions << default_action << QStringLiteral("Open");
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, object_path, interface, QStringLiteral("Notify"));
    // The program's own sound is the only audible confirmation.
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    call << QStringLiteral("vastrel") << uint{0} << QString() << summary << body_markup << actions << hints
         << int{-1};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, notify_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, open_uri, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    done(fail("{}", reply.errorMessage().toStdString()));
                    return;
                }
                const QList<QVariant> arguments = reply.arguments();
                if (arguments.size() != 1 || !arguments.front().canConvert<uint>()) {
                    done(fail("unexpected reply to Notify: {}", reply.signature().toStdString()));
                    return;
                }
                const auto id = arguments.front().value<uint>();
                // The answer and a click are handled on this thread in the order they
                // came, so the id is stored before its click can be handled.
                if (open_uri) {
                    open_uris_[id] = *open_uri;
                }
                done(id);
            });
}

void DbusNotifier::on_action_invoked(uint id, const QString& action_key)
{
    if (action_key != default_action) {
        return;
    }
    const auto found = open_uris_.find(id);
    if (found != open_uris_.end() && !QDesktopServices::openUrl(found->second)) {
        log::warn(log::notify, "notification: cannot open {}", found->second.toString().toStdString());
    }
}

void DbusNotifier::on_notification_closed(uint id, uint)
{
    open_uris_.erase(id);
}

}  // namespace vastrel::notify
