#include "notify/sound.h"

#include <system_error>
#include <thread>
#include <vector>

#include "notify/embedded_sounds.h"
#include "notify/pulse_player.h"
#include "notify/wav.h"

namespace vastrel::notify {
namespace {

// Counts every play_sound call of the process; only grows.
std::atomic<uint64_t> sound_generation{0};

// A sound that cannot be played is simply not heard. The thread does not log either:
// it may outlive the logger at exit.
void play_on_sound_server(std::span<const uint8_t> wav) { (void)play_wav(wav); }

void play_scaled(std::span<const uint8_t> sound, uint32_t volume_percent, const SoundOutput& output)
{
    std::vector<uint8_t> copy(sound.begin(), sound.end());
    scale_wav_volume(copy, volume_percent);
    output(copy);
}

}  // namespace

void run_sound_request(const std::atomic<uint64_t>& latest, uint64_t generation, uint32_t volume_percent,
                       bool bonus, const SoundOutput& output)
{
    if (latest.load() != generation) {
        return;
    }
    play_scaled(short_sound(), volume_percent, output);
    if (!bonus || latest.load() != generation) {
        return;
    }
    play_scaled(long_sound(), volume_percent, output);
}

void play_sound(uint32_t volume_percent, bool bonus)
{
    const uint64_t generation = sound_generation.fetch_add(1) + 1;
    try {
        std::thread([generation, volume_percent, bonus] {
            run_sound_request(sound_generation, generation, volume_percent, bonus, play_on_sound_server);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to play on (resources exhausted): this one sound is dropped.
    }
}

}  // namespace vastrel::notify
