/*
 * Connects the tray menu to the controller in both directions. The id of a chosen item is looked
 * up in the menu's table, and its action becomes a controller request, a shell call or a set of
 * configuration edits. The other way, the configuration and the device lists are synced into the
 * one `menu_`, which is then handed to the facility to draw. The device watch uses that same path
 * when the attached devices change, and may also restart a running recording.
 */
#include "app/tray/tray.h"

#include <system_error>

#include "app/controller/app_controller.h"
#include "app/tray/menu_edits.h"
#include "app/tray/program_edits.h"
#include "app/tray/tray_status.h"
#include "config/config_file.h"
#include "notify/log.h"
#include "notify/toast.h"

namespace vastrel {

Tray::Tray(AppController& controller, std::unique_ptr<TrayFacility> facility, std::unique_ptr<DesktopShell> shell,
           DeviceSource devices)
    : controller_(controller), facility_(std::move(facility)), shell_(std::move(shell)), devices_(std::move(devices))
{
    // At this point the menu has its fixed items only, with every mark off; the first sync or
    // device watch fills in the rest.
    facility_->show_menu(menu_);
}

void Tray::set_recording(bool recording)
{
    recording_ = recording;
    facility_->set_image(tray_icon_pixels(recording));
    update_tooltip();
}

void Tray::update_tooltip()
{
    std::optional<BacklogPlace> place;
    if (const Recording* recording = controller_.recording()) {
        if (const auto backlog = recording->backlog()) {
            // A folder that has ended counts as no folder, so the tooltip then describes the
            // backlog as held in memory. Without a recording or a backlog, `place` stays empty and
            // the tooltip has no such line.
            const auto& folder = backlog->folder();
            place = BacklogPlace{folder && !folder->ended() ? std::optional(folder->path()) : std::nullopt,
                                 backlog_bytes(*backlog)};
        }
    }
    std::string text = tooltip_text(recording_, process_memory_bytes(), controller_.config(), place);
    // `last_tooltip_` has no value at first, so the first text always reaches the facility. Later
    // calls pass on only text that differs.
    if (text == last_tooltip_) {
        return;
    }
    facility_->set_tooltip(text);
    last_tooltip_ = std::move(text);
}

void Tray::show(const Config& config, const DeviceLists& devices)
{
    // The sync must come first, because the facility draws whatever `menu_` holds when it is
    // called.
    menu_.sync(config, devices);
    facility_->show_menu(menu_);
}

void Tray::sync(const Config& config) { show(config, current_devices()); }

DeviceLists Tray::current_devices() const
{
    DeviceLists devices = devices_();
    // Only the text is replaced, never the presence: whether the source set `shared_screen`
    // decides if the menu gets its shared screen items.
    if (devices.shared_screen) {
        const Recording* recording = controller_.recording();
        *devices.shared_screen = recording != nullptr ? recording->monitor_name() : "No screen is shared";
    }
    return devices;
}

void Tray::watch_devices()
{
    const DeviceLists devices = current_devices();
    std::vector<std::string> observation = device_observation(devices);
    if (observation == device_list_) {
        return;
    }
    device_list_ = std::move(observation);
    // Shows the same lists that were just compared instead of asking the source again, so the menu
    // matches the stored observation. This comes before the checks below because the menu must
    // follow the devices even when nothing is recorded.
    show(controller_.config(), devices);

    const Recording* recording = controller_.recording();
    // A recorded window, or the monitor with the focus, is followed by the capture itself.
    const Video& video = controller_.config().video;
    if (recording == nullptr || !video.window.empty() || video.follow_focus) {
        return;
    }
    const RecordedMonitor recorded{
        .name = recording->monitor_name(),
        .hdr = recording->monitor_hdr(),
        .sdr_white_nits = recording->sdr_white_nits(),
    };
    if (auto reason = monitor_restart_reason(devices.monitors, controller_.config().video.monitor, recorded)) {
        log::info(log::app, "{}", *reason);
        controller_.restart_pipeline();
    }
}

void Tray::perform(std::string_view id)
{
    // An unknown id, such as that of a device item replaced by a rebuild in the meantime, is
    // ignored.
    if (const MenuAction* action = menu_.find_action(id)) {
        // A copy: the action may rebuild the menu, and with it the entry table.
        perform(MenuAction(*action));
    }
}

void Tray::perform(const MenuAction& action)
{
    using namespace menu_action;
    if (std::holds_alternative<SaveClip>(action)) {
        controller_.request_save();
    } else if (std::holds_alternative<SaveLastSeconds>(action)) {
        controller_.request_save(configured_last_seconds(controller_.config()));
    } else if (std::holds_alternative<SaveScreenshot>(action)) {
        controller_.request_screenshot();
    } else if (std::holds_alternative<OpenClipFolder>(action)) {
        open_clip_folder();
    } else if (std::holds_alternative<OpenConfig>(action)) {
        shell_->open_config_file(controller_.config_path());
    } else if (std::holds_alternative<ReloadConfig>(action)) {
        controller_.apply_config(true);
    } else if (std::holds_alternative<RestoreDefaultConfig>(action)) {
        restore_defaults();
    } else if (std::holds_alternative<ChooseScreenAgain>(action)) {
        controller_.choose_screen_again();
    } else if (std::holds_alternative<Quit>(action)) {
        // Whatever is not a direct command is offered to the two edit functions in turn, and an
        // action for which both return nothing has no effect. They are given the menu's own name
        // lists because microphone and program actions carry only an index into them.
        controller_.quit();
    } else if (auto edits = menu_edits(action, controller_.config(), menu_.microphone_names())) {
        controller_.apply_config_edits(*edits);
    } else if (auto program_choice = program_edits(action, controller_.config().audio, menu_.programs())) {
        controller_.apply_config_edits(*program_choice);
    }
}

void Tray::open_clip_folder()
{
    const std::filesystem::path folder = output_dir(controller_.config());
    std::error_code ignored;
    // The folder may not exist yet. A failure to create it is ignored, and the shell is asked to
    // open the path all the same.
    std::filesystem::create_directories(folder, ignored);
    shell_->open_folder(folder);
}

void Tray::restore_defaults()
{
    // Events are held only while the question is open and released before the answer is looked at,
    // so both answers leave the controller running normally.
    controller_.hold_events(true);
    const bool confirmed = shell_->confirm_restore_defaults();
    controller_.hold_events(false);
    if (!confirmed) {
        return;
    }
    // The file is replaced first and applied afterwards. On failure the function returns before
    // applying, so the configuration in use stays as it was.
    if (auto restored = vastrel::restore_default_config(controller_.config_path()); !restored) {
        log::error(log::app, "restore default configuration: {}", restored.error().to_string());
        notify::show_toast("The configuration could not be replaced", "Open vastrel.log for the cause.");
        return;
    }
    controller_.apply_config(false);
}

}  // namespace vastrel
