/*
 * Looks for the wanted text in a window's title or program name, folding only A to Z, so the
 * locale has no influence.
 */
#include "video/window_match.h"

#include <algorithm>

namespace vastrel::video {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_ignoring_case(std::string_view text, std::string_view part)
{
    return !std::ranges::search(text, part, [](char a, char b) { return lower(a) == lower(b); }).empty();
}

}  // namespace

bool window_matches(std::string_view wanted, std::string_view title, std::string_view program)
{
    // An empty part would be found in any text, so it is ruled out first.
    return !wanted.empty() && (contains_ignoring_case(title, wanted) || contains_ignoring_case(program, wanted));
}

}  // namespace vastrel::video
