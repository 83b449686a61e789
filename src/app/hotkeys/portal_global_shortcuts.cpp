/*
 * Keeps the desktop's shortcut bindings in step with the wanted triggers through a chain of
 * asynchronous D-Bus calls. The facilities write into triggers_ and schedule a bind; bind opens a
 * new session, on_response takes its handle and sends the shortcuts, and a second response reports
 * the keys the desktop chose. pending_request_ allows one request at a time, and bind_again_
 * remembers a change that came meanwhile. Nothing is sent until the probe has answered, but
 * triggers set earlier are kept for that moment. Presses come back as Activated signals, matched
 * by session path and shortcut id.
 */
#include "app/hotkeys/portal_global_shortcuts.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include "app/hotkeys/portal_shortcut_trigger.h"
#include "notify/log.h"
#include "notify/toast.h"

namespace vastrel {
namespace portal_detail {

// One entry of the a(sa{sv}) lists BindShortcuts takes and answers with.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}); the order of the two fields is the wire format, so the
// reader below has to take them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace portal_detail
}  // namespace vastrel

// The macro specialises a Qt template, so it stands outside every namespace and names the type in
// full.
Q_DECLARE_METATYPE(vastrel::portal_detail::PortalShortcut)

namespace vastrel {
namespace {

using portal_detail::PortalShortcut;

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcuts_interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
const QString session_interface = QStringLiteral("org.freedesktop.portal.Session");
const QString create_session_method = QStringLiteral("CreateSession");
const QString bind_shortcuts_method = QStringLiteral("BindShortcuts");

// The id goes both ways: bind_shortcuts sends it and on_activated compares incoming presses with
// it.
struct ShortcutText {
    const char* id;
    const char* description;  // what the desktop's settings show beside the trigger
};
// In the order of Shortcut.
constexpr std::array<ShortcutText, PortalGlobalShortcuts::shortcut_count> shortcut_texts{{
    {"save", "Save the backlog as a clip"},
    {"save-last", "Save only the last seconds of the backlog as a clip"},
    {"screenshot", "Save the recorded picture as a screenshot"},
}};

std::string text(const QString& string) { return string.toStdString(); }

}  // namespace

// An adapter without state of its own: both calls write the owner's slot in triggers_. The owner
// holds it in facilities_, so the reference stays valid for as long as the facility exists.
class PortalGlobalShortcuts::ShortcutFacility final : public HotkeyFacility {
public:
    ShortcutFacility(PortalGlobalShortcuts& owner, Shortcut shortcut) : owner_(owner), shortcut_(shortcut) {}

    // The desktop decides about the keys later; whatever it answers is logged then.
    Result<> register_hotkey(const HotkeyCombination& combination) override
    {
        // Storing the trigger cannot fail, so with this facility register_save_hotkey complains
        // only of text it cannot read.
        owner_.set_trigger(shortcut_, combination);
        return {};
    }
    void unregister_hotkey() override { owner_.set_trigger(shortcut_, std::nullopt); }

private:
    PortalGlobalShortcuts& owner_;
    const Shortcut shortcut_;
};

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, std::function<void(Shortcut)> on_activated)
    : bus_(std::move(bus)), on_activated_(std::move(on_activated))
{
    // QtDBus can marshal a type of ours only once its stream operators are registered, and the
    // list needs a registration besides its element. Both must be done before the first bind.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The index doubles as the enum value: Shortcut, shortcut_texts, triggers_ and facilities_ all
    // have to keep the same order.
    for (std::size_t i = 0; i < shortcut_count; ++i) {
        facilities_[i] = std::make_unique<ShortcutFacility>(*this, static_cast<Shortcut>(i));
    }
}

std::unique_ptr<PortalGlobalShortcuts> PortalGlobalShortcuts::create(std::function<void(Shortcut)> on_activated)
{
    // Plain new, because std::make_unique cannot reach the private constructor.
    std::unique_ptr<PortalGlobalShortcuts> portal(
        new PortalGlobalShortcuts(QDBusConnection::sessionBus(), std::move(on_activated)));
    // Returns before the portal has answered; the caller can set triggers right away, and they
    // wait in triggers_.
    portal->probe();
    return portal;
}

// Ends the session so that the desktop does not go on holding the shortcuts for it; the call is
// sent without waiting for an answer.
PortalGlobalShortcuts::~PortalGlobalShortcuts() { close_session(); }

HotkeyFacility& PortalGlobalShortcuts::facility(Shortcut shortcut)
{
    return *facilities_[static_cast<std::size_t>(shortcut)];
}

void PortalGlobalShortcuts::probe()
{
    QDBusMessage get = QDBusMessage::createMethodCall(portal_service, portal_path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // The version number is not looked at: any reply that is not an error shows that the interface
    // exists.
    get << shortcuts_interface << QStringLiteral("version");
    // As a child of this object, and with it as the connection's context, the watcher cannot call
    // back after the object is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // Deleted later rather than here, since the watcher is still emitting the signal that runs
        // this code.
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            // Final for this object, as only create probes: from here on schedule_bind returns at
            // once and triggers are merely stored.
            offered_ = Offered::no;
            log::info(log::app,
                      "hotkeys: the desktop offers no global shortcuts ({}); bind a keyboard shortcut to "
                      "\"vastrel --save\" in its settings",
                      text(reply.error().message()));
            notify::show_toast("This desktop has no global hotkeys for vastrel",
                               "Bind a keyboard shortcut to the command vastrel --save in the desktop's settings.");
            return;
        }
        offered_ = Offered::yes;
        // Only the portal itself may press our keys: the match names its bus name.
        bus_.connect(portal_service, portal_path, shortcuts_interface, QStringLiteral("Activated"), this,
                     SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // Binds what was set while the answer was outstanding, when schedule_bind still turned
        // every call away.
        schedule_bind();
    });
}

