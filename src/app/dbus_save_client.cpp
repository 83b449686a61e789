#include "app/dbus_save_client.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "app/dbus_save_names.h"

namespace vastrel {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A clip of a long backlog takes a while to write; the bus answers for a program that
// goes away meanwhile, so the wait ends either way.
constexpr int save_reply_timeout_ms = 60 * 60 * 1000;

}  // namespace

Result<std::string> ask_running_program_to_save(std::optional<uint32_t> last_seconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::unexpected(
            Error(fmt::format("no session bus: {}", bus.lastError().message().toStdString())).context("vastrel is not running"));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(qt(dbus_save::service), qt(dbus_save::object_path), qt(dbus_save::interface),
                                       qt(last_seconds ? dbus_save::save_last_method : dbus_save::save_method));
    if (last_seconds) {
        call << uint{*last_seconds};
    }
    // Nothing is started for the call: only a running tray application can save.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, save_reply_timeout_ms);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            return fail("vastrel is not running");
        }
        return fail("{}", reply.errorMessage().toStdString());
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 1 || arguments.front().typeId() != QMetaType::QString) {
        return fail("unexpected reply from vastrel: {}", reply.signature().toStdString());
    }
    return arguments.front().toString().toStdString();
}

}  // namespace vastrel
