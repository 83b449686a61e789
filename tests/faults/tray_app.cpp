/*
 * Drives one run of the tray program out of a temporary folder that is removed with the object.
 * start() must come before anything that touches the process, and the waits for a recording or a
 * save read the log again until the expected line appears. A save is judged by comparing the log
 * before and after the key press.
 */
#include "tray_app.h"

#include <fstream>
#include <regex>

#include "fault_tools.h"
#include "support/key_presses.h"
#include "support/wait_for.h"

namespace vastrel::test {

TrayApp::TrayApp(const std::string& settings) : dir_(make_temp_dir("vastrel-tray"))
{
    std::filesystem::create_directories(clips());
    write_text(config(), "[output]\ndir = '" + clips().string() + "'\nfilename = \"kept-%H-%M-%S\"\n" + settings);
}

TrayApp::~TrayApp()
{
    // Null when start() was never called or quit() has already collected the process.
    if (program_) {
        program_->terminate();
    }
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

bool TrayApp::start(bool drop_access_override, const EnvChanges& env)
{
    std::vector<std::string> argv{VASTREL_BINARY, config().string()};
    program_ = std::make_unique<Child>(drop_access_override ? without_access_override(argv) : argv, env);
    return wait_for_log("[INFO] recording ");
}

bool TrayApp::wait_for_log(const std::string& text, int count) const
{
    return wait_for([&] { return count_of(log(), text) >= count; });
}

std::filesystem::path TrayApp::save()
{
    // Counted before the key press, so that earlier saves don't end the wait: with two saved lines
    // already there, it takes a third one or a new error.
    const std::string before = log();
    const int saved = count_of(before, "[INFO] saved ");
    const int failed = count_of(before, "[ERROR] save: ");
    press_keys({"key", "alt+F10"});
    wait_for([&] {
        const std::string now = log();
        return count_of(now, "[INFO] saved ") > saved || count_of(now, "[ERROR] save: ") > failed;
    });
    const auto clips = saved_clips(log());
    return static_cast<int>(clips.size()) > saved ? clips.back() : std::filesystem::path();
}

Finished TrayApp::quit()
{
    // The process is released here, so log() and program() must not be called afterwards.
    Finished finished = program_->terminate();
    program_.reset();
    return finished;
}

std::vector<std::filesystem::path> saved_clips(const std::string& log)
{
    // For example, "[INFO] saved 9.8 s to /tmp/a.mp4" yields /tmp/a.mp4.
    static const std::regex saved(R"(\[INFO\] saved \d+\.\d s to (.+\.mp4)$)");
    std::vector<std::filesystem::path> clips;
    for (const auto& line : lines_of(log)) {
        std::smatch match;
        if (std::regex_search(line, match, saved)) {
            clips.emplace_back(match[1].str());
        }
    }
    return clips;
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace vastrel::test
