#pragma once

#include <string>
#include <vector>

#include "app/tray/tray_menu.h"

namespace vastrel::test {

// The menu as a user reads it: one line per item, submenus indented by two spaces
// under "Label >", "[x] " or "[ ] " before check items and "---" for separators.
std::vector<std::string> menu_lines(const std::vector<MenuItem>& items);

// One line in the same notation.
std::string menu_line(int depth, MenuItemKind kind, const std::string& label, bool checked);

}  // namespace vastrel::test
