/*
 * Checks that the Qt tray shows what the menu model holds and reports clicks by item id. The Qt
 * menu and the model are both turned into the same text lines and compared as a whole. The test
 * runs the cycle of the tray: sync the model with configuration and devices, show it, trigger an
 * item, look the reported id up in the model, then sync and show again after a change. The Qt
 * application has to exist before the tray is created.
 */
#include "app/tray/qt_tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "menu_lines.h"

namespace vastrel {
namespace {

// Menus need the application object; the offscreen platform needs no display.
QApplication& application()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static like the application.
    static int argc = 1;
    static char name[] = "test_tray";
    static char* argv[] = {name, nullptr};
    // Qt reads the platform when the application is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

QMenu* root_menu()
{
    // Finds the tray's menu from outside by taking the first menu without a parent; this works as
    // long as the submenus have parents.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (menu != nullptr && menu->parent() == nullptr) {
            return menu;
        }
    }
    return nullptr;
}

// The menu as Qt holds it, in the notation of the model's lines.
void describe(const QMenu& menu, int depth, std::vector<std::string>& lines)
{
    for (QAction* action : menu.actions()) {
        // The order of the tests decides the kind: a separator first, then anything with a
        // submenu, then check items, and what remains is a command.
        const MenuItemKind kind = action->isSeparator()      ? MenuItemKind::separator
                                  : action->menu() != nullptr ? MenuItemKind::submenu
                                  : action->isCheckable()     ? MenuItemKind::check
                                                              : MenuItemKind::command;
        lines.push_back(test::menu_line(depth, kind, action->text().toStdString(), action->isChecked()));
        if (action->menu() != nullptr) {
            describe(*action->menu(), depth + 1, lines);
        }
    }
}

std::vector<std::string> lines_of(const QMenu& menu)
{
    std::vector<std::string> lines;
    describe(menu, 0, lines);
    return lines;
}

// Searches depth first and returns the first match, so a label that occurs twice, such as "Off",
// gives the earlier one.
QAction* find_action(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = find_action(*action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

TEST(QtTrayTest, ShowsTheModelAndFollowsItsChanges)
{
    application();
    std::vector<std::string> chosen;
    // The callback holds a reference to chosen, which is therefore declared before the tray and
    // outlives it.
    auto tray = QtTray::create([&](std::string id) { chosen.push_back(std::move(id)); });
    ASSERT_TRUE(tray.has_value()) << tray.error().to_string();
    QMenu* root = root_menu();
    ASSERT_NE(root, nullptr);

    TrayMenu menu = TrayMenu::build();
    Config config;
    // Part of a name is enough and case doesn't matter, so this selects "Microphone (USB Audio
    // Device)".
    config.audio.mic_device = "usb";
    const DeviceLists devices{.monitors = {},
                              .microphones = {"Microphone (Onboard Audio)", "Microphone (USB Audio Device)"}};
    menu.sync(config, devices);
    (*tray)->show_menu(menu);
    EXPECT_EQ(lines_of(*root), test::menu_lines(menu.items()));

    QAction* usb = find_action(*root, "Microphone (USB Audio Device)");
    QAction* two_minutes = find_action(*root, "2 minutes");
    ASSERT_NE(usb, nullptr);
    ASSERT_NE(two_minutes, nullptr);
    EXPECT_TRUE(usb->isChecked());

    // A click reports the item's id, whatever Qt did to the mark.
    two_minutes->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    // The id means something only to the model that was shown; 2 minutes comes back as 120
    // seconds.
    const MenuAction* action = menu.find_action(chosen[0]);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(*action, MenuAction{menu_action::BacklogSeconds{120}});

    // The USB microphone goes: its item goes, the other items stay the same objects and
    // the marks follow the configuration again.
    config.backlog.seconds = 300;
    menu.sync(config, DeviceLists{.monitors = {}, .microphones = {"Microphone (Onboard Audio)"}});
    (*tray)->show_menu(menu);
    EXPECT_EQ(lines_of(*root), test::menu_lines(menu.items()));
    // Compares pointers: the action must be the same object, not a new one with the same text.
    EXPECT_EQ(find_action(*root, "2 minutes"), two_minutes);
    EXPECT_FALSE(two_minutes->isChecked());
    EXPECT_TRUE(find_action(*root, "5 minutes")->isChecked());
    EXPECT_EQ(find_action(*root, "Microphone (USB Audio Device)"), nullptr);
}

}  // namespace
}  // namespace vastrel
