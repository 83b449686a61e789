/*
 * Turns the session type and the video settings into a running capture plus a description of what
 * it records. The X11 path lists the monitors, settles on one and then opens a window,
 * focus-following or plain monitor capture for it; the Wayland path gets a screen or window from
 * the portal and takes its pictures from PipeWire. The Wayland path also carries a token from one
 * session to the next in a one-line file, read before the portal is opened and replaced once the
 * portal has answered. Capture failures go back to the caller, while trouble with replacing or
 * removing a token is only logged there.
 */
#include "pipeline/screen_source.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "config/state_dir.h"
#include "notify/log.h"
#include "video/wayland/pipewire_screen_stream.h"
#include "video/wayland/portal_screencast.h"

namespace vastrel {
namespace {

// Both branches share one flag, so only the first call in the process logs; a later call with
// another session type stays silent.
void log_capture_once(video::SessionType session)
{
    static std::once_flag logged;
    std::call_once(logged, [session] {
        if (session == video::SessionType::wayland) {
            log::info(log::pipeline,
                      "screen capture: {} session, the ScreenCast desktop portal and PipeWire; the desktop's "
                      "chooser picks the screen (or, with [video] window set, the window), [video] monitor, "
                      "follow_focus and the window's name are not used",
                      video::session_type_name(session));
        } else {
            log::info(log::pipeline, "screen capture: {} session, grabs of the X screen",
                      video::session_type_name(session));
        }
    });
}

// The window [video] window names; until one matches, black pictures of the configured
// monitor's size.
Result<ScreenSource> open_x11_window(const Video& settings, const video::MonitorInfo& fallback)
{
    auto capture = video::ScreenCapture::create_window(fallback.display, settings.window, fallback.width,
                                                       fallback.height, settings.cursor, settings.fps);
    if (!capture) {
        return std::unexpected(std::move(capture).error().context(fmt::format("the window \"{}\"", settings.window)));
    }
    // Starting from a copy of the monitor keeps its adapter, which callers use to pick an encoder.
    video::MonitorInfo source = fallback;
    source.name = fmt::format("Window \"{}\"", settings.window);
    // The size is read back from the capture because a window has its own: an 800x600 window on a
    // 1920x1080 monitor gives 800x600.
    source.width = capture->width();
    source.height = capture->height();
    source.hdr_white_nits.reset();
    return ScreenSource{std::move(*capture), std::move(source)};
}

// A named window wins over follow_focus, which wins over the plain monitor. The monitor index is
// settled first because all three need it: the first two take that monitor as their fallback.
Result<ScreenSource> open_x11_monitor(const Video& settings)
{
    auto monitors = video::enumerate_monitors();
    if (!monitors) {
        return std::unexpected(monitors.error());
    }
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& monitor = (*monitors)[i];
        log::info(log::pipeline, "monitor {}: {} on {}", i, video::monitor_description(monitor),
                  monitor.adapter_description);
    }
    std::size_t chosen = settings.monitor;
    // Indices count from 0 in the order logged above: with two monitors, 2 warns and becomes 0. An
    // empty list puts every index out of range, so the check for it can sit inside this branch.
    if (settings.monitor >= monitors->size()) {
        log::warn(log::pipeline, "monitor {} does not exist, the primary monitor is used", settings.monitor);
        if (monitors->empty()) {
            return fail("no monitor is attached");
        }
        chosen = 0;
    }
    const video::MonitorInfo& monitor = (*monitors)[chosen];
    if (!settings.window.empty()) {
        return open_x11_window(settings, monitor);
    }
    if (settings.follow_focus) {
        auto capture = video::ScreenCapture::create_following_focus(*monitors, monitor, settings.cursor, settings.fps);
        if (!capture) {
            return std::unexpected(capture.error());
        }
        // Only name and size are replaced; adapter and HDR white stay those of the chosen monitor,
        // whichever one has the focus.
        video::MonitorInfo source = monitor;
        source.name = "Monitor with the focus";
        source.width = capture->width();
        source.height = capture->height();
        return ScreenSource{std::move(*capture), std::move(source)};
    }
    auto capture = video::ScreenCapture::create(monitor, settings.cursor, settings.fps);
    if (!capture) {
        return std::unexpected(capture.error());
    }
    return ScreenSource{std::move(*capture), monitor};
}

Result<ScreenSource> open_shared_screen(const Video& settings, std::stop_token stop)
{
    const bool window = !settings.window.empty();
    // A kept screen would be shared again without the chooser, also when a window is wanted.
    const auto token_path = window ? window_share_token_path() : screen_share_token_path();
    // Without a kept token `restore_token` is empty, and the portal has no earlier choice to
    // restore.
    const video::ScreenCastRequest request{
        .source = window ? video::ShareSource::window : video::ShareSource::monitor,
        .cursor = settings.cursor,
        .restore_token = read_screen_share_token(token_path)};
    auto portal = video::PortalScreenCast::open(request, stop);
    if (!portal) {
        return std::unexpected(std::move(portal).error());
    }
    // Single use: each session hands out the token for the next.
    if (auto kept = keep_screen_share_token(token_path, portal->restore_token()); !kept) {
        log::warn(log::pipeline, "the screen choice is not kept: {}", kept.error().to_string());
    }
    // The portal is moved away here, so its token has to be read before. Storing the token first
    // also means that the new one is kept even if the stream then fails to open.
    auto capture = video::open_pipewire_screen_stream(std::move(*portal), settings.fps, stop);
    if (!capture) {
        return std::unexpected(std::move(capture).error().context("the shared screen"));
    }
    video::MonitorInfo monitor;
    monitor.width = capture->width();
    monitor.height = capture->height();
    monitor.name = fmt::format("{} ({}x{})", window ? "Shared window" : "Shared screen", monitor.width, monitor.height);
    // The compositor does not say which adapter shows the screen: the first one that
    // encodes is as good as any, the CPU last.
    auto adapters = video::enumerate_adapters();
    // A failed or empty listing is no error: the default-constructed adapter then stays in place.
    if (adapters && !adapters->empty()) {
        monitor.adapter = adapters->front();
    }
    monitor.adapter_description = monitor.adapter.is_cpu() ? "CPU" : monitor.adapter.description;
    return ScreenSource{std::move(*capture), std::move(monitor)};
}

}  // namespace

