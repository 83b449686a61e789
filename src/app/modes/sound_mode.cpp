#include "app/modes/sound_mode.h"

#include <chrono>
#include <thread>

#include "config/config.h"
#include "notify/sound.h"

namespace vastrel {

void run_sound_mode(const SoundMode& mode)
{
    // The sound thread is detached; the process must outlive the longest sound (about
    // one second with the bonus jingle).
    constexpr auto sound_wait = std::chrono::seconds(4);
    notify::play_sound(Notify{}.volume, mode.bonus);
    std::this_thread::sleep_for(sound_wait);
}

}  // namespace vastrel
