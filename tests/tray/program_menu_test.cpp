// The System audio submenu: the programs playing now as check items that say whether
// each is recorded, and the lines of the file each choice writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/tray/program_edits.h"
#include "app/tray/tray_menu.h"
#include "config/config_text.h"

namespace vastrel {
namespace {

using namespace menu_action;
using audio::ProgramNames;

// The order in the list matters: chat is SystemProgram{0} and music is SystemProgram{1} throughout
// these tests.
const ProgramNames chat{"Voice Chat", "chat"};
const ProgramNames music{"", "music-player"};  // no application name: the binary's

const DeviceLists two_programs{.monitors = {}, .shared_screen = {}, .microphones = {}, .programs = {chat, music}};

// The reference points into the menu's own items, so the tests look the submenu up again after a
// sync.
const MenuItem& system_audio(const TrayMenu& menu)
{
    return *std::ranges::find(menu.items(), std::string(system_audio_menu), &MenuItem::label);
}

// Labels come in menu order, and the tests compare them as a list, so a wrong order fails as well
// as a wrong mark.
std::vector<std::string> checked_labels(const MenuItem& submenu)
{
    std::vector<std::string> labels;
    for (const MenuItem& item : submenu.children) {
        if (item.checked) {
            labels.push_back(item.label);
        }
    }
    return labels;
}

TEST(ProgramMenu, ListsThePlayingProgramsAndMarksThoseRecorded)
{
    // Entries match a part of a program's name without regard to case: "voice" finds "Voice Chat"
    // and "MUSIC" finds "music-player". When both lists match a program, leaving out wins, so the
    // last case has no mark at all. "All programs" is marked in the one case where both lists are
    // empty.
    const struct {
        const char* name;
        std::vector<std::string> leave_out;
        std::vector<std::string> only;
        std::vector<std::string> checked;
    } cases[] = {
        {"every program", {}, {}, {"All programs", "Voice Chat", "music-player"}},
        {"chat left out", {"voice"}, {}, {"music-player"}},
        {"only the player", {}, {"MUSIC"}, {"music-player"}},
        {"only the player, but left out too", {"music"}, {"music"}, {}},
    };
    // One menu serves all the cases, so a sync must also clear the marks of the case before.
    TrayMenu menu = TrayMenu::build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.audio.system_leave_out = c.leave_out;
        config.audio.system_only = c.only;
        menu.sync(config, two_programs);
        const MenuItem& submenu = system_audio(menu);
        // All programs, the separator and the two programs. The size is asserted first because the
        // next lines index the children.
        ASSERT_EQ(submenu.children.size(), 4u);
        EXPECT_EQ(submenu.children[1].kind, MenuItemKind::separator);
        // Child 3 is the second program; the action holds its index in the list of programs, not
        // its position in the submenu.
        EXPECT_EQ(*menu.find_action(submenu.children[3].id), MenuAction{SystemProgram{1}});
        EXPECT_EQ(checked_labels(submenu), c.checked);
    }
    // A program that stopped playing goes from the menu.
    menu.sync(Config{}, DeviceLists{.monitors = {}, .shared_screen = {}, .microphones = {}, .programs = {music}});
    // The player moves up to the first program position and stays marked, as a default
    // configuration records everything.
    EXPECT_EQ(checked_labels(system_audio(menu)), (std::vector<std::string>{"All programs", "music-player"}));
}

TEST(ProgramMenu, AChoiceWritesTheListsThatRecordOrLeaveOutTheProgram)
{
    using Lists = std::vector<std::string>;
    // The expected edits are complete and in order, so a list that is not mentioned must not be
    // written. Recording chat again removes both "VOICE" and "chat", since either entry would keep
    // it out, and leaves "spotify" alone. Added entries use the application name, "Voice Chat", or
    // the binary's name when there is none, "music-player".
    const struct {
        const char* name;
        Lists leave_out;
        Lists only;
        MenuAction action;
        std::vector<std::pair<std::string, std::string>> written;  // key, value
    } cases[] = {
        {"all programs", {"voice"}, {"music"}, AllPrograms{}, {{"system_leave_out", "[]"}, {"system_only", "[]"}}},
        {"leave out a recorded one", {"spotify"}, {}, SystemProgram{0},
         {{"system_leave_out", R"(["spotify", "Voice Chat"])"}}},
        {"record a left-out one again", {"spotify", "VOICE", "chat"}, {}, SystemProgram{0},
         {{"system_leave_out", R"(["spotify"])"}}},
        {"leave out one of two only programs", {}, {"voice", "music"}, SystemProgram{1},
         {{"system_only", R"(["voice"])"}}},
        // An empty only-list would record every program.
        {"leave out the last only program", {}, {"music"}, SystemProgram{1},
         {{"system_leave_out", R"(["music-player"])"}}},
        {"record a program outside the only-list", {}, {"music"}, SystemProgram{0},
         {{"system_leave_out", "[]"}, {"system_only", R"(["music", "Voice Chat"])"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio settings;
        settings.system_leave_out = c.leave_out;
        settings.system_only = c.only;
        const auto edits = program_edits(c.action, settings, std::vector{chat, music});
        ASSERT_TRUE(edits.has_value());
        // Section and value are split here: the section is the same for all edits and is checked
        // once per edit, which keeps the table to keys and values.
        std::vector<std::pair<std::string, std::string>> written;
        for (const auto& edit : *edits) {
            EXPECT_EQ(edit.section, "audio");
            written.emplace_back(edit.key, edit.value);
        }
        EXPECT_EQ(written, c.written);
    }
    // The list changed under the open menu, or another kind of item.
    EXPECT_FALSE(program_edits(SystemProgram{2}, Audio{}, std::vector{chat, music}).has_value());
    // An action that is not about programs gives no edits, rather than an empty list of them.
    EXPECT_FALSE(program_edits(MicOff{}, Audio{}, std::vector{chat, music}).has_value());
}

TEST(ProgramMenu, NamesAreWrittenAsTomlStrings)
{
    EXPECT_EQ(toml_name_list(std::vector<std::string>{}), "[]");
    // In the raw string the quote and the backslash each appear with an added backslash: a"b
    // becomes a\"b and c\d becomes c\\d.
    EXPECT_EQ(toml_name_list(std::vector<std::string>{"a\"b", "c\\d"}), R"(["a\"b", "c\\d"])");
}

}  // namespace
}  // namespace vastrel