// Anything but Wayland takes the X11 path, which has no chooser to wait for and so is not given
// `stop`.
Result<ScreenSource> open_screen_source(video::SessionType session, const Video& settings, std::stop_token stop)
{
    log_capture_once(session);
    if (session == video::SessionType::wayland) {
        return open_shared_screen(settings, std::move(stop));
    }
    return open_x11_monitor(settings);
}

std::filesystem::path screen_share_token_path() { return state_dir() / "screen-share-token"; }
std::filesystem::path window_share_token_path() { return state_dir() / "window-share-token"; }

void forget_screen_share_choice()
{
    // Each file is handled on its own, so a failure with the first does not spare the second.
    for (const auto& path : {screen_share_token_path(), window_share_token_path()}) {
        if (auto forgotten = keep_screen_share_token(path, std::nullopt); !forgotten) {
            log::warn(log::pipeline, "the screen choice could not be forgotten: {}", forgotten.error().to_string());
        }
    }
}

std::optional<std::string> read_screen_share_token(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::string token;
    // A missing or unreadable file and an empty first line all count as no token; anything after
    // the first line is ignored.
    if (!std::getline(file, token) || token.empty()) {
        return std::nullopt;
    }
    return token;
}

Result<> keep_screen_share_token(const std::filesystem::path& path, const std::optional<std::string>& token)
{
    std::error_code error;
    if (!token) {
        // Removing a file that does not exist sets no error, so forgetting twice succeeds.
        std::filesystem::remove(path, error);
        if (error) {
            return fail("remove {}: {}", path.string(), error.message());
        }
        return {};
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return fail("create {}: {}", path.parent_path().string(), error.message());
    }
    // Written beside and renamed, so that a crash leaves the old token or the new one.
    const auto written = path.string() + ".new";
    {
        // Truncating discards a leftover from an interrupted write, and the inner scope closes the
        // file before it is renamed.
        std::ofstream file(written, std::ios::trunc);
        file << *token << '\n';
        // The flush brings out write errors, such as a full disk, which the destructor would
        // swallow.
        if (!file.flush()) {
            return fail("write {}", written);
        }
    }
    // It lets this program record the screen without asking: for the user's eyes only.
    std::filesystem::permissions(written, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 error);
    // The rename replaces an existing token in one step; both names share a folder, so they are on
    // the same file system, as a rename requires.
    std::filesystem::rename(written, path, error);
    if (error) {
        return fail("rename {}: {}", written, error.message());
    }
    return {};
}

}  // namespace vastrel
