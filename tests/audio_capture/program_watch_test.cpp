// The programs playing now, as the tray's System audio menu lists them: through the
// device watch's one connection, by name, without this process's own sounds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/pulse/pulse_source_watch.h"
#include "audio_capture/audio_test_support.h"
#include "support/desktop_scene.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

TEST(PulseProgramWatch, ListsThePlayingProgramsByNameButNotOurOwn)
{
    if (!pulse_available()) {
        GTEST_SKIP() << "needs the test desktop's sound server";
    }
    audio::PulseSourceWatch watch("vastrel-watch-test");
    TonePlayer own("desktop");  // this process, as the confirmation sound
    const auto shown_names = [&](const std::vector<std::string>& expected) {
        std::vector<std::string> names;
        for (int i = 0; i < 100 && names != expected; ++i) {
            own.play_silence(100ms);
            names.clear();
            for (const auto& program : watch.playing_programs()) {
                names.push_back(audio::shown_name(program));
            }
        }
        return names;
    };
    {
        Tone voice(440, "", 30, "Voice Chat");
        Tone player(660, "", 30, "alpha player");
        const std::vector<std::string> both{"alpha player", "Voice Chat"};
        EXPECT_EQ(shown_names(both), both);
    }
    EXPECT_EQ(shown_names({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vastrel::test
