/*
 * Puts the save and screenshot requests on the session bus and answers each call from a callback
 * instead of the slot's return value. publish() registers the object, then takes the name, and
 * withdraws the object again when the name is not to be had; the destructor gives up both. The
 * slots hand a callable to answer_later(), which postpones the reply and passes on a callback that
 * carries all the reply needs.
 */
#include "app/desktop/dbus_save_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "app/desktop/dbus_save_names.h"
#include "core/utf8.h"

namespace vastrel {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

DbusSaveService::DbusSaveService(QDBusConnection bus, SaveRequest request, ScreenshotRequest screenshot)
    : bus_(std::move(bus)), request_(std::move(request)), screenshot_(std::move(screenshot))
{
}

Result<std::unique_ptr<DbusSaveService>> DbusSaveService::publish(SaveRequest request, ScreenshotRequest screenshot)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return fail("no session bus: {}", bus.lastError().message().toStdString());
    }
    std::unique_ptr<DbusSaveService> service(new DbusSaveService(bus, std::move(request), std::move(screenshot)));
    // The object first, so that whoever sees the name appear can call it at once.
    if (!bus.registerObject(qt(dbus_save::object_path), service.get(), QDBusConnection::ExportAllSlots)) {
        return fail("the object {} cannot be registered: {}", dbus_save::object_path,
                    bus.lastError().message().toStdString());
    }
    const auto owned = bus.interface()->registerService(qt(dbus_save::service), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // Invalid means that the bus call itself failed; a valid reply with another value than
    // ServiceRegistered, tested below, means that the name was refused.
    if (!owned.isValid()) {
        bus.unregisterObject(qt(dbus_save::object_path));
        return fail("the name {} cannot be taken: {}", dbus_save::service, owned.error().message().toStdString());
    }
    if (owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(qt(dbus_save::object_path));
        return fail("another program owns the name {}", dbus_save::service);
    }
    return service;
}

DbusSaveService::~DbusSaveService()
{
    // The name goes first, the reverse of publish(), so that nobody finds the name without an
    // object behind it.
    bus_.interface()->unregisterService(qt(dbus_save::service));
    bus_.unregisterObject(qt(dbus_save::object_path));
}

QString DbusSaveService::Save()
{
    // No value asks for the whole backlog. The empty string returned below is not sent, because
    // the reply has been marked as delayed.
    answer_later([this](Answer answer) { request_(std::nullopt, std::move(answer)); });
    return {};
}

QString DbusSaveService::SaveLast(uint seconds)
{
    answer_later([this, seconds](Answer answer) { request_(seconds, std::move(answer)); });
    return {};
}

QString DbusSaveService::Screenshot()
{
    answer_later(screenshot_);
    return {};
}

void DbusSaveService::answer_later(const std::function<void(Answer)>& ask)
{
    // The reply goes out when the file is written, from the answer below.
    setDelayedReply(true);
    // connection() and message() belong to the call being handled, so both are copied: the answer
    // may come after the slot has returned.
    ask([bus = connection(), call = message()](Result<std::filesystem::path> saved) {
        const QDBusMessage reply =
            saved ? call.createReply(qt(lossy_utf8(saved->native())))
                  : call.createErrorReply(qt(dbus_save::not_saved_error), qt(saved.error().to_string()));
        bus.send(reply);
    });
}

}  // namespace vastrel
