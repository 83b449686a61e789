#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "notify/dbus_notifier.h"
#include "notify/log.h"
#include "notify/toast.h"
#include "support/notifications.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vastrel::notify {
namespace {

using test::Child;
using test::shown_notifications;
using test::TempDir;

// One application object for the whole test program, as in the tray application; the
// cases that need no desktop opener run without a display too.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "test_notify";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application =
        std::getenv("DISPLAY") ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv);
    (void)application;
}

// Sends one notification and runs the event loop until its answer is handled.
Result<uint32_t> answer_of(DbusNotifier& notifier, const QString& summary, const QString& body,
                           const std::optional<QUrl>& open_uri)
{
    std::optional<Result<uint32_t>> answer;
    notifier.notify(summary, body, open_uri, [&](Result<uint32_t> id) { answer = std::move(id); });
    test::wait_for([&] {
        QCoreApplication::processEvents();
        return answer.has_value();
    });
    return answer.value_or(fail("no answer"));
}

class DbusToast : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !test::have_notification_server()) {
            GTEST_SKIP() << "needs the display, session bus and dunst of scripts/test-desktop";
        }
        ensure_application();
        test::run({"dunstctl", "close-all"});
    }

    // A stand-in for the desktop's opener, first on PATH for the whole test program (Qt
    // remembers the opener it found): it appends each URI it is asked to open to a file,
    // which starts out empty.
    static std::filesystem::path install_opener()
    {
        static const TempDir dir;
        static const std::filesystem::path opened = [] {
            const auto bin = dir.path() / "bin";
            std::filesystem::create_directories(bin);
            std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                                             << (dir.path() / "opened").string() << "'\n";
            std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
            setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
            return dir.path() / "opened";
        }();
        std::filesystem::remove(opened);
        return opened;
    }

    // Clicks the notification dunst shows first, then lets the event loop handle the
    // click until the opener has run.
    static std::string click_and_wait_for_opener(const std::filesystem::path& opened)
    {
        test::run({"dunstctl", "action", "0"});
        test::wait_for([&] {
            QCoreApplication::processEvents();
            return std::filesystem::exists(opened) && test::read_file(opened).ends_with('\n');
        });
        return test::read_file(opened);
    }

    TempDir dir_;
};

TEST_F(DbusToast, ServerShowsTitleAndEscapedBody)
{
    const struct {
        std::string title;
        std::string body;
        std::optional<std::filesystem::path> open_path;
    } cases[] = {
        {"Clip saved (12 s, 4 MB)", "2026-12-13 14.00.00.mp4", "/tmp"},
        {"a<b & \"c\" 1", "x<y & z \xc3\xa9", std::nullopt},
        {"Settings error 2", "Open vastrel.log for the cause.", std::nullopt},
    };
    for (const auto& c : cases) {
        const size_t shown_before = shown_notifications().size();
        show_toast(c.title, c.body, c.open_path);
        std::vector<test::ShownNotification> shown;
        test::wait_for([&] {
            QCoreApplication::processEvents();
            shown = shown_notifications();
            return shown.size() > shown_before;
        });
        ASSERT_GT(shown.size(), shown_before) << c.title;
        EXPECT_EQ(shown.front().app_name, "vastrel");
        EXPECT_EQ(shown.front().summary, c.title);
        EXPECT_EQ(shown.front().body, xml_escape(c.body));
    }
}

TEST_F(DbusToast, DefaultActionOpensThePathWithTheDesktopOpener)
{
    const auto opened = install_opener();
    const auto folder = dir_.path() / "my clips #1";
    std::filesystem::create_directories(folder);
    show_toast("Clip saved (1 s, 0 MB)", "a.mp4", folder);
    EXPECT_EQ(click_and_wait_for_opener(opened), file_uri(folder) + "\n");
}

TEST_F(DbusToast, ActionSignalsFromOtherClientsAreIgnored)
{
    const auto opened = install_opener();
    DbusNotifier notifier(QDBusConnection::sessionBus());
    const auto id = answer_of(notifier, "Clip saved (2 s, 0 MB)", "b.mp4", QUrl("file:///tmp"));
    ASSERT_TRUE(id) << id.error().to_string();

    // Another client claims the notification was clicked; a blocking call behind the
    // signal makes sure the bus has passed it on before the real click.
    auto intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intruder");
    intruder.send(QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                             "ActionInvoked")
                  << *id << QString("default"));
    intruder.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"));
    QDBusConnection::disconnectFromBus("intruder");

    EXPECT_EQ(click_and_wait_for_opener(opened), "file:///tmp\n");
}

// A bus of its own on which nobody provides notifications (and none can be started).
class BusWithoutServer {
public:
    BusWithoutServer()
    {
        const auto config = dir_.path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (dir_.path() / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config.string()});
        test::wait_for([&] { return std::filesystem::exists(dir_.path() / "bus"); });
    }

    std::string address() const { return "unix:path=" + (dir_.path() / "bus").string(); }

private:
    TempDir dir_;
    std::unique_ptr<Child> daemon_;
};

TEST(DbusNotifierWithoutServer, FailsWithTheBusError)
{
    ensure_application();
    BusWithoutServer bus;
    const auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "no-server");
    DbusNotifier notifier(connection);
    const auto id = answer_of(notifier, "t", "b", std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().to_string().find("org.freedesktop.Notifications"), std::string::npos)
        << id.error().to_string();
}

// show_toast talks to the session bus of the process, so the cases without a server
// run in a child of this test program (the disabled test below), one per bus.
TEST(ShowToastWithoutServer, LogsOneWarningAndReturns)
{
    BusWithoutServer bus;
    TempDir dir;
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"bus without a notification server", bus.address()},
        {"no session bus", "unix:path=" + (dir.path() / "no-bus").string()},
    };
    for (const auto& c : cases) {
        const auto log = dir.path() / "log";
        const auto child = test::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=ShowToastWithoutServer.DISABLED_ChildShowsOneToast"},
                                     {{"DBUS_SESSION_BUS_ADDRESS", c.address}, {"VASTREL_TOAST_LOG", log.string()}});
        EXPECT_EQ(child.status, 0) << c.name << "\n" << child.err;
        const std::string lines = test::read_file(log);
        EXPECT_TRUE(lines.starts_with("warning|notification: ")) << c.name << ": " << lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << c.name << ": " << lines;
    }
}

TEST(ShowToastWithoutServer, DISABLED_ChildShowsOneToast)
{
    const char* log_path = std::getenv("VASTREL_TOAST_LOG");
    ASSERT_NE(log_path, nullptr);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%l|%v");
    for (auto target : {log::main, log::app, log::notify}) {
        log::logger(target).sinks().push_back(sink);
    }
    ensure_application();
    show_toast("Clip saved (1 s, 0 MB)", "c.mp4", "/tmp");
    // The failure arrives as the bus's answer; a second line would come right after it.
    test::wait_for([&] {
        QCoreApplication::processEvents();
        return !sink->last_formatted().empty();
    });
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settled) {
        QCoreApplication::processEvents();
    }
    std::ofstream out(log_path);
    for (const auto& line : sink->last_formatted()) {
        out << line;
    }
}

}  // namespace
}  // namespace vastrel::notify
