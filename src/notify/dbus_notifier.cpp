#include "notify/dbus_notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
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

// Long enough for the bus to start an activatable server, short enough not to freeze
// the tray for long when the server hangs.
constexpr int notify_timeout_ms = 10'000;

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

Result<uint32_t> DbusNotifier::notify(const QString& summary, const QString& body_markup,
                                      const std::optional<QUrl>& open_uri)
{
    if (!bus_.isConnected()) {
        return fail("no session bus: {}", bus_.lastError().message().toStdString());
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
    const QDBusMessage reply = bus_.call(call, QDBus::Block, notify_timeout_ms);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return fail("{}", reply.errorMessage().toStdString());
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 1 || !arguments.front().canConvert<uint>()) {
        return fail("unexpected reply to Notify: {}", reply.signature().toStdString());
    }
    const auto id = arguments.front().value<uint>();
    // A click is queued to the application thread, which is normally this one, so the id
    // is stored before its click can be handled.
    if (open_uri) {
        std::lock_guard guard(lock_);
        open_uris_[id] = *open_uri;
    }
    return id;
}

void DbusNotifier::on_action_invoked(uint id, const QString& action_key)
{
    if (action_key != default_action) {
        return;
    }
    std::optional<QUrl> uri;
    {
        std::lock_guard guard(lock_);
        if (auto found = open_uris_.find(id); found != open_uris_.end()) {
            uri = found->second;
        }
    }
    if (uri && !QDesktopServices::openUrl(*uri)) {
        log::warn(log::notify, "notification: cannot open {}", uri->toString().toStdString());
    }
}

void DbusNotifier::on_notification_closed(uint id, uint)
{
    std::lock_guard guard(lock_);
    open_uris_.erase(id);
}

}  // namespace vastrel::notify
