// Which window `[video] window` names: part of the title or of the program's name, ASCII
// letters in any case.
#include <gtest/gtest.h>

#include "video/window_match.h"

namespace vastrel::video {
namespace {

TEST(WindowMatch, PartOfTheTitleOrProgramInAnyCase)
{
    const struct {
        const char* wanted;
        const char* title;
        const char* program;
        bool matches;
    } cases[] = {
        {"game", "My Game - Level 2", "mygame MyGame", true},
        {"LEVEL 2", "My Game - Level 2", "", true},
        {"firefox", "Mozilla page", "Navigator firefox-esr", true},
        {"café", "Le café", "", true},
        {"CAFÉ", "Le café", "", false},  // only ASCII letters fold
        {"editor", "My Game", "game", false},
        {"", "anything", "anything", false},
        {"game", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_matches(c.wanted, c.title, c.program), c.matches) << c.wanted << " in " << c.title;
    }
}

}  // namespace
}  // namespace vastrel::video
