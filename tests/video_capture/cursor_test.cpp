#include <gtest/gtest.h>

#include <vector>

#include "video/x11/x11_cursor.h"

namespace vastrel::video {
namespace {

// A 4x3 grey picture with a 2x2 cursor (opaque red, half-transparent premultiplied
// green, transparent, opaque white) placed at several positions, also partly outside.
TEST(BlendCursor, BlendsPremultipliedAndClipsToThePicture)
{
    const uint32_t cursor[] = {0xffff0000, 0x80008000, 0x00000000, 0xffffffff};
    const struct {
        int left, top;
        std::vector<std::pair<int, int>> red_at;  // where the opaque red pixel lands
        int changed;                              // how many picture pixels change
    } cases[] = {
        {0, 0, {{0, 0}}, 3},
        {3, 2, {{3, 2}}, 1},     // only the red corner is inside
        {-1, -1, {}, 1},         // only the white corner is inside, at 0,0
        {4, 0, {}, 0},           // right of the picture
        {0, 3, {}, 0},           // below the picture
        {2, 1, {{2, 1}}, 3},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> picture(4 * 3 * 4, 0x40);
        blend_cursor(cursor, 2, 2, c.left, c.top, picture.data(), 4, 3, 4 * 4);
        int changed = 0;
        for (size_t i = 0; i < picture.size(); i += 4) {
            changed += (picture[i] != 0x40 || picture[i + 1] != 0x40 || picture[i + 2] != 0x40) ? 1 : 0;
        }
        EXPECT_EQ(changed, c.changed) << c.left << "," << c.top;
        for (const auto& [x, y] : c.red_at) {
            const uint8_t* p = &picture[(y * 4 + x) * 4];
            EXPECT_EQ(p[0], 0x00);
            EXPECT_EQ(p[1], 0x00);
            EXPECT_EQ(p[2], 0xff);
        }
    }
    // Half-transparent green over grey 0x40: 0x80 + 0x40 * 127 / 255 in green, half the
    // grey elsewhere.
    std::vector<uint8_t> picture(4 * 3 * 4, 0x40);
    blend_cursor(cursor, 2, 2, 0, 0, picture.data(), 4, 3, 4 * 4);
    const uint8_t* green = &picture[1 * 4];
    EXPECT_EQ(green[0], 0x20);
    EXPECT_EQ(green[1], 0x80 + 0x20);
    EXPECT_EQ(green[2], 0x20);
}

}  // namespace
}  // namespace vastrel::video
