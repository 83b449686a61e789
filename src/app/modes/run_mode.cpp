/*
 * Picks the function for the mode held in the variant and passes it the mode's fields. Its result
 * goes back to the caller unchanged.
 */
#include "app/modes/run_mode.h"

#include <type_traits>

#include "app/modes/autostart_mode.h"
#include "app/modes/clip_mode.h"
#include "app/modes/save_mode.h"
#include "app/modes/sound_mode.h"
#include "app/modes/tray_application.h"
#include "pipeline/selftest.h"

namespace vastrel {
Result<> run_mode(const Mode& mode)
{
    return std::visit(
        [](const auto& chosen) -> Result<> {
            using Chosen = std::decay_t<decltype(chosen)>;
            // The test has to be made at compile time: the lambda is instantiated for each mode,
            // and a branch for another mode would name fields this one lacks.
            if constexpr (std::is_same_v<Chosen, TrayMode>) {
                return run_tray_application(chosen.config_path);
            } else if constexpr (std::is_same_v<Chosen, ClipMode>) {
                return run_clip_mode(chosen.seconds, chosen.config_path, chosen.sound);
            } else if constexpr (std::is_same_v<Chosen, SoundMode>) {
                run_sound_mode(chosen);
                // The sound mode's call gives no result to pass on, so this mode reports success.
                return {};
            } else if constexpr (std::is_same_v<Chosen, RecordMode>) {
                return run_record(chosen.encoder, chosen.seconds, chosen.output, chosen.adapter, chosen.force_hdr);
            } else if constexpr (std::is_same_v<Chosen, SelftestMode>) {
                return run_selftest(chosen.encoder, chosen.output);
            } else if constexpr (std::is_same_v<Chosen, SaveMode>) {
                return run_save_mode(chosen);
            } else {
                // AutostartMode is what remains here. A mode added to the variant needs its own
                // branch above, or it ends up in this one.
                return run_autostart_mode(chosen.enable, chosen.config_path);
            }
        },
        mode);
}

}  // namespace vastrel
