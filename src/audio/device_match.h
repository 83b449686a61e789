#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vastrel::audio {

// Unicode lower-casing of UTF-8 text; invalid bytes pass through unchanged.
std::string lower_case(std::string_view text);

// The index of the first name that contains the filter, both lower-cased.
std::optional<std::size_t> first_name_containing(std::span<const std::string> names, std::string_view filter);

}  // namespace vastrel::audio