void PortalGlobalShortcuts::set_trigger(Shortcut shortcut, std::optional<HotkeyCombination> combination)
{
    // Stored before schedule_bind decides whether to act, so a trigger set before the probe's
    // answer is not lost.
    triggers_[static_cast<std::size_t>(shortcut)] = combination;
    schedule_bind();
}

void PortalGlobalShortcuts::schedule_bind()
{
    // Applying a file sets both triggers one after the other: one bind follows for both.
    if (offered_ != Offered::yes || bind_scheduled_) {
        return;
    }
    bind_scheduled_ = true;
    // A zero timer fires once control is back in the event loop. Unregistering and registering all
    // three shortcuts in one go makes six set_trigger calls but a single bind, which sees only the
    // final triggers.
    QTimer::singleShot(0, this, [this] {
        // Cleared before binding, so that a change made from now on gets a timer of its own.
        bind_scheduled_ = false;
        bind();
    });
}

void PortalGlobalShortcuts::bind()
{
    // A second request would overwrite pending_request_, and the answer to the first would then be
    // ignored. The bind is put off until that answer or an error arrives.
    if (!pending_request_.isEmpty()) {
        bind_again_ = true;
        return;
    }
    // A combination removed and set again to the same value ends up here, and the open session
    // stays. While bound_ is empty it equals no set of triggers, not even one without any.
    if (bound_ == triggers_) {
        return;
    }
    close_session();
    // With no trigger left, closing the old session was all there was to do. bound_ is set after
    // close_session, which resets it, so that the next bind sees nothing to change.
    if (std::ranges::none_of(triggers_, [](const auto& trigger) { return trigger.has_value(); })) {
        bound_ = triggers_;
        return;
    }
    // The same token for every session: KDE keeps a program's shortcuts under it, and one
    // that came with a new token could not have the keys an earlier session still holds.
    call_with_response(create_session_method, {},
                       {{QStringLiteral("session_handle_token"), QStringLiteral("vastrel_shortcuts")}});
}

