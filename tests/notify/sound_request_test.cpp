/*
 * Drives run_sound_request with a callback that records what it is given, so no sound server is
 * needed. A request carries a generation number and plays while that number still equals the
 * shared latest counter; the tests cover a mismatch before the chime and one that arises between
 * chime and jingle. The last test checks that volume is applied to a copy of the embedded sound.
 */
#include <gtest/gtest.h>

#include <vector>

#include "notify/embedded_sounds.h"
#include "notify/sound.h"

namespace vastrel::notify {
namespace {

enum class Played { short_sound, long_sound };

Played which(std::span<const uint8_t> wav)
{
    // Scaling changes sample values but not the length, so the size still tells the two sounds
    // apart at any volume.
    return wav.size() == short_sound().size() ? Played::short_sound : Played::long_sound;
}

TEST(SoundRequest, PlaysTheSoundsOfTheNewestRequestOnly)
{
    const struct {
        const char* name;
        uint64_t latest;
        uint64_t generation;
        bool bonus;
        std::vector<Played> expected;
    } cases[] = {
        {"newest", 4, 4, false, {Played::short_sound}},
        {"newest with bonus", 4, 4, true, {Played::short_sound, Played::long_sound}},
        {"superseded before it started", 5, 4, false, {}},
        {"superseded bonus before it started", 5, 4, true, {}},
    };
    for (const auto& c : cases) {
        const std::atomic<uint64_t> latest{c.latest};
        std::vector<Played> played;
        run_sound_request(latest, c.generation, 100, c.bonus,
                          [&](std::span<const uint8_t> wav) { played.push_back(which(wav)); });
        EXPECT_EQ(played, c.expected) << c.name;
    }
}

TEST(SoundRequest, BonusJingleIsSkippedWhenANewerRequestCameDuringTheChime)
{
    std::atomic<uint64_t> latest{1};
    std::vector<Played> played;
    run_sound_request(latest, 1, 100, true, [&](std::span<const uint8_t> wav) {
        played.push_back(which(wav));
        // The callback runs inside run_sound_request, so the counter moves from 1 to 2 after the
        // chime was accepted and before the jingle is considered.
        latest = 2;  // another play_sound call while the chime plays
    });
    EXPECT_EQ(played, std::vector<Played>{Played::short_sound});
}

TEST(SoundRequest, PlaysAScaledCopyAndLeavesTheEmbeddedSoundAlone)
{
    const std::vector<uint8_t> original(short_sound().begin(), short_sound().end());
    const std::atomic<uint64_t> latest{1};
    std::vector<uint8_t> played;
    run_sound_request(latest, 1, 50, false, [&](std::span<const uint8_t> wav) { played.assign(wav.begin(), wav.end()); });
    // The loop below indexes both buffers by the played size, so a length mismatch has to stop the
    // test here.
    ASSERT_EQ(played.size(), original.size());
    EXPECT_TRUE(std::equal(short_sound().begin(), short_sound().end(), original.begin()));
    // The short sound's samples start at byte 44 and are little-endian 16-bit. Halving truncates
    // toward zero, so -3 becomes -1.
    for (size_t i = 44; i + 1 < played.size(); i += 2) {
        const auto before = static_cast<int16_t>(original[i] | original[i + 1] << 8);
        const auto after = static_cast<int16_t>(played[i] | played[i + 1] << 8);
        ASSERT_EQ(after, before / 2) << "sample at byte " << i;
    }
}

}  // namespace
}  // namespace vastrel::notify
