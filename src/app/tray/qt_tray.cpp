#include "app/tray/qt_tray.h"

#include <map>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vastrel {

// The Qt objects stay keyed by item id, so that a menu update only adds, removes or
// re-marks what changed, also while the menu is open.
struct QtTray::State {
    std::function<void(std::string)> on_chosen;
    QMenu root;
    QSystemTrayIcon icon;
    std::map<std::string, QAction*> actions;  // every item but submenus, owned by `root`
    std::map<std::string, QMenu*> submenus;   // owned by `root`

    QAction* action_for(const MenuItem& item)
    {
        if (item.kind == MenuItemKind::submenu) {
            auto [at, added] = submenus.try_emplace(item.id, nullptr);
            if (added) {
                at->second = new QMenu(QString::fromStdString(item.label), &root);
            }
            return at->second->menuAction();
        }
        auto [at, added] = actions.try_emplace(item.id, nullptr);
        if (added) {
            at->second = new QAction(QString::fromStdString(item.label), &root);
            if (item.kind == MenuItemKind::separator) {
                at->second->setSeparator(true);
            } else {
                at->second->setCheckable(item.kind == MenuItemKind::check);
                QObject::connect(at->second, &QAction::triggered, at->second,
                                 [this, id = item.id] { on_chosen(id); });
            }
        }
        return at->second;
    }

    // Makes `menu` hold exactly the actions of `items`, in their order.
    void fill(QMenu& menu, const std::vector<MenuItem>& items)
    {
        QList<QAction*> wanted;
        for (const MenuItem& item : items) {
            QAction* action = action_for(item);
            if (item.kind == MenuItemKind::check) {
                action->setChecked(item.checked);
            } else if (item.kind == MenuItemKind::submenu) {
                fill(*submenus.at(item.id), item.children);
            }
            wanted.push_back(action);
        }
        for (QAction* present : menu.actions()) {
            if (!wanted.contains(present)) {
                menu.removeAction(present);
            }
        }
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            const QList<QAction*> present = menu.actions();
            if (present.value(i) != wanted[i]) {
                // Moves the action when the menu has it already.
                menu.insertAction(present.value(i), wanted[i]);
            }
        }
    }

    // Drops the Qt objects of items that the menu no longer has.
    void forget_missing(const TrayMenu& menu)
    {
        std::map<std::string, bool> present;
        auto collect = [&](auto& self, const std::vector<MenuItem>& items) -> void {
            for (const MenuItem& item : items) {
                present[item.id] = true;
                self(self, item.children);
            }
        };
        collect(collect, menu.items());
        std::erase_if(actions, [&](auto& entry) {
            if (present.contains(entry.first)) {
                return false;
            }
            entry.second->deleteLater();
            return true;
        });
        std::erase_if(submenus, [&](auto& entry) {
            if (present.contains(entry.first)) {
                return false;
            }
            entry.second->deleteLater();
            return true;
        });
    }
};

Result<std::unique_ptr<QtTray>> QtTray::create(std::function<void(std::string id)> on_chosen)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return fail("the tray icon needs the application object of the UI thread");
    }
    auto state = std::make_unique<State>();
    state->on_chosen = std::move(on_chosen);
    state->icon.setContextMenu(&state->root);
    std::unique_ptr<QtTray> tray(new QtTray(std::move(state)));
    // Shown grey from the start: nothing records yet.
    tray->set_image(tray_icon_pixels(false));
    tray->state_->icon.show();
    return tray;
}

QtTray::QtTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

QtTray::~QtTray() { state_->icon.hide(); }

void QtTray::show_menu(const TrayMenu& menu)
{
    state_->fill(state_->root, menu.items());
    state_->forget_missing(menu);
}

void QtTray::set_image(const TrayIconPixels& pixels)
{
    const QImage image(pixels.data(), tray_icon_size, tray_icon_size, tray_icon_size * 4, QImage::Format_RGBA8888);
    // The copy detaches the image from `pixels`, which the caller may drop.
    state_->icon.setIcon(QIcon(QPixmap::fromImage(image.copy())));
}

void QtTray::set_tooltip(const std::string& text) { state_->icon.setToolTip(QString::fromStdString(text)); }

}  // namespace vastrel
