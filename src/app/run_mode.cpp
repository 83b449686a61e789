/*
 * Turns the chosen mode into its action: run_mode visits the variant and picks one branch by type
 * at compile time. Only the sound mode does work here; the others return the error that not_built
 * words with their name.
 */
#include "app/run_mode.h"

#include <type_traits>

#include "app/sound_mode.h"

namespace vastrel {
namespace {

std::unexpected<Error> not_built(std::string_view mode)
{
    return fail("the {} mode is not available in this build", mode);
}

}  // namespace

Result<> run_mode(const Mode& mode)
{
    return std::visit(
        [](const auto& chosen) -> Result<> {
            using Chosen = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Chosen, TrayMode>) {
                return not_built("tray application");
            } else if constexpr (std::is_same_v<Chosen, ClipMode>) {
                return not_built("--clip");
            } else if constexpr (std::is_same_v<Chosen, SoundMode>) {
                run_sound_mode(chosen);
                return {};
            } else if constexpr (std::is_same_v<Chosen, RecordMode>) {
                return not_built(chosen.force_hdr ? "--record-hdr" : "--record");
            } else if constexpr (std::is_same_v<Chosen, SelftestMode>) {
                return not_built("--selftest");
            } else {
                // Takes every alternative not named above, so a type added to Mode without its own
                // branch still compiles and is reported as --autostart.
                return not_built("--autostart");
            }
        },
        mode);
}

}  // namespace vastrel
