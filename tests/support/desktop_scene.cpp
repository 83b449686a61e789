#include "support/desktop_scene.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vastrel::test {

ClipSetup::ClipSetup(const std::string& settings) : dir_(make_temp_dir("vastrel-clip"))
{
    std::filesystem::create_directories(clips());
    // The stream closes when the constructor returns, so the file is complete before run_clip can
    // name it. Settings that come before a header of their own join the [output] table.
    std::ofstream file(config());
    file << "[output]\ndir = '" << clips().string() << "'\n" << settings;
}

ClipSetup::~ClipSetup()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::filesystem::path> ClipSetup::clip_files() const
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(clips())) {
        files.push_back(entry.path());
    }
    return files;
}

Finished ClipSetup::run_clip(int seconds, bool sound, const EnvChanges& env) const
{
    std::vector<std::string> argv{VASTREL_BINARY, "--clip", std::to_string(seconds), config().string()};
    if (sound) {
        argv.push_back("sound");
    }
    return run(argv, env);
}

Tone::Tone(double frequency, const std::string& sink, double seconds, const std::string& application)
    : dir_(make_temp_dir("vastrel-tone"))
{
    const auto wav = dir_ / "tone.wav";
    const auto made = run({"sox", "-q", "-n", "-r", "48000", "-c", "2", wav.string(), "synth",
                           std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.3"});
    if (made.status != 0) {
        throw std::runtime_error("sox failed: " + made.err);
    }
    // A short buffer, as real players use: with paplay's default of seconds the null
    // sink renders far ahead and its monitor delivers in late bursts.
    std::vector<std::string> argv{"paplay", "--latency-msec=20"};
    if (!sink.empty()) {
        argv.push_back("--device=" + sink);
    }
    if (!application.empty()) {
        argv.push_back("--client-name=" + application);
    }
    argv.push_back(wav.string());
    player_ = std::make_unique<Child>(argv);
    // Let the stream reach the server before recording starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

Tone::~Tone()
{
    // The player goes first, because the file it was started on is in the folder removed next.
    player_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

MovingPicture::MovingPicture()
    : player_({"ffplay", "-hide_banner", "-loglevel", "error", "-an", "-left", "0", "-top", "0", "-f", "lavfi",
               "-i", "testsrc2=size=1280x720:rate=60"})
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

std::string saved_line(const std::string& log)
{
    for (const auto& line : lines_of(log)) {
        if (line.find("[INFO] saved ") != std::string::npos) {
            return line;
        }
    }
    // No match gives an empty string; with several matches the first one wins.
    return {};
}

}  // namespace vastrel::test