// Second half of a bind, run once the session exists. It reads triggers_ afresh, so a change made
// while the session was being created is included; the bind that bind_again_ then asks for finds
// bound_ equal and stops.
void PortalGlobalShortcuts::bind_shortcuts()
{
    QList<PortalShortcut> shortcuts;
    for (std::size_t i = 0; i < triggers_.size(); ++i) {
        if (triggers_[i]) {
            shortcuts.push_back(PortalShortcut{
                QString::fromLatin1(shortcut_texts[i].id),
                {{QStringLiteral("description"), QString::fromUtf8(shortcut_texts[i].description)},
                 {QStringLiteral("preferred_trigger"), QString::fromStdString(portal_shortcut_trigger(*triggers_[i]))}},
            });
        }
    }
    // Records what was asked for, not what was granted: if the desktop declines, the same triggers
    // are not sent again until one changes.
    bound_ = triggers_;
    // The options map is missing from this list because call_with_response appends it as the last
    // argument.
    call_with_response(bind_shortcuts_method,
                       {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {});
}

void PortalGlobalShortcuts::call_with_response(const QString& method, QList<QVariant> arguments, QVariantMap options)
{
    // Counting up gives each request its own path ("vastrel1", "vastrel2"), so a late answer to an
    // old one cannot pass for the current one.
    const QString token = QStringLiteral("vastrel%1").arg(++next_token_);
    options.insert(QStringLiteral("handle_token"), token);
    // The portal names the request after our unique bus name and the token, so the
    // answer can be listened for before the call, and is not missed when it is quick.
    QString sender = bus_.baseService().mid(1);
    // A unique name such as ":1.42" has lost its colon above and becomes "1_42" here, as an object
    // path may not contain dots; with the first token the path ends in "request/1_42/vastrel1".
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    pending_request_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    pending_method_ = method;
    bus_.connect(portal_service, pending_request_, request_interface, QStringLiteral("Response"), this,
                 SLOT(on_response(uint, QVariantMap, QDBusMessage)));

    QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path, shortcuts_interface, method);
    arguments.push_back(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The lambda keeps its own copy of the path, since pending_request_ may belong to a later
    // request by the time the reply comes. A reply without an error needs no action: the result
    // arrives as the Response signal.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request = pending_request_, method](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (reply.isError() && pending_request_ == request) {
                    log::warn(log::app, "hotkeys: {}: {}", text(method), text(reply.error().message()));
                    bus_.disconnect(portal_service, request, request_interface, QStringLiteral("Response"), this,
                                    SLOT(on_response(uint, QVariantMap, QDBusMessage)));
                    // No Response is expected after an error. If the request stayed pending, bind
                    // would put off every later change.
                    pending_request_.clear();
                    if (std::exchange(bind_again_, false)) {
                        schedule_bind();
                    }
                }
            });
}

void PortalGlobalShortcuts::on_response(uint code, const QVariantMap& results, const QDBusMessage& message)
{
    // The signal's object path tells which request it answers; anything but the awaited one is
    // dropped.
    if (message.path() != pending_request_) {
        return;
    }
    // Has to come before the clear, because the path names the match to remove.
    bus_.disconnect(portal_service, pending_request_, request_interface, QStringLiteral("Response"), this,
                    SLOT(on_response(uint, QVariantMap, QDBusMessage)));
    // Cleared before the answer is handled, since bind_shortcuts below starts the next request and
    // sets it again.
    pending_request_.clear();

    if (pending_method_ == create_session_method) {
        if (code != 0) {
            log::warn(log::app, "hotkeys: the desktop refused a global shortcuts session (response {})", code);
            bound_ = triggers_;  // tried again when a combination changes
        } else {
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            // The handle is accepted either as an object path or as a plain string.
            session_ = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                           ? handle.value<QDBusObjectPath>().path()
                           : handle.toString();
            bind_shortcuts();
            // Leaves bind_again_ as it is: the bind is only half done, and the answer to
            // BindShortcuts picks the flag up.
            return;
        }
    } else if (code != 0) {
        log::warn(log::app, "hotkeys: the desktop did not bind the shortcuts (response {})", code);
    } else {
        QList<PortalShortcut> shortcuts;
        // A structure list inside a variant map arrives still marshalled, as a QDBusArgument, and
        // is read out with the operator>> above.
        results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> shortcuts;
        std::string bound;
        for (const PortalShortcut& shortcut : shortcuts) {
            const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            // With keys for save and none for screenshot the text becomes, for example, "save =
            // Alt+F10, screenshot = no keys yet".
            bound += fmt::format("{}{} = {}", bound.empty() ? "" : ", ", text(shortcut.id),
                                 trigger.isEmpty() ? std::string("no keys yet") : text(trigger));
        }
        log::info(log::app, "hotkeys: bound through the desktop's global shortcuts: {}", bound);
    }
    if (std::exchange(bind_again_, false)) {
        schedule_bind();
    }
}

void PortalGlobalShortcuts::on_activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                         const QVariantMap&)
{
    // A press signalled for a session that has since been closed can still be in the queue; it is
    // dropped here.
    if (session_.isEmpty() || session.path() != session_) {
        return;
    }
    // An id that is not in the table calls nothing.
    for (std::size_t i = 0; i < shortcut_count; ++i) {
        if (id == QLatin1String(shortcut_texts[i].id)) {
            on_activated_(static_cast<Shortcut>(i));
        }
    }
}

// Forgets the session at once without waiting for the portal. Without a session it returns early
// and leaves bound_ untouched, which keeps the record of a refused or empty set.
void PortalGlobalShortcuts::close_session()
{
    if (session_.isEmpty()) {
        return;
    }
    bus_.asyncCall(QDBusMessage::createMethodCall(portal_service, session_, session_interface, QStringLiteral("Close")));
    session_.clear();
    // The bindings went with the session, so the next bind must see a difference even if the
    // triggers are the same.
    bound_.reset();
}

}  // namespace vastrel
