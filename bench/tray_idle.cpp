// The tray application idle on a still desktop with the default configuration: the
// process's CPU, the time one controller tick takes, and the anonymous resident memory
// above the backlog's payload once the backlog is full. Run it inside a desktop where
// nothing moves, e.g. bench/tray-idle-figures.
//
//   bench_tray_idle [measured seconds] [seconds to fill the backlog first]   (60 124)
//
// The controller runs on Qt's event loop exactly as in the program; the tick is timed
// around the controller's own work.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/controller/app_controller.h"
#include "app/desktop/qt_event_loop.h"
#include "config/config.h"
#include "core/backlog.h"
#include "core/freed_memory.h"
#include "ff/log.h"
#include "notify/log.h"
#include "support/process_usage.h"

namespace {

using namespace vastrel;
using bench::anonymous_resident_bytes;
using bench::cpu_seconds;

}  // namespace

int main(int argc, char** argv)
{
    const int measured_seconds = argc > 1 ? std::stoi(argv[1]) : 60;
    const int fill_seconds = argc > 2 ? std::stoi(argv[2]) : 124;
    limit_allocator_arenas();  // as the program does
    log::init_logging(log_file_path());
    ff::install_log_bridge();

    auto loop = QtEventLoop::create();
    if (!loop) {
        std::fprintf(stderr, "%s\n", loop.error().to_string().c_str());
        return 1;
    }
    const auto config_path = std::filesystem::temp_directory_path() / "bench_tray_idle.toml";
    std::filesystem::remove(config_path);  // recreated with the default text
    auto channel = std::make_shared<AppEventChannel>([] {});
    ControllerServices services = desktop_services();
    services.quit = [&loop] { (*loop)->quit(); };
    AppController controller(config_path, channel, std::move(services));
    controller.start();

    int ticks = 0;
    double cpu_start = 0;
    std::vector<double> tick_ms;
    uint64_t rss = 0;
    uint64_t payload = 0;
    double cpu_used = 0;
    (*loop)->run(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            controller.tick();
            controller.drain_events();
            const auto end = std::chrono::steady_clock::now();
            ++ticks;
            if (ticks == fill_seconds) {
                cpu_start = cpu_seconds();
            } else if (ticks > fill_seconds) {
                tick_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
            if (ticks == fill_seconds + measured_seconds) {
                cpu_used = cpu_seconds() - cpu_start;
                rss = anonymous_resident_bytes();
                if (controller.recording()) {
                    payload = backlog_bytes(*controller.recording()->backlog());
                }
                controller.quit();
            }
        },
        [] {});
    if (!controller.recording() || tick_ms.empty()) {
        std::fprintf(stderr, "the recording did not run through\n");
        return 1;
    }
    std::sort(tick_ms.begin(), tick_ms.end());
    double sum = 0;
    for (double ms : tick_ms) {
        sum += ms;
    }
    std::printf("idle %d s after %d s: CPU %.2f %% of one core; tick mean %.3f ms, median %.3f ms, max %.3f ms; "
                "RssAnon %.1f MB, backlog %.1f MB, RssAnon above the backlog %.1f MB\n",
                measured_seconds, fill_seconds, 100.0 * cpu_used / measured_seconds, sum / tick_ms.size(),
                tick_ms[tick_ms.size() / 2], tick_ms.back(), rss / 1e6, payload / 1e6, (rss - payload) / 1e6);
    controller.shut_down();
    std::filesystem::remove(config_path);
    return 0;
}
