#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include "core/error.h"

namespace vastrel {

// The tray application's save methods on the session bus (names in dbus_save_names.h),
// so that a desktop keyboard shortcut, a script or a launcher can save through
// `vastrel --save`. A call is answered only when the clip is written or refused, so
// the caller learns the path or the reason.
//
// The name is asked for without queueing and without replacing an owner: the
// single-instance lock decides which process is the program, and a second one that
// slipped past it (another runtime folder) leaves the name to the first.
//
// Threads: UI thread only. QtDBus delivers calls through the event loop; the request
// function may answer at once or later, but on the UI thread.
class DbusSaveService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.vastrel.vastrel")

public:
    using Answer = std::function<void(Result<std::filesystem::path>)>;
    // Asks for a save of the whole backlog (none) or of its last seconds.
    using SaveRequest = std::function<void(std::optional<uint32_t> last_seconds, Answer answer)>;
    // Asks for a screenshot of the newest recorded picture.
    using ScreenshotRequest = std::function<void(Answer answer)>;

    // Registers the object and takes the name; fails when there is no session bus or
    // the name is owned already. The service answers calls while it lives.
    static Result<std::unique_ptr<DbusSaveService>> publish(SaveRequest request, ScreenshotRequest screenshot);
    ~DbusSaveService() override;

public slots:
    QString Save();
    QString SaveLast(uint seconds);
    QString Screenshot();

private:
    DbusSaveService(QDBusConnection bus, SaveRequest request, ScreenshotRequest screenshot);
    // Answers the current call once `ask` hands its answer back.
    void answer_later(const std::function<void(Answer)>& ask);

    QDBusConnection bus_;
    const SaveRequest request_;
    const ScreenshotRequest screenshot_;
};

}  // namespace vastrel
