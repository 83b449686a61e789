#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vastrel {

// The reader nests one table per part of a dotted key or table header and frees them
// recursively, so keys with many thousands of parts overflow the stack. No real file
// needs a fraction of this many.
inline constexpr std::size_t max_key_dots = 1024;

// What the TOML reader must not be given, found by a scan that follows only strings,
// comments, brackets and where keys stand:
// - more than `max_key_dots` dots in dotted keys and table headers together (dots in
//   values, strings and comments nest nothing);
// - a non-ASCII character outside strings and comments: toml++ 3.3 classifies those
//   with undefined behaviour, and they are never valid there anyway.
// Nothing when the text can be handed over; the reader judges everything else.
std::optional<std::string> toml_precheck(std::string_view text);

}  // namespace vastrel
