#pragma once

#include <filesystem>

namespace vastrel {

// The folder for state kept between runs that is not configuration:
// $XDG_STATE_HOME/vastrel, else $HOME/.local/state/vastrel, else the data folder.
std::filesystem::path state_dir();

}  // namespace vastrel
