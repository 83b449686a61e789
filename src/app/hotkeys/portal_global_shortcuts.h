#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/hotkeys/hotkey_facility.h"

namespace vastrel {

// The save hotkeys on a Wayland desktop, where an X11 grab sees no keys: bound through
// the desktop portal's GlobalShortcuts, which lets the desktop own the keys and tells
// us when they are pressed. One portal session holds all shortcuts ("save",
// "save-last" and "screenshot"), each with its configured combination as the preferred trigger and a
// description the desktop's settings show. A session binds only once, so a changed
// combination closes it and binds anew in a new one.
//
// Where the desktop offers no GlobalShortcuts (GNOME before 48), nothing is bound and
// the user is told once, in the log and a toast, to bind a keyboard shortcut of the
// desktop to `vastrel --save`.
//
// Threads: UI thread only; every portal call is asynchronous and answered through the
// event loop, so nothing here blocks the tray.
class PortalGlobalShortcuts final : public QObject {
    Q_OBJECT

public:
    enum class Shortcut { save, save_last, screenshot };
    static constexpr std::size_t shortcut_count = 3;

    // Starts asking the portal whether it offers global shortcuts. `on_activated` runs
    // on the UI thread for each press of a bound shortcut.
    static std::unique_ptr<PortalGlobalShortcuts> create(std::function<void(Shortcut)> on_activated);
    ~PortalGlobalShortcuts() override;

    // One shortcut seen as a hotkey facility, for register_save_hotkey: registering sets
    // its trigger (the binding follows on the event loop), unregistering removes it.
    HotkeyFacility& facility(Shortcut shortcut);

private slots:
    void on_response(uint code, const QVariantMap& results, const QDBusMessage& message);
    void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                      const QVariantMap& options);

private:
    class ShortcutFacility;
    enum class Offered { unknown, yes, no };

    PortalGlobalShortcuts(QDBusConnection bus, std::function<void(Shortcut)> on_activated);
    void probe();
    void set_trigger(Shortcut shortcut, std::optional<HotkeyCombination> combination);
    void schedule_bind();
    void bind();
    void bind_shortcuts();
    // Calls a portal method whose answer comes as a Request's Response signal, listening
    // for it first; on_response handles the answer.
    void call_with_response(const QString& method, QList<QVariant> arguments, QVariantMap options);
    void close_session();

    QDBusConnection bus_;
    const std::function<void(Shortcut)> on_activated_;
    std::array<std::unique_ptr<ShortcutFacility>, shortcut_count> facilities_;

    Offered offered_ = Offered::unknown;
    std::array<std::optional<HotkeyCombination>, shortcut_count> triggers_;
    // What the open session holds; none while nothing is bound.
    std::optional<std::array<std::optional<HotkeyCombination>, shortcut_count>> bound_;
    bool bind_scheduled_ = false;
    QString session_;          // the open session's path, empty when none
    QString pending_request_;  // the Request whose Response is awaited, empty when none
    QString pending_method_;
    bool bind_again_ = false;  // the triggers changed while a bind was under way
    uint64_t next_token_ = 0;
};

}  // namespace vastrel
