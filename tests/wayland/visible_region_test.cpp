// Which part of a shared window's buffer is its picture: the compositor's crop region,
// kept inside the buffer, or the whole buffer when the region is missing or too small.
#include <gtest/gtest.h>

#include <optional>

#include "video/wayland/pipewire_screen_format.h"

namespace vastrel::test {
namespace {

using video::PictureRegion;

TEST(VisibleRegion, IsTheCropRegionKeptInsideTheBuffer)
{
    const struct {
        const char* what;
        std::optional<PictureRegion> crop;
        PictureRegion visible;
    } cases[] = {
        {"no region", std::nullopt, {0, 0, 1280, 720}},
        {"a window at the corner", PictureRegion{0, 0, 320, 240}, {0, 0, 320, 240}},
        {"a region inside", PictureRegion{100, 50, 320, 240}, {100, 50, 320, 240}},
        {"past the right and bottom edges", PictureRegion{1200, 700, 320, 240}, {1200, 700, 80, 20}},
        {"a negative origin", PictureRegion{-10, -20, 320, 240}, {0, 0, 320, 240}},
        {"wholly outside", PictureRegion{2000, 0, 320, 240}, {0, 0, 1280, 720}},
        {"one pixel wide", PictureRegion{0, 0, 1, 240}, {0, 0, 1280, 720}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(video::visible_region(c.crop, 1280, 720), c.visible);
    }
}

}  // namespace
}  // namespace vastrel::test
