#include <algorithm>
#include <bit>
#include <cstdint>

#include "config/config_file.h"
#include "config/toml_document.h"

namespace vastrel {
namespace {

// Walks the default text and inserts, into the user's lines, every entry whose key the
// document lacks, together with the comment lines directly above it in the default
// text. Each insertion goes after the last entry of its section that the file has
// (in the default order), a whole missing section at the end of the file.
bool insert_missing_entries(std::vector<std::string>& lines, const toml::table& document)
{
    std::string section;
    bool section_present = false;
    std::size_t insert_at = 0;
    std::vector<std::string> pending_comments;
    bool changed = false;

    for (const auto& line : split_lines(default_config_text)) {
        if (line.starts_with('[')) {
            section = std::string(*header_name(line));
            const auto header = std::ranges::find(lines, std::optional<std::string_view>(section), header_name);
            section_present = header != lines.end();
            if (section_present) {
                insert_at = static_cast<std::size_t>(header - lines.begin());
            }
            pending_comments.clear();
        } else if (line.starts_with('#')) {
            pending_comments.push_back(line);
        } else if (line.find('=') != std::string::npos) {
            const std::string_view key = entry_key(line);
            const auto* table = document[section].as_table();
            if (table != nullptr && table->contains(key)) {
                const std::size_t from = section_present ? insert_at + 1 : 0;
                for (std::size_t i = from; i < lines.size(); ++i) {
                    if (entry_key(lines[i]) == key) {
                        insert_at = i;
                        section_present = true;
                        break;
                    }
                }
            } else {
                insert_at = section_present ? insert_at + 1 : lines.size();
                std::vector<std::string> inserted;
                if (!section_present) {
                    inserted = {"", "[" + section + "]"};
                }
                inserted.insert(inserted.end(), pending_comments.begin(), pending_comments.end());
                inserted.push_back(line);
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), inserted.begin(), inserted.end());
                insert_at += inserted.size() - 1;
                section_present = true;
                changed = true;
            }
            pending_comments.clear();
        } else {
            pending_comments.clear();
        }
    }
    return changed;
}

// Equal settings, where a NaN gain (read, not yet validated) equals the same NaN.
bool same_settings(Config a, Config b)
{
    if (std::bit_cast<uint32_t>(a.audio.mic_gain_db) != std::bit_cast<uint32_t>(b.audio.mic_gain_db)) {
        return false;
    }
    a.audio.mic_gain_db = b.audio.mic_gain_db = 0.0f;
    return a == b;
}

}  // namespace

Result<std::optional<std::string>> upgrade_config_text(std::string_view text)
{
    auto document = parse_toml(text);
    if (!document) {
        return std::nullopt;
    }
    const auto config = read_config_document(*document);
    if (!config) {
        return std::nullopt;
    }
    std::vector<std::string> lines = split_lines(text);
    if (!insert_missing_entries(lines, *document)) {
        return std::nullopt;
    }
    std::string upgraded = join_lines(lines);
    // The insertions are placed by line, not by TOML structure: a section the file
    // writes as an inline table or with a quoted header would get a second
    // definition. The upgrade must never break the user's file or change a setting.
    const auto upgraded_document = parse_toml(upgraded);
    const auto check = upgraded_document ? read_config_document(*upgraded_document)
                                         : std::unexpected(upgraded_document.error());
    if (!check) {
        return fail("the added entries would make the file unreadable: {}", check.error());
    }
    if (!same_settings(*check, *config)) {
        return fail("the added entries would change the settings of the file");
    }
    return upgraded;
}

}  // namespace vastrel
