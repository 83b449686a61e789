#include "app/desktop/dbus_save_client.h"

#include <chrono>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "app/desktop/dbus_save_names.h"

namespace vastrel {
namespace {

using namespace std::chrono_literals;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A running program answers at once; a stopped or hung one is reported after a wait
// short enough that the caller is not left guessing.
constexpr auto answer_timeout = 5s;

// The longest real save: an hour's backlog on disk at the highest bitrate (300 Mbit/s)
// is about 135 GB, read, written, read back and written again to move the index to the
// front; on a disk that takes 30 MB/s that is about 5 hours.
constexpr auto save_timeout = 6h;

QDBusMessage call_of(std::string_view interface, std::string_view method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(qt(dbus_save::service), qt(dbus_save::object_path),
                                                       qt(interface), qt(method));
    // Nothing is started for the call: only a running tray application can save.
    call.setAutoStartService(false);
    return call;
}

// Sends `call` and waits at most `timeout` for the reply; a wait that runs out fails with
// `timed_out`. The bus answers at once for a program that is not there or goes away.
Result<QDBusMessage> exchange(QDBusConnection& bus, const QDBusMessage& call, std::chrono::milliseconds timeout,
                              std::string_view timed_out)
{
    QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return reply;
    }
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return fail("vastrel is not running");
    }
    // The same error says that the wait ran out and that the program went away unanswered;
    // in the first case the program still holds its name.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
        bus.interface()->isServiceRegistered(qt(dbus_save::service)).value()) {
        return fail("{}", timed_out);
    }
    return fail("{}", reply.errorMessage().toStdString());
}

}  // namespace

namespace {

// Asks the running program for `method` and returns the path it answers with.
Result<std::string> ask_for_file(std::string_view method, std::optional<uint32_t> argument)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::unexpected(
            Error(fmt::format("no session bus: {}", bus.lastError().message().toStdString())).context("vastrel is not running"));
    }
    // The description of the save object comes from the thread that answers the save
    // itself, so a program that is stopped or whose event loop hangs is told apart from
    // one that is busy writing a long clip.
    if (auto answered = exchange(bus, call_of("org.freedesktop.DBus.Introspectable", "Introspect"), answer_timeout,
                                 fmt::format("vastrel did not answer within {} s", answer_timeout.count()));
        !answered) {
        return std::unexpected(std::move(answered).error());
    }
    QDBusMessage call = call_of(dbus_save::interface, method);
    if (argument) {
        call << uint{*argument};
    }
    auto reply = exchange(bus, call, save_timeout,
                          fmt::format("vastrel did not finish the clip within {} minutes",
                                      std::chrono::minutes(save_timeout).count()));
    if (!reply) {
        return std::unexpected(std::move(reply).error());
    }
    const QList<QVariant> arguments = reply->arguments();
    if (arguments.size() != 1 || arguments.front().typeId() != QMetaType::QString) {
        return fail("unexpected reply from vastrel: {}", reply->signature().toStdString());
    }
    return arguments.front().toString().toStdString();
}

}  // namespace

Result<std::string> ask_running_program_to_save(std::optional<uint32_t> last_seconds)
{
    return ask_for_file(last_seconds ? dbus_save::save_last_method : dbus_save::save_method, last_seconds);
}

Result<std::string> ask_running_program_for_screenshot()
{
    return ask_for_file(dbus_save::screenshot_method, std::nullopt);
}

}  // namespace vastrel
