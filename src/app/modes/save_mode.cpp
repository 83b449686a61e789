#include "app/modes/save_mode.h"

#include <cstdio>

#include <QCoreApplication>
#include <QtGlobal>

#include "app/desktop/dbus_save_client.h"

namespace vastrel {

Result<> run_save_mode(const SaveMode& mode)
{
    // QtDBus wants an application object; no event loop runs, the call blocks.
    int argc = 1;
    char name[] = "vastrel";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    // Standard error carries the answer alone: Qt's own warnings stay out of it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    auto path = mode.screenshot ? ask_running_program_for_screenshot() : ask_running_program_to_save(mode.last_seconds);
    if (!path) {
        return std::unexpected(std::move(path).error());
    }
    std::fputs((*path + "\n").c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        return fail("standard output cannot be written");
    }
    return {};
}

}  // namespace vastrel
