#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace vastrel {

// The text read as TOML into a Config: unknown sections and keys are refused, missing
// ones keep their defaults, every value must have the key's type. On failure the one
// message that says what is wrong; nothing is read partly.
std::expected<Config, std::string> parse_config_text(std::string_view text);

// Replaces each value outside its range by a usable one and says so in one message per
// rule, in a fixed order. Afterwards every other module can trust the record.
std::vector<std::string> validate_config(Config& config);

// The gain as the shortest decimal text that reads back to the same float, never in
// exponent notation ("50", "40.5", "inf", "-inf", "NaN").
std::string format_gain(float gain_db);

}  // namespace vastrel
