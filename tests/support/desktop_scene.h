#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vastrel::test {

// A folder with a configuration file whose clips go to its own "clips" folder.
class ClipSetup {
public:
    // `settings` is appended to the file after the [output] section.
    explicit ClipSetup(const std::string& settings = "");
    ~ClipSetup();

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path config() const { return dir_ / "config.toml"; }
    std::filesystem::path clips() const { return dir_ / "clips"; }
    std::vector<std::filesystem::path> clip_files() const;

    // Runs `vastrel --clip seconds config [sound]`.
    Finished run_clip(int seconds, bool sound = false, const EnvChanges& env = {}) const;

private:
    std::filesystem::path dir_;
};

// A sine tone of `frequency` Hz played into a PulseAudio sink (the default output
// when `sink` is empty) for as long as the object lives, by a program that calls itself
// `application` (paplay's own name when empty).
class Tone {
public:
    Tone(double frequency, const std::string& sink = "", double seconds = 120, const std::string& application = "");
    ~Tone();

private:
    std::filesystem::path dir_;
    std::unique_ptr<Child> player_;
};

// A moving test picture in a window at the top left of the display.
class MovingPicture {
public:
    MovingPicture();

private:
    Child player_;
};

// The path named by the clip mode's "saved … s, backlog … bytes, {path}" line, if any.
std::string saved_line(const std::string& log);

}  // namespace vastrel::test
