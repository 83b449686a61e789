/*
 * Turns a menu model into text lines, depth first, so that each item's line comes right before
 * those of its children. The formatting of one line is separate, which lets other menu
 * representations be compared in the same notation.
 */
#include "menu_lines.h"

namespace vastrel::test {
namespace {

void add_lines(const std::vector<MenuItem>& items, int depth, std::vector<std::string>& lines)
{
    for (const MenuItem& item : items) {
        lines.push_back(menu_line(depth, item.kind, item.label, item.checked));
        add_lines(item.children, depth + 1, lines);
    }
}

}  // namespace

// An unchecked "Low" at depth 2 becomes four spaces and "[ ] Low".
std::string menu_line(int depth, MenuItemKind kind, const std::string& label, bool checked)
{
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    switch (kind) {
    case MenuItemKind::separator: return indent + "---";
    case MenuItemKind::check: return indent + (checked ? "[x] " : "[ ] ") + label;
    case MenuItemKind::submenu: return indent + label + " >";
    case MenuItemKind::command: break;
    }
    return indent + label;
}

std::vector<std::string> menu_lines(const std::vector<MenuItem>& items)
{
    std::vector<std::string> lines;
    add_lines(items, 0, lines);
    return lines;
}

}  // namespace vastrel::test
