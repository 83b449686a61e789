// The program's own confirmation sound in its clip: on a PipeWire desktop it stays out
// while another program's sound is recorded; on plain PulseAudio it is recorded too.
// Runs in both flavours of the test desktop (VASTREL_SOUND_SERVER=pipewire for PipeWire).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/desktop_scene.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

bool on_pipewire()
{
    const char* server = std::getenv("VASTREL_SOUND_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire";
}

TEST(PipeWireClip, TheConfirmationSoundIsLeftOutOnPipeWireOnly)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    Tone tone(440);
    // At full volume the sound stands far above what a dropped cycle of the tone
    // spreads into its bands.
    ClipSetup setup("[audio]\nmic = false\n[notify]\nvolume = 100\n");
    const auto finished = setup.run_clip(4, true);
    ASSERT_EQ(finished.status, 0) << finished.err;
    const bool all_but_us = finished.err.find("system audio: recording all programs except vastrel") != std::string::npos;
    EXPECT_EQ(all_but_us, on_pipewire()) << finished.err;
    EXPECT_EQ(finished.err.find("recorded as well") == std::string::npos, on_pipewire()) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    // The sound (880 Hz and 1318.5 Hz notes) plays for a moment about 1 s in; the tone
    // plays all along. Each 0.1 s window is measured in both bands.
    const DecodedAudio audio = decode_audio(files.front(), 0);
    const double end = audio.start_seconds + static_cast<double>(audio.samples.size()) / 48000.0;
    double loudest_note = 0;
    int windows = 0;
    int with_tone = 0;
    for (double at = std::max(0.0, audio.start_seconds); at + 0.1 <= std::min(end, 3.5); at += 0.1) {
        const auto begin = static_cast<std::size_t>((at - audio.start_seconds) * 48000);
        const auto window = std::span<const float>(audio.samples).subspan(begin, 4800);
        loudest_note = std::max({loudest_note, tone_amplitude(window, 880), tone_amplitude(window, 1318.5)});
        ++windows;
        with_tone += tone_amplitude(window, 440) > 0.1 ? 1 : 0;
    }
    std::printf("loudest note of the confirmation sound: %.4f; %d of %d windows hold the tone\n", loudest_note,
                with_tone, windows);
    if (on_pipewire()) {
        EXPECT_LT(loudest_note, 0.03);
    } else {
        EXPECT_GT(loudest_note, 0.1);
    }
    // A loaded machine starves the tone's player now and then; most windows hold it.
    EXPECT_GE(with_tone, windows * 6 / 10);
}

}  // namespace
}  // namespace vastrel::test
