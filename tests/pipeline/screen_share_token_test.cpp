// The kept screen choice: one token in the state folder, replaced after each session,
// readable only by the user, removed when the user asks to choose again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pipeline/screen_source.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

TEST(ScreenShareToken, IsKeptReplacedAndForgotten)
{
    test::TempDir dir;
    const auto path = dir.path() / "state" / "vastrel" / "screen-share-token";
    EXPECT_EQ(read_screen_share_token(path), std::nullopt);

    ASSERT_TRUE(keep_screen_share_token(path, "first-token"));
    EXPECT_EQ(read_screen_share_token(path), "first-token");
    const auto permissions = std::filesystem::status(path).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_TRUE(keep_screen_share_token(path, "second-token"));
    EXPECT_EQ(read_screen_share_token(path), "second-token");
    EXPECT_EQ(test::read_file(path), "second-token\n");

    // A session that gave no token leaves nothing to restore.
    ASSERT_TRUE(keep_screen_share_token(path, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(keep_screen_share_token(path, std::nullopt));
}

TEST(ScreenShareToken, LivesInTheStateFolder)
{
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const std::string restore = saved_state ? saved_state : "";
    setenv("XDG_STATE_HOME", "/tmp/state-home", 1);
    EXPECT_EQ(screen_share_token_path(), "/tmp/state-home/vastrel/screen-share-token");
    // A relative folder counts as unset: the one under the home folder is used.
    setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(screen_share_token_path(),
              std::filesystem::path(std::getenv("HOME")) / ".local/state/vastrel/screen-share-token");
    if (saved_state) {
        setenv("XDG_STATE_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
}  // namespace vastrel
