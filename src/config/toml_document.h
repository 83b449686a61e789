#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/config.h"

namespace vastrel {

// The text as a plain TOML document, or the reader's description of the first error.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// The document's sections and keys as a Config (before validation).
std::expected<Config, std::string> read_config_document(const toml::table& document);

}  // namespace vastrel
