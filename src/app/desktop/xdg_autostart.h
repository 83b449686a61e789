#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

// Start at login through the desktop's autostart folder: a desktop entry
// "vastrel.desktop" that runs this program without arguments.
namespace vastrel {

// The program path as the value of a desktop entry's Exec key: quoted as one argument
// (", `, $ and \ escaped), % doubled so it is no field code, then escaped as a
// key-file string (\ doubled, control characters as \n, \t, \r).
std::string desktop_exec_value(const std::filesystem::path& program);

// The whole desktop entry that starts `program` at login.
std::string autostart_entry_text(const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart/vastrel.desktop, with $HOME/.config for a missing
// XDG_CONFIG_HOME.
Result<std::filesystem::path> autostart_entry_path();

// Writes the entry for the running program (atomically, creating the folder), or
// deletes it; deleting an entry that is not there succeeds.
Result<> set_run_entry(bool enabled);

}  // namespace vastrel
