#include "app/tray/qt_desktop_shell.h"

#include <array>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vastrel {
namespace {

// Plain-text editors of the common desktops, tried in this order when nothing is
// registered for the file.
constexpr std::array<const char*, 9> text_editors{
    "gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "pluma", "xed", "featherpad", "leafpad",
};

QString native(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void open_in_text_editor(const QString& file)
{
    for (const char* editor : text_editors) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(editor));
        if (!program.isEmpty()) {
            QProcess::startDetached(program, {file});
            return;
        }
    }
}

}  // namespace

void QtDesktopShell::open_folder(const std::filesystem::path& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(native(folder)));
}

void QtDesktopShell::open_config_file(const std::filesystem::path& file)
{
    // xdg-open may run the editor in the foreground and end with it, so its end is
    // awaited by the event loop, not here. It exits non-zero when no program opens the
    // file.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({native(file)});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, path = native(file)](int exit_code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exit_code != 0) {
                             open_in_text_editor(path);
                         }
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, path = native(file)](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            open_in_text_editor(path);
            opener->deleteLater();
        }
    });
    opener->start();
}

bool QtDesktopShell::confirm_restore_defaults()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("vastrel"),
                    QStringLiteral("The configuration will be replaced by the default configuration. Replace it?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const int answer = box.exec();
    return answer == QMessageBox::Yes;
}

}  // namespace vastrel
