#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/config_text.h"
#include "core/error.h"

namespace vastrel {

// A usable record and what was wrong with the file, in the order found.
struct LoadedConfig {
    Config config;
    std::vector<std::string> messages;
};

// Reads, parses and validates the file; never fails as a whole. A missing file is
// created with the default text (and its folder); any other problem gives the
// defaults and one message "{path}: {error}" or the reader's error.
LoadedConfig load_config(const std::filesystem::path& path);

// The file's settings as they would apply, to show them: the defaults where it is
// missing or does not read. Creates nothing, tells nothing.
Config read_config_quietly(const std::filesystem::path& path);

// Reads and parses only: nothing for a missing or readable file, else the message
// that load_config would give. Creates nothing.
std::optional<std::string> check_config_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; the default text when it does not exist.
Result<std::string> read_config_text(const std::filesystem::path& path);

// Replaces the file's content with `text` in one write (created when missing).
Result<> write_config_text(const std::filesystem::path& path, std::string_view text);

// Adds the entries that the default text has and the file lacks, with their comments,
// without touching anything else. Leaves a missing, unreadable or broken file alone.
// Logs what it did.
void upgrade_config_file(const std::filesystem::path& path);

// The new text of an upgrade: nothing when the text does not read as a configuration
// or already holds every entry; an error when the insertions would change what the
// file says (the file is then better left alone).
Result<std::optional<std::string>> upgrade_config_text(std::string_view text);

// "config.toml" -> "config.toml.bak" beside it.
std::filesystem::path backup_config_path(const std::filesystem::path& path);

// Copies the file to its backup (a failed copy is ignored), then writes the default text.
Result<> restore_default_config(const std::filesystem::path& path);

// The file part of applying tray menu changes: reads the text, sets each edit in
// order and writes it back. The caller reloads the configuration whatever the result.
Result<> apply_config_edits(const std::filesystem::path& path, std::span<const ConfigEdit> edits);

}  // namespace vastrel
